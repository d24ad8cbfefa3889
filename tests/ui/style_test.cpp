/*
 * Checks when colour output is turned on, based on whether output is a terminal and on environment
 * variables. It also checks how a Styler wraps text in SGR escape codes.
 */
#include "ui/style.h"

#include <gtest/gtest.h>

namespace {

// env lists variable assignments, and tty says whether output is a terminal.
struct ColorCase {
  std::vector<std::string> env;
  bool tty;
  bool want;
};

// CI and CLICOLOR=0 turn colour off. A non-zero CLICOLOR_FORCE turns it on even without a
// terminal, but NO_COLOR turns it off even when set to an empty value.
TEST(Style, ColorEnabledFollowsTerminalAndEnvironment) {
  const ColorCase cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{"CI=true"}, true, false},
      {{"NO_COLOR="}, true, false},
      {{"CLICOLOR=0"}, true, false},
      {{"CLICOLOR=0", "CLICOLOR_FORCE=0"}, true, false},
      {{"CLICOLOR=0", "CLICOLOR_FORCE=1"}, true, true},
      {{"CLICOLOR_FORCE=1"}, false, true},
      {{"CLICOLOR_FORCE=0"}, false, false},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::colorEnabled(platform::Environ(c.env), c.tty), c.want)
        << ::testing::PrintToString(c.env) << " tty=" << c.tty;
  }
}

// Palette indexes below 8 map to 30 plus the index (7 becomes 37). Indexes 8 to 15 map to 90 plus
// the index minus 8 (12 becomes 94). Bold adds "1;" in front.
TEST(Style, RendersPaletteIndexesAsBasicSgrCodes) {
  ui::Styler on(true);
  EXPECT_EQ(on.render({true, 12}, "H"), "\x1b[1;94mH\x1b[0m");
  EXPECT_EQ(on.render({false, 7}, "k"), "\x1b[37mk\x1b[0m");
  EXPECT_EQ(on.render({false, 8}, "d"), "\x1b[90md\x1b[0m");
  EXPECT_EQ(on.render({true, 10}, "a"), "\x1b[1;92ma\x1b[0m");
  EXPECT_EQ(ui::Styler(false).render({true, 12}, "plain"), "plain");
}

}  // namespace
