#include "cmd/secrets/dotenv.h"

#include "cmd/secrets/dotenv_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

using cmd::secrets::countSecretLines;
using cmd::secrets::SecretLineCounter;
using cmd::secrets::parseDotenv;
using cmd::secrets::parseDotenvText;
using Secrets = api::Secrets;

struct LineCase {
  std::string line;
  Secrets want;
};

TEST(Dotenv, LineRules) {
  const LineCase cases[] = {
      {"A=1", {{"A", "1"}}},
      {"  A = 1  ", {{"A", "1"}}},
      {"A=\"x y\"", {{"A", "x y"}}},
      {"A='x'", {{"A", "x"}}},
      {"A=\" x \"", {{"A", " x "}}},
      {"A=\"\"", {{"A", ""}}},
      {"A=", {{"A", ""}}},
      {"A=\"", {{"A", "\""}}},
      {"A=\"x'", {{"A", "\"x'"}}},
      {"A=\"a\\nb\"", {{"A", "a\\nb"}}},
      {"A=1 # note", {{"A", "1 # note"}}},
      {"A==1", {{"A", "=1"}}},
      {"=1", {{"", "1"}}},
      // A leading "export" and white space before a name, as in a file for a shell.
      {"export A=1", {{"A", "1"}}},
      {"export \t A = 1", {{"A", "1"}}},
      {"export\xC2\xA0" "A=1", {{"A", "1"}}},
      {"export=1", {{"export", "1"}}},
      {"export =1", {{"export", "1"}}},
      {"exportA=1", {{"exportA", "1"}}},
      {"export export A=1", {{"export A", "1"}}},  // only one is taken
      {"A=export B", {{"A", "export B"}}},
      {"# A=1", {}},
      {"   # A=1", {}},
      {"A", {}},
      {"", {}},
      {"A=''x''", {{"A", "'x'"}}},        // one pair only
      {"A='\"x\"'", {{"A", "\"x\""}}},
      {"A=$B ${C}", {{"A", "$B ${C}"}}},  // no references
      {"\tA\t=\tv\t", {{"A", "v"}}},
      {"A=1\r", {{"A", "1"}}},
      {"A=1\r\r", {{"A", "1"}}},  // the second CR is white space too
      // Unicode white space around names and values, in UTF-8.
      {"\xC2\xA0" "A\xC2\x85=\xE3\x80\x80v\xE2\x80\xAF", {{"A", "v"}}},
      {"\xE1\x9A\x80" "A=v\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F", {{"A", "v"}}},
      // Not white space: zero-width space, and characters whose last byte is that of one.
      {"A=v\xE2\x80\x8B", {{"A", "v\xE2\x80\x8B"}}},
      {"A=\xC3\xA0", {{"A", "\xC3\xA0"}}},   // U+00E0 ends in A0 but is no space
      {"A=\xC4\x85", {{"A", "\xC4\x85"}}},   // U+0105 ends in 85
      {"A=\xE2\x80\x80", {{"A", ""}}},
      // A byte-order mark at the very start is skipped, so the first line reads as without it.
      {"\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
      {"\xEF\xBB\xBF#A=1", {}},
      {"\xEF\xBB\xBF", {}},
      // A NUL outside any name or value harms nothing.
      {std::string("# \0\nA=1", 7), {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    auto got = parseDotenvText(c.line);
    ASSERT_TRUE(got) << testing::PrintToString(c.line) << ": " << got.error().text();
    EXPECT_EQ(got->toSecrets(), c.want) << testing::PrintToString(c.line);
  }
}

TEST(Dotenv, FileStructure) {
  // Later duplicates win; names keep their case.
  EXPECT_EQ(parseDotenvText("A=1\nA=2\n")->toSecrets(), (Secrets{{"A", "2"}}));
  EXPECT_EQ(parseDotenvText("a=1\nA=2")->toSecrets(), (Secrets{{"a", "1"}, {"A", "2"}}));
  // CRLF line ends give the same pairs as LF; a last line needs no line feed.
  EXPECT_EQ(parseDotenvText("A=1\r\nB=\"2\"\r\nC=3")->toSecrets(), (Secrets{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  // No value spans lines.
  EXPECT_EQ(parseDotenvText("A=\"x\ny\"\n")->toSecrets(), (Secrets{{"A", "\"x"}}));
  EXPECT_EQ(parseDotenvText("")->toSecrets(), Secrets{});
  EXPECT_EQ(parseDotenvText("\n\n# only comments\n  \n")->toSecrets(), Secrets{});
  // Only the file's first bytes can be a byte-order mark.
  EXPECT_EQ(parseDotenvText("A=1\n\xEF\xBB\xBF" "B=2")->toSecrets(), (Secrets{{"A", "1"}, {"\xEF\xBB\xBF" "B", "2"}}));
}

struct RefusalCase {
  std::string text;
  std::string failure;
};

// Text that would reach the service other than as the user wrote it is
// refused as a whole, naming the line or the encoding.
TEST(Dotenv, RefusesTextThatIsNotUtf8) {
  const RefusalCase cases[] = {
      {"A=caf\xE9", "line 1 is not valid UTF-8"},  // Latin-1
      {"A=1\r\nB=\x85\r\n", "line 2 is not valid UTF-8"},
      {"A=1\nB=\xE3\x80\n", "line 2 is not valid UTF-8"},     // a truncated character
      {"A=1\n\n# \xC0\xAF\n", "line 3 is not valid UTF-8"},  // overlong, even in a comment
      {"A=\xED\xA0\x80", "line 1 is not valid UTF-8"},         // an encoded surrogate
      {"A=\xF4\x90\x80\x80", "line 1 is not valid UTF-8"},     // above U+10FFFF
      {std::string("A=x\0y", 5), "line 1 holds a NUL byte"},
      {std::string("B=1\nA\0=y", 9), "line 2 holds a NUL byte"},
      {std::string("\xFF\xFE" "A\0=\0" "1\0", 8), "the file is encoded as UTF-16LE; save it as UTF-8"},
      {std::string("\xFE\xFF\0" "A\0=\0" "1", 8), "the file is encoded as UTF-16BE; save it as UTF-8"},
      {"\xFF\xFE", "the file is encoded as UTF-16LE; save it as UTF-8"},
      {std::string("\xFF\xFE\0\0" "A\0\0\0", 8), "the file is encoded as UTF-32LE; save it as UTF-8"},
      {std::string("\0\0\xFE\xFF\0\0\0" "A", 8), "the file is encoded as UTF-32BE; save it as UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = parseDotenvText(c.text);
    ASSERT_FALSE(got) << testing::PrintToString(c.text);
    EXPECT_EQ(got.error().text(), c.failure) << testing::PrintToString(c.text);
  }
}

// The reader against the rules written out plainly (dotenv_model.h), over
// many texts made of the pieces where the rules have corners.
TEST(Dotenv, AgreesWithAPlainStatementOfTheRules) {
  const std::vector<std::string> pieces = {
      "A", "b", "=", "==", "\"", "'", "#", " ", "\t", "\r", "\n", "\r\n", "\v", "x y", "export ",
      "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\x8B", "\xEF\xBB\xBF", std::string(1, '\0'),
      "\xC3\xA9", "\xF0\x9F\x98\x80", "\x1C", "export",
      // Not UTF-8 from here on.
      "\xE9", "\xC3", "\xE2\x80", "\xFF", "\xFE", "\xA0",
  };
  const size_t validPieces = pieces.size() - 6;
  uint64_t seed = 0x243F6A8885A308D3ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  size_t refused = 0, read = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = next() % 24;
    for (size_t i = 0; i < length; ++i) text += pieces[next() % pieces.size()];
    // Most texts would hold some stray byte: keep some of them to the valid pieces.
    if (round % 2 == 0) {
      std::string clean;
      for (size_t i = 0; i < length; ++i) clean += pieces[next() % validPieces];
      text = clean;
    }
    const auto want = dotenv_model::read(text);
    auto got = parseDotenvText(text);
    if (!want.failure.empty()) {
      ++refused;
      ASSERT_FALSE(got) << testing::PrintToString(text);
      ASSERT_EQ(got.error().text(), want.failure) << testing::PrintToString(text);
      continue;
    }
    ++read;
    ASSERT_TRUE(got) << testing::PrintToString(text) << ": " << got.error().text();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : got->pairs) pairs.emplace_back(p.name, p.value);
    ASSERT_EQ(pairs, want.pairs) << testing::PrintToString(text);
    ASSERT_EQ(got->linesWithoutEquals, want.linesWithoutEquals) << testing::PrintToString(text);
  }
  // Both kinds of outcome were exercised in earnest.
  EXPECT_GT(refused, 2000u);
  EXPECT_GT(read, 2000u);
}

TEST(Dotenv, LineLengthLimit) {
  const std::string atLimit = "A=" + std::string(cmd::secrets::kMaxDotenvLine - 2, 'v');
  ASSERT_EQ(atLimit.size(), 65535u);
  EXPECT_EQ(parseDotenvText(atLimit + "\nB=1\n")->toSecrets().at("A").size(), 65533u);
  EXPECT_TRUE(parseDotenvText(atLimit));  // as a last line without line feed
  // A carriage return before the line feed counts among the bytes.
  EXPECT_FALSE(parseDotenvText(atLimit + "\r\n"));

  for (const std::string& text : {"B=1\n" + atLimit + "v\n", "B=1\n" + atLimit + "v"}) {
    auto got = parseDotenvText(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "line 2 is too long (over 65535 bytes)");
  }
}

TEST(Dotenv, LinesWithoutEqualsAreSkippedAndNumbered) {
  auto got = parseDotenvText("A=1\nJUNK\n# comment\n\n  export B \r\nC=3\n\xEF\xBB\xBF\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->toSecrets(), (Secrets{{"A", "1"}, {"C", "3"}}));
  EXPECT_EQ(got->linesWithoutEquals, (std::vector<size_t>{2, 5, 7}));
}

TEST(Dotenv, PairsKeepFirstOrderAndLastValueAndSurviveAMove) {
  auto got = parseDotenvText("B=1\nA=2\nB=3\nC=\"4\"\n");
  ASSERT_TRUE(got);
  cmd::secrets::Dotenv moved = std::move(*got);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : moved.pairs) pairs.emplace_back(p.name, p.value);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"B", "3"}, {"A", "2"}, {"C", "4"}}));

  // Enough names to make the index grow several times; every repeat is found.
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) text += "K" + std::to_string(i) + "=" + (round ? "b" : "a") + "\n";
  }
  auto many = parseDotenvText(text);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->pairs.size(), 3000u);
  for (size_t i = 0; i < many->pairs.size(); ++i) {
    EXPECT_EQ(many->pairs[i].name, "K" + std::to_string(i));
    EXPECT_EQ(many->pairs[i].value, "b");
  }
}

struct CountCase {
  std::string text;
  size_t want;
};

TEST(PullCounter, CountsSecretLines) {
  const CountCase cases[] = {
      {"", 0},
      {"\n", 0},
      {"A=1\n#c\n\n   \nB=2", 2},
      {"A=1\nB=2\n", 2},
      {"A=1\r\nB=2\r\n", 2},
      {"   # not counted\n", 0},
      {"X\n", 1},  // no "=" is still a secret line
      {"\xC2\xA0\n\xE3\x80\x80#x\n", 0},
      {"\xEF\xBB\xBF#x\n", 1},  // the export is counted as it comes
      {"A=\"multi\nline\"\n", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countSecretLines(c.text), c.want) << testing::PrintToString(c.text);
    // The same text arriving in pieces, cut anywhere: once in two, and one
    // byte at a time.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      SecretLineCounter counter;
      counter.add(std::string_view(c.text).substr(0, cut));
      counter.add(std::string_view(c.text).substr(cut));
      EXPECT_EQ(counter.finish(), c.want) << testing::PrintToString(c.text) << " cut at " << cut;
    }
    SecretLineCounter bytewise;
    for (char ch : c.text) bytewise.add(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.finish(), c.want) << testing::PrintToString(c.text);
  }
}

}  // namespace
