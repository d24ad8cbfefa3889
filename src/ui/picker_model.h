// The list picker's state and drawing, with no terminal in it: rows, selection,
// paging, key help and the outcome. Keys arrive by name ("up", "enter", "q",
// "ctrl+c", ...); the frame comes back as lines of text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/picker.h"
#include "ui/style.h"

namespace ui {

// How the picker ended.
enum class PickerEnd {
  Running,  // not ended yet
  Chosen,   // "enter": the picker is erased
  Quit,     // "q" or "ctrl+c": the picker is erased
  Abandon,  // "esc": the last frame stays on the screen but for its last line
};

// A key binding of the list: the key names it answers to and its help label.
struct KeyBinding {
  std::vector<std::string_view> keys;
  std::string_view helpKey;
  std::string_view helpDesc;
};

class PickerModel {
 public:
  // The fixed layout: 40 columns by 14 lines (plus the leading blank line),
  // rows two lines high with one blank line between them.
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 14;
  static constexpr int kRowHeight = 2;
  static constexpr int kRowGap = 1;
  static constexpr int kIndent = 2;

  PickerModel(std::string title, std::vector<ListItem> items);

  // One key press, by name. Keys without a binding change nothing.
  void press(std::string_view key);

  PickerEnd end() const { return end_; }
  bool done() const { return end_ != PickerEnd::Running; }
  bool quitting() const { return quitting_; }
  // The chosen row's title; empty until a row is chosen.
  const std::string& choice() const { return choice_; }

  // Selection and paging.
  size_t index() const { return static_cast<size_t>(page_ * perPage_ + cursor_); }
  int page() const { return page_; }
  int cursor() const { return cursor_; }
  int perPage() const { return perPage_; }
  int totalPages() const { return totalPages_; }
  bool fullHelp() const { return fullHelp_; }

  // The frame to draw, one string per line; no lines once the picker quit
  // through its own keys (the frame is erased).
  std::vector<std::string> view(const Styler& styler) const;

 private:
  int itemsOnPage() const;
  bool hasPages() const { return totalPages_ > 1; }
  // Recomputes rows per page and the number of pages for the help that is
  // open, keeping the selected row.
  void updatePaging();
  int pagesFor(int perPage) const;
  int perPageFor(bool fullHelp, bool pageKeys) const;

  std::vector<const KeyBinding*> shortHelpBindings() const;
  std::vector<std::vector<const KeyBinding*>> fullHelpColumns(bool pageKeys) const;
  std::vector<std::string> helpLines(const Styler& styler, bool pageKeys) const;
  int helpHeight(bool fullHelp, bool pageKeys) const;

  std::string title_;
  std::vector<ListItem> items_;
  int page_ = 0;
  int cursor_ = 0;
  int perPage_ = 1;
  int totalPages_ = 1;
  bool fullHelp_ = false;
  bool quitting_ = false;
  std::string choice_;
  PickerEnd end_ = PickerEnd::Running;
};

// ---- text measuring, shared with the terminal driver ---------------------------
// Columns that text takes on a terminal (wide characters count two, combining
// marks none). SGR escape sequences take no room.
int displayWidth(std::string_view text);
// Cuts text to at most `width` columns; text that does not fit ends in "…".
std::string truncateText(std::string_view text, int width);
// Cuts a line that may hold SGR sequences to `width` columns, without an
// ellipsis, closing any open style.
std::string clipLine(std::string_view line, int width);
// Makes a row's text safe to draw on one line: only its first line is kept,
// tabs become spaces, other control characters and invalid UTF-8 are replaced.
std::string sanitizeLine(std::string_view text);

}  // namespace ui
