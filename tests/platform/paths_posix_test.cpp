// Path cleaning and joining with '/' separators and a '/' root.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(PosixPaths, CleanJoinAndParent) {
  struct Case {
    std::string in, clean;
  };
  const Case cases[] = {
      {"", "."},           {".", "."},         {"/", "/"},           {"//a//b/", "/a/b"},
      {"a/./b/../c", "a/c"}, {"../a/..", ".."}, {"../../x", "../../x"}, {"/../a", "/a"},
      {"a/..", "."},       {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cleanPath(c.in), c.clean) << c.in;

  EXPECT_EQ(platform::joinPath("/home/u", ".orv/token"), "/home/u/.orv/token");
  EXPECT_EQ(platform::joinPath("/home/u/", "../v"), "/home/v");
  EXPECT_EQ(platform::joinPath("", "a/"), "a");
  EXPECT_EQ(platform::joinPath("a", ""), "a");
  EXPECT_EQ(platform::dirName("/home/u/.orvfile"), "/home/u");
  EXPECT_EQ(platform::dirName("/x"), "/");
  EXPECT_EQ(platform::dirName(".env"), ".");
}

}  // namespace
