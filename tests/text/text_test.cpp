/*
 * Unit tests for the text helpers. They cover UTF-8 decoding and encoding, replacing characters
 * that could drive a terminal, Unicode and ASCII trimming, ASCII case handling, folding of member
 * names, percent coding and checks on HTTP header values. Most tests run a table of cases in a
 * loop and print the input on failure, so a failing byte sequence can be seen. The tests share no
 * state.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// decode, sequenceLength and isValidUtf8 are checked against one table, so all three must agree on
// what counts as well-formed.
TEST(Utf8, DecodeAcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string bytes;
    size_t len;  // 0: not well-formed
    char32_t cp;
  } cases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\xAF", 0, 0},              // overlong '/'
      {"\xE0\x80\xAF", 0, 0},          // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
      {"\xC3", 0, 0},                  // cut short
      {"\xE2\x82", 0, 0},              // cut short
      {"\x80", 0, 0},                  // a lone continuation byte
      {"\xC3(", 0, 0},                 // continuation missing
      {"\xFF", 0, 0},
  };
  // isValidUtf8 must be true exactly when the one sequence covers the whole string. For "\xC3(",
  // the decoded length is 0 against a size of 2, so it is false.
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(text::decode(c.bytes, 0, cp), c.len) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text::sequenceLength(c.bytes), c.len);
    // The code point is compared only when the bytes were accepted. After a rejection the test
    // makes no claim about cp.
    if (c.len) {
      EXPECT_EQ(cp, c.cp);
    }
    EXPECT_EQ(text::isValidUtf8(c.bytes), c.len == c.bytes.size());
  }
  char32_t cp = 0;
  // A start offset equal to the size must give 0, not a read past the end.
  EXPECT_EQ(text::decode("ab", 2, cp), 0u);  // at the end
}

TEST(Utf8, NextReplacesEachBadByteAndAppendRoundTrips) {
  // next returns U+FFFD once for each byte it cannot use. The cut-short sequence at the end
  // therefore yields two replacements, one per byte, not a single one.
  const std::string s = "a\xff\xC3\xA9\xE2\x82";
  size_t i = 0;
  std::u32string got;
  while (i < s.size()) got += text::next(s, i);
  EXPECT_EQ(got, U"a\uFFFD\u00E9\uFFFD\uFFFD");

  // Values at each edge of the one-, two-, three- and four-byte encodings are encoded and then
  // decoded. The decoded length must equal the whole output.
  for (char32_t cp : {char32_t{0x41}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD}, char32_t{0x10000},
                      char32_t{0x10FFFF}}) {
    std::string out;
    text::appendUtf8(out, cp);
    char32_t back = 0;
    EXPECT_EQ(text::decode(out, 0, back), out.size());
    EXPECT_EQ(back, cp);
  }
}

// printable swaps each control other than tab, each byte that is not UTF-8, and each listed
// reordering or separator character for one U+FFFD. The last case checks that characters next to
// those ranges stay unchanged.
TEST(Printable, ReplacesWhatCouldDriveTheTerminal) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain name", "plain name"},
      {"tab\tstays", "tab\tstays"},
      {"line\nfeed", "line" + r + "feed"},
      {"cr\rhere", "cr" + r + "here"},
      {"\x1b[31mred", r + "[31mred"},
      {"nul\0x"s, "nul" + r + "x"},
      {"del\x7f", "del" + r},
      {"c1 \xC2\x9B" "2J", "c1 " + r + "2J"},       // CSI as a C1 control
      {"bad \xff\xfe", "bad " + r + r},
      {"caf\xC3\xA9 \u65e5\u672c \U0001F600", "caf\xC3\xA9 \u65e5\u672c \U0001F600"},
      {"kept \uFFFD", "kept \uFFFD"},
      // Characters that reorder or break the text around them.
      {"a\u202Eevil\u202Cb", "a" + r + "evil" + r + "b"},
      {"\u202A\u202B\u202D|\u2066\u2067\u2068\u2069", r + r + r + "|" + r + r + r + r},
      {"line\u2028sep\u2029para", "line" + r + "sep" + r + "para"},
      {"near \u2027\u2029\u202F\u2065\u206A", "near \u2027" + r + "\u202F\u2065\u206A"},
  };
  // PrintToString shows the input with escapes in the failure message, because the raw input could
  // itself move the terminal cursor.
  for (const auto& c : cases) EXPECT_EQ(text::printable(c.in), c.out) << testing::PrintToString(c.in);
}

// leadLength looks only at the first byte. It returns the length that byte announces, or 0 for a
// continuation byte or a byte that starts no sequence, without checking the bytes that follow.
TEST(Utf8, LeadLengthCountsTheAnnouncedBytes) {
  EXPECT_EQ(text::leadLength('a'), 1u);
  EXPECT_EQ(text::leadLength(0xC3), 2u);
  EXPECT_EQ(text::leadLength(0xE2), 3u);
  EXPECT_EQ(text::leadLength(0xF0), 4u);
  EXPECT_EQ(text::leadLength(0x80), 0u);  // a continuation byte
  EXPECT_EQ(text::leadLength(0xF8), 0u);
}

// The trims remove only whole white-space characters, never a stray byte that equals the last byte
// of one.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAndNothingElse) {
  struct Case {
    std::string in, start, end, both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\v\f\r\n", "", "", ""},
      {"\xC2\x85" "a b\xC2\xA0", "a b\xC2\xA0", "\xC2\x85" "a b", "a b"},
      {"\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "\xE1\x9A\x80\xE2\x80\x80x", "x"},
      // Not white space: a zero-width space, a byte-order mark, characters
      // whose last byte is that of one, other controls, stray bytes.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\xC3\xA0\xC4\x85", "\xC3\xA0\xC4\x85", "\xC3\xA0\xC4\x85", "\xC3\xA0\xC4\x85"},
      {"\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F"},
      {"\xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2"},
      {" \x85x\xA0 ", "\x85x\xA0 ", " \x85x\xA0", "\x85x\xA0"},
  };
  // Each input is checked by all three trims. The start-only and end-only results show which side
  // each character was removed from.
  for (const auto& c : cases) {
    EXPECT_EQ(text::trimStart(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(text::trimEnd(c.in), c.end) << testing::PrintToString(c.in);
    EXPECT_EQ(text::trimSpace(c.in), c.both) << testing::PrintToString(c.in);
  }
  EXPECT_TRUE(text::isWhiteSpace(0x3000));
  EXPECT_FALSE(text::isWhiteSpace(0xFEFF));
  // Spaces and tabs inside the value stay; only the ends are trimmed.
  EXPECT_EQ(text::trimBlanks(" \t v a l \t "), "v a l");
  EXPECT_EQ(text::trimBlanks("\r\nv\xC2\xA0"), "\r\nv\xC2\xA0");  // spaces and tabs only
}

// These helpers fold only ASCII letters, so non-ASCII bytes must match exactly. A prefix or suffix
// longer than the text never matches.
TEST(Ascii, CaseAndPrefixes) {
  EXPECT_EQ(text::lowerAscii("HeLLo-\xC3\x89"), "hello-\xC3\x89");  // only ASCII letters change
  EXPECT_TRUE(text::equalsIgnoringCase("Token", "tOKEN"));
  EXPECT_FALSE(text::equalsIgnoringCase("token", "tokens"));
  EXPECT_FALSE(text::equalsIgnoringCase("to\xC3\xA9", "to\xC3\x89"));
  EXPECT_FALSE(text::equalsIgnoringCase("[", "{"));  // not letters: no folding by bit tricks
  EXPECT_TRUE(text::startsWith("--flag", "--"));
  EXPECT_FALSE(text::startsWith("-", "--"));
  EXPECT_TRUE(text::startsWithIgnoringCase("HTTP://x", "http://"));
  EXPECT_FALSE(text::startsWithIgnoringCase("http:/", "http://"));
  EXPECT_TRUE(text::endsWithIgnoringCase("RUN.BAT", ".bat"));
  EXPECT_TRUE(text::endsWithIgnoringCase(".cmd", ".CMD"));
  EXPECT_FALSE(text::endsWithIgnoringCase("cmd", ".cmd"));
}

// The Kelvin sign and the long s shown below count as k and s. Any other difference in length or
// in non-ASCII letters still fails.
TEST(Ascii, MemberNamesFoldAsJsonReadersFoldThem) {
  EXPECT_TRUE(text::equalsFoldingCase("secrets", "secrets"));
  EXPECT_TRUE(text::equalsFoldingCase("SECRETS", "secrets"));
  EXPECT_TRUE(text::equalsFoldingCase("\xE2\x84\xAA" "ey", "key"));      // Kelvin sign
  EXPECT_TRUE(text::equalsFoldingCase("\xC5\xBF" "ecrets", "secrets"));   // long s
  EXPECT_FALSE(text::equalsFoldingCase("\xE2\x84\xAA" "ey", "env"));
  EXPECT_FALSE(text::equalsFoldingCase("keys", "key"));
  EXPECT_FALSE(text::equalsFoldingCase("ke", "key"));
  EXPECT_FALSE(text::equalsFoldingCase("k\xC3\xA9y", "key"));
}

// hexValue accepts digits in either letter case and returns -1 for anything else.
TEST(Percent, DecodeEncodeAndBrokenEscapes) {
  EXPECT_EQ(text::hexValue('0'), 0);
  EXPECT_EQ(text::hexValue('f'), 15);
  EXPECT_EQ(text::hexValue('F'), 15);
  EXPECT_EQ(text::hexValue('g'), -1);

  EXPECT_EQ(text::percentDecode("a%20b%2fc%2F", false), "a b/c/");
  EXPECT_EQ(text::percentDecode("a+b", false), "a+b");
  // The second argument turns '+' into a space, as in form bodies. Without it '+' is kept as is.
  EXPECT_EQ(text::percentDecode("a+b", true), "a b");
  EXPECT_EQ(text::percentDecode("%00", false), "\0"s);
  // An escape that is cut short or has a non-hex digit makes the whole call return no value,
  // instead of being copied through.
  for (std::string_view broken : {"%", "%4", "a%4", "%zz", "%4g"}) {
    EXPECT_FALSE(text::percentDecode(broken, false).has_value()) << broken;
  }

  // Only letters, digits and -._~ pass unescaped. Every other byte, including each byte of a
  // multibyte character, becomes %XX with upper-case hex digits.
  EXPECT_EQ(text::percentEncode("aZ0-._~ /?&=%\xC3\xA9"), "aZ0-._~%20%2F%3F%26%3D%25%C3%A9");
  // Every byte value from 0 through 255 must come back unchanged after encoding and then decoding.
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  EXPECT_EQ(text::percentDecode(text::percentEncode(all), false), all);
}

// Values holding CR, LF, NUL or DEL are refused, so a value cannot end its header line and start
// another. Tabs and non-ASCII bytes are allowed.
TEST(Header, ValuesWithLineBreaksOrControlsAreRefused) {
  EXPECT_TRUE(text::isValidHeaderValue("Bearer abc.def"));
  EXPECT_TRUE(text::isValidHeaderValue("with\ttab and \xC3\xA9"));
  for (std::string_view bad : {"a\r\nX-Evil: 1"sv, "a\nb"sv, "nul\0x"sv, "del\x7f"sv}) {
    EXPECT_FALSE(text::isValidHeaderValue(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
