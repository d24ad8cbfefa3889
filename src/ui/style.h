// Styled text: bold and a foreground colour from the 16-colour palette,
// rendered as SGR escapes only when colour is on.
#pragma once

#include <string>
#include <string_view>

#include "platform/environ.h"

namespace ui {

struct Style {
  bool bold = false;
  int fg = -1;  // palette index 0..15, or -1 for none
};

// Colour is on when stdout is a terminal, unless CI or NO_COLOR is set or
// CLICOLOR is "0"; a CLICOLOR_FORCE other than "0" turns it on even in a pipe.
bool colorEnabled(const platform::Environ& env, bool stdoutIsTerminal);

class Styler {
 public:
  explicit Styler(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  std::string render(const Style& s, std::string_view text) const;

 private:
  bool enabled_;
};

}  // namespace ui
