/*
 * Tests platform::decodeKey, which reads the first key from a byte buffer and returns its name and
 * the number of bytes it used. Its second argument says whether no more input is coming: when
 * false, an incomplete sequence uses 0 bytes so the caller can wait for more; when true, the
 * partial bytes are taken as they stand. platform::consoleKeyBytes turns a console key event into
 * bytes that the same decoder reads back as the same key.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"

namespace {

// One expectation: the input bytes, the expected key name, and how many bytes that key uses.
struct KeyCase {
  std::string bytes;
  std::string name;
  size_t used;
};

TEST(TerminalKeys, DecodesCommonEncodings) {
  // Several encodings give the same name. A modified arrow is reported with its modifier prefix.
  // An unrecognised but complete sequence is "unknown" and uses all its bytes. ESC followed by a
  // printable character is alt plus that character, while a doubled ESC yields esc using one byte.
  // Trailing input is left for the next call.
  const KeyCase cases[] = {
      {"\x1b[A", "up", 3},        {"\x1bOA", "up", 3},         {"\x1b[B", "down", 3},
      {"\x1bOB", "down", 3},      {"\x1b[C", "right", 3},      {"\x1b[D", "left", 3},
      {"\x1b[H", "home", 3},      {"\x1bOH", "home", 3},       {"\x1b[1~", "home", 4},
      {"\x1b[7~", "home", 4},     {"\x1b[F", "end", 3},        {"\x1bOF", "end", 3},
      {"\x1b[4~", "end", 4},      {"\x1b[8~", "end", 4},       {"\x1b[5~", "pgup", 4},
      {"\x1b[6~", "pgdown", 4},   {"\x1b[1;5A", "ctrl+up", 6}, {"\x1b[3~", "delete", 4},
      {"\r", "enter", 1},         {"\n", "enter", 1},          {"\x03", "ctrl+c", 1},
      {"q", "q", 1},              {"G", "G", 1},               {"?", "?", 1},
      {"/", "/", 1},              {"\x7f", "backspace", 1},    {"\t", "tab", 1},
      {"\xc3\xa9", "\xc3\xa9", 2}, {"\x1bq", "alt+q", 2},      {"\x1b\x1b", "esc", 1},
      {"\x1b[99~", "unknown", 5}, {"\x1b[1;5A\x1b[A", "ctrl+up", 6},
      {"jk", "j", 1},  // one key at a time
  };
  for (const auto& c : cases) {
    auto k = platform::decodeKey(c.bytes, false);
    EXPECT_EQ(k.name, c.name) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(k.used, c.used) << ::testing::PrintToString(c.bytes);
  }
}

TEST(TerminalKeys, AnIncompleteSequenceWaitsUnlessNoMoreIsComing) {
  // Each cut is the start of a longer key. With false nothing is used, so the caller waits; with
  // true every byte is used.
  for (std::string cut : {"\x1b", "\x1b[", "\x1b[1", "\x1bO", "\xc3"}) {
    EXPECT_EQ(platform::decodeKey(cut, false).used, 0u) << ::testing::PrintToString(cut);
    EXPECT_EQ(platform::decodeKey(cut, true).used, cut.size()) << ::testing::PrintToString(cut);
  }
  // A lone ESC with nothing after it is the escape key.
  auto esc = platform::decodeKey("\x1b", true);
  EXPECT_EQ(esc.name, "esc");
}

}  // namespace

TEST(ConsoleKeys, AConsoleKeyPressDecodesAsTheSameKeyAsOnATerminal) {
  struct ConsoleCase {
    unsigned virtualKey;
    char32_t typed;
    std::string name;
  };
  const ConsoleCase cases[] = {
      {0x26, 0, "up"},           {0x28, 0, "down"},         {0x25, 0, "left"},
      {0x27, 0, "right"},        {0x24, 0, "home"},         {0x23, 0, "end"},
      {0x21, 0, "pgup"},         {0x22, 0, "pgdown"},       {0x2E, 0, "delete"},
      {0x08, 0x08, "backspace"}, {0x0D, U'\r', "enter"},    {0x1B, 0x1b, "esc"},
      {0x43, 0x03, "ctrl+c"},    {0x51, U'q', "q"},         {0x47, U'G', "G"},
      {0xBF, U'?', "?"},         {0x45, U'\u00e9', "\xc3\xa9"},
      {0x41, U'\u20ac', "\xe2\x82\xac"}, {0x41, U'\U0001F600', "\xf0\x9f\x98\x80"},
  };
  // Each event's bytes, decoded as complete input, must give the named key and use every byte.
  // Typed characters outside ASCII come out as UTF-8, including one that needs four bytes.
  for (const auto& c : cases) {
    std::string bytes = platform::consoleKeyBytes(c.virtualKey, c.typed);
    ASSERT_FALSE(bytes.empty()) << c.name;
    auto k = platform::decodeKey(bytes, true);
    EXPECT_EQ(k.name, c.name) << ::testing::PrintToString(bytes);
    EXPECT_EQ(k.used, bytes.size()) << c.name;
  }
  // Shift alone, and a lone surrogate, type nothing.
  EXPECT_EQ(platform::consoleKeyBytes(0x10, 0), "");
  EXPECT_EQ(platform::consoleKeyBytes(0x41, 0xD800), "");
}
