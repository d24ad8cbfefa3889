// The picker's terminal driver: reads keys, hands them to the model and draws
// each frame in place, below whatever was printed before (no alternate screen).
#include "ui/picker.h"

#include <cstdio>
#include <iostream>

#include "platform/environ.h"
#include "platform/terminal.h"
#include "ui/picker_model.h"

namespace ui {

namespace {

constexpr const char* kEraseRight = "\x1b[K";
constexpr const char* kEraseBelow = "\x1b[J";

// Draws frames over each other. The cursor rests at the end of the frame's
// last line, so the next frame starts by going back to its first line.
class Screen {
 public:
  explicit Screen(platform::Terminal& term) : term_(term) {}

  void draw(std::vector<std::string> lines) {
    auto size = term_.size();
    // A terminal shorter than the frame shows its bottom part; a narrower one
    // gets lines cut, so that nothing wraps and the line count stays true.
    if (size.rows > 0 && lines.size() > static_cast<size_t>(size.rows)) {
      lines.erase(lines.begin(), lines.end() - size.rows);
    }
    if (size.cols > 0) {
      for (auto& l : lines) {
        if (displayWidth(l) > size.cols) l = clipLine(l, size.cols);
      }
    }
    if (drawn_ > 0 && lines == last_) return;

    std::string out = toFirstLine();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += kEraseRight;
      out += lines[i];
    }
    out += kEraseBelow;
    term_.write(out);
    drawn_ = lines.size();
    last_ = std::move(lines);
  }

  // Forgets what is on the screen: the next frame starts on the cursor's line.
  void forget() {
    drawn_ = 0;
    last_.clear();
  }

  // Erases the frame's last line, leaving the cursor at its start.
  void eraseLastLine() {
    if (drawn_ > 0) term_.write(std::string("\r") + kEraseRight);
  }

 private:
  std::string toFirstLine() const {
    if (drawn_ == 0) return {};
    std::string out = "\r";
    if (drawn_ > 1) out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    return out;
  }

  platform::Terminal& term_;
  size_t drawn_ = 0;
  std::vector<std::string> last_;
};

}  // namespace

errs::Result<std::string> pickFromList(const std::string& title, const std::vector<ListItem>& items) {
  // Frames go straight to standard output: whatever was printed before them
  // must be out first.
  std::cout.flush();
  std::fflush(stdout);

  auto term = platform::Terminal::open();
  if (!term) return tl::unexpected(term.error());

  Styler styler(colorEnabled(platform::Environ::current(), platform::isTerminal(1)));
  PickerModel model(title, items);
  Screen screen(**term);
  screen.draw(model.view(styler));

  while (!model.done()) {
    auto ev = (*term)->readEvent();
    if (!ev) {
      screen.eraseLastLine();
      return tl::unexpected(ev.error());
    }
    if (ev->resumed) {
      // Back from a stop: the screen has moved on, draw anew where we are.
      screen.forget();
    } else {
      model.press(ev->key);
    }
    screen.draw(model.view(styler));  // an empty frame erases the picker
  }
  // Left through the list's own quit key: the last frame stays, but for its
  // last line.
  if (model.end() == PickerEnd::Abandon) screen.eraseLastLine();
  term->reset();  // restores the terminal before the caller goes on

  if (model.choice().empty()) return errs::fail("no selection made");
  return model.choice();
}

}  // namespace ui
