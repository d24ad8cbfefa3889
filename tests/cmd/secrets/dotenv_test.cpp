#include "cmd/secrets/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

TEST(Dotenv, PairsKeepFirstOrderAndLastValueAndSurviveAMove) {
  auto got = parseDotenvText("B=1\nA=2\nB=3\nC=\"4\"\n");
  ASSERT_TRUE(got);
  cmd::secrets::Dotenv moved = std::move(*got);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : moved.pairs()) pairs.emplace_back(p.name, p.value);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"B", "3"}, {"A", "2"}, {"C", "4"}}));

  // Enough names to make the index grow several times; every repeat is found.
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) text += "K" + std::to_string(i) + "=" + (round ? "b" : "a") + "\n";
  }
  auto many = parseDotenvText(text);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 3000u);
  for (size_t i = 0; i < many->size(); ++i) {
    EXPECT_EQ(many->pairs()[i].name, "K" + std::to_string(i));
    EXPECT_EQ(many->pairs()[i].value, "b");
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

TEST_F(DotenvFile, ReadsALargeFile) {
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
  EXPECT_EQ(got->toSecrets(), want);
}

// A pipe tells no size in advance: the buffer grows as the text arrives.
TEST_F(DotenvFile, ReadsAPipe) {
  std::string path = dir_ + "/.env";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "K" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << text; });
  auto got = parseDotenv(path, ".env");
  writer.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->size(), 5000u);
  EXPECT_EQ(got->pairs().back().name, "K4999");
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
