#include "cmd/secrets/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using cmd::secrets::countSecretLines;
using cmd::secrets::parseDotenv;
using cmd::secrets::parseDotenvText;
using cmd::secrets::trimSpace;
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
      {"export A=1", {{"export A", "1"}}},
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
      // Not white space: zero-width space, BOM, and stray bytes of other characters.
      {"A=v\xE2\x80\x8B", {{"A", "v\xE2\x80\x8B"}}},
      {"\xEF\xBB\xBF" "A=1", {{"\xEF\xBB\xBF" "A", "1"}}},
      {"\xEF\xBB\xBF#A=1", {{"\xEF\xBB\xBF#A", "1"}}},
      {"A=\x85", {{"A", "\x85"}}},
      {"A=\xA0", {{"A", "\xA0"}}},
      {"A=\xC3\xA0", {{"A", "\xC3\xA0"}}},   // U+00E0 ends in A0 but is no space
      {"A=\xC4\x85", {{"A", "\xC4\x85"}}},   // U+0105 ends in 85
      {"A=\xE2\x80\x80", {{"A", ""}}},
      {"A=\xE3\x80", {{"A", "\xE3\x80"}}},   // truncated U+3000
      {"A=\xFF\xFE v", {{"A", "\xFF\xFE v"}}},
      {std::string("A=x\0y", 5), {{"A", std::string("x\0y", 3)}}},
  };
  for (const auto& c : cases) {
    auto got = parseDotenvText(c.line);
    ASSERT_TRUE(got) << testing::PrintToString(c.line) << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.line);
  }
}

TEST(Dotenv, FileStructure) {
  // Later duplicates win; names keep their case.
  EXPECT_EQ(*parseDotenvText("A=1\nA=2\n"), (Secrets{{"A", "2"}}));
  EXPECT_EQ(*parseDotenvText("a=1\nA=2"), (Secrets{{"a", "1"}, {"A", "2"}}));
  // CRLF line ends give the same pairs as LF; a last line needs no line feed.
  EXPECT_EQ(*parseDotenvText("A=1\r\nB=\"2\"\r\nC=3"), (Secrets{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  // No value spans lines.
  EXPECT_EQ(*parseDotenvText("A=\"x\ny\"\n"), (Secrets{{"A", "\"x"}}));
  EXPECT_EQ(*parseDotenvText(""), Secrets{});
  EXPECT_EQ(*parseDotenvText("\n\n# only comments\n  \n"), Secrets{});
}

TEST(Dotenv, LineLengthLimit) {
  const std::string atLimit = "A=" + std::string(cmd::secrets::kMaxDotenvLine - 2, 'v');
  ASSERT_EQ(atLimit.size(), 65535u);
  EXPECT_EQ(parseDotenvText(atLimit + "\nB=1\n")->at("A").size(), 65533u);
  EXPECT_TRUE(parseDotenvText(atLimit));  // as a last line without line feed
  // A carriage return before the line feed counts among the bytes.
  EXPECT_FALSE(parseDotenvText(atLimit + "\r\n"));

  for (const std::string& text : {"B=1\n" + atLimit + "v\n", "B=1\n" + atLimit + "v"}) {
    auto got = parseDotenvText(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "line 2 is too long (over 65535 bytes)");
  }
}

TEST(Dotenv, ResultDoesNotDependOnChunking) {
  std::string text = "A=1\r\nB = ' two '\n# c\n\xC2\xA0" "C\xC2\xA0=\xE2\x80\x80x\xE2\x80\x80\nA=3\nlast=\"q\"";
  auto whole = parseDotenvText(text);
  ASSERT_TRUE(whole);
  for (size_t size = 1; size <= text.size(); ++size) {
    cmd::secrets::DotenvParser p;
    for (size_t i = 0; i < text.size(); i += size) ASSERT_TRUE(p.feed(std::string_view(text).substr(i, size)));
    ASSERT_TRUE(p.finish());
    EXPECT_EQ(p.secrets(), *whole) << "chunk size " << size;
  }
  // The too-long failure comes at the same line whatever the chunking.
  std::string longLine = "A=1\n" + std::string(70000, 'x') + "\n";
  for (size_t size : {1u, 7u, 4096u, 65536u}) {
    cmd::secrets::DotenvParser p;
    errs::Status st;
    for (size_t i = 0; i < longLine.size() && st; i += size) st = p.feed(std::string_view(longLine).substr(i, size));
    if (st) st = p.finish();
    ASSERT_FALSE(st) << "chunk size " << size;
    EXPECT_EQ(st.error().text(), "line 2 is too long (over 65535 bytes)");
  }
}

TEST(Dotenv, TrimSpaceKeepsEverythingElse) {
  EXPECT_EQ(trimSpace(" \t\v\f\r\n"), "");
  EXPECT_EQ(trimSpace("\xC2\x85" "a b\xC2\xA0"), "a b");
  EXPECT_EQ(trimSpace("\xC2"), "\xC2");
  EXPECT_EQ(trimSpace("x\xC2"), "x\xC2");
  EXPECT_EQ(trimSpace("\x1C\x1Dx\x1E\x1F"), "\x1C\x1Dx\x1E\x1F");  // not Unicode white space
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
      {"\xEF\xBB\xBF#x\n", 1},
      {"A=\"multi\nline\"\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(countSecretLines(c.text), c.want) << testing::PrintToString(c.text);
}

class DotenvFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-dotenv-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text) {
    std::string path = dir_ + "/.env";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(DotenvFile, ReadsAcrossBufferBoundaries) {
  std::string text;
  Secrets want;
  for (int i = 0; i < 20000; ++i) {
    std::string k = "KEY_" + std::to_string(i);
    std::string v = std::string(static_cast<size_t>(i % 97), 'v') + std::to_string(i);
    text += k + "=\"" + v + "\"\r\n";
    want[k] = v;
  }
  auto got = parseDotenv(write(text), ".env");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, want);
}

TEST_F(DotenvFile, FailuresNameTheFileAsShown) {
  auto missing = parseDotenv(dir_ + "/.env", ".env");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open .env: No such file or directory");

  std::filesystem::create_directory(dir_ + "/.env");
  auto isDir = parseDotenv(dir_ + "/.env", ".env");
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().text(), "read .env: Is a directory");
}

}  // namespace
