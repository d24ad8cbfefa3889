/*
 * Decides whether colour is on from the environment and whether stdout is a terminal, and turns a
 * Style into an SGR-wrapped string when it is.
 */
#include "ui/style.h"

namespace ui {

bool colorEnabled(const platform::Environ& env, bool stdoutIsTerminal) {
  auto force = env.lookup("CLICOLOR_FORCE");
  bool forced = force && *force != "0";
  // CI and NO_COLOR win even over CLICOLOR_FORCE, because forcing is only applied after this
  // check. A forced value still beats CLICOLOR set to "0".
  if (env.lookup("CI") || env.lookup("NO_COLOR")) return false;
  if (forced) return true;
  if (env.lookup("CLICOLOR").value_or("") == "0") return false;
  return stdoutIsTerminal;
}

namespace {
// Palette index to SGR foreground code: 0-7 -> 30-37, 8-15 -> 90-97.
int sgrForeground(int index) { return index < 8 ? 30 + index : 90 + (index - 8); }
}  // namespace

std::string Styler::render(const Style& s, std::string_view text) const {
  // Text is returned plain when colour is off or the style sets nothing. Otherwise it is wrapped,
  // for example Style{true, 6} as "\x1b[1;36m" + text + "\x1b[0m", and index 12 maps to code 94.
  if (!enabled_ || (!s.bold && s.fg < 0)) return std::string(text);
  std::string codes;
  if (s.bold) codes = "1";
  if (s.fg >= 0 && s.fg < 16) {
    if (!codes.empty()) codes += ';';
    codes += std::to_string(sgrForeground(s.fg));
  }
  std::string out = "\x1b[" + codes + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace ui
