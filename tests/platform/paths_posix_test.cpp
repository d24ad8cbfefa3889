// Path cleaning and joining with '/' separators and a '/' root.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environ.h"
#include "platform/paths.h"

namespace {

TEST(PosixPaths, CleanJoinAndParent) {
  struct Case {
    std::string in, clean;
  };
  // Cleaning collapses repeated slashes and drops "." and trailing slashes. Each ".." cancels the
  // name before it. In relative paths a ".." that has nothing to cancel is kept, while at the root
  // it is dropped. An empty path becomes ".".
  const Case cases[] = {
      {"", "."},           {".", "."},         {"/", "/"},           {"//a//b/", "/a/b"},
      {"a/./b/../c", "a/c"}, {"../a/..", ".."}, {"../../x", "../../x"}, {"/../a", "/a"},
      {"a/..", "."},       {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cleanPath(c.in), c.clean) << c.in;

  EXPECT_EQ(platform::joinPath("/home/u", ".orv/token"), "/home/u/.orv/token");
  // The joined result is cleaned, so "../v" climbs out of u.
  EXPECT_EQ(platform::joinPath("/home/u/", "../v"), "/home/v");
  // An empty part adds nothing, and cleaning removes the trailing slash.
  EXPECT_EQ(platform::joinPath("", "a/"), "a");
  EXPECT_EQ(platform::joinPath("a", ""), "a");
  EXPECT_EQ(platform::dirName("/home/u/.orvfile"), "/home/u");
  // A file directly under the root has the root as its parent, not an empty string.
  EXPECT_EQ(platform::dirName("/x"), "/");
  EXPECT_EQ(platform::dirName(".env"), ".");
}

}  // namespace

namespace {

TEST(PosixPaths, CacheDirFollowsXdgThenHome) {
  struct Case {
    std::vector<std::string> env;
    std::string dir;  // empty: a failure
  };
  // XDG_CACHE_HOME is used only when it is set, non-empty and absolute; otherwise HOME/.cache is
  // used. "orv" is appended either way, and having neither variable is a failure.
  const Case cases[] = {
      {{"HOME=/home/u", "XDG_CACHE_HOME=/var/cache/u"}, "/var/cache/u/orv"},
      {{"HOME=/home/u", "XDG_CACHE_HOME=relative/cache"}, "/home/u/.cache/orv"},  // only absolute counts
      {{"HOME=/home/u", "XDG_CACHE_HOME="}, "/home/u/.cache/orv"},
      {{"HOME=/home/u/"}, "/home/u/.cache/orv"},
      {{"XDG_CACHE_HOME=/c"}, "/c/orv"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto dir = platform::cacheDir(platform::Environ(c.env));
    // An empty expected dir marks a case that must fail.
    if (c.dir.empty()) {
      EXPECT_FALSE(dir);
    } else {
      ASSERT_TRUE(dir) << dir.error().text();
      EXPECT_EQ(*dir, c.dir);
    }
  }
}

}  // namespace
