// The Windows platform layer: home directory, paths, environment names, and
// files under a user profile whose name is not ASCII.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environ.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/spawn_win32.h"

namespace {

TEST(WindowsPlatform, HomeIsTheUserProfile) {
  // The USERPROFILE value is returned unchanged, non-ASCII bytes included.
  EXPECT_EQ(*platform::homeDir(platform::Environ({"USERPROFILE=C:\\Users\\J\xc3\xb6rg"})), "C:\\Users\\J\xc3\xb6rg");
  // An unset or empty USERPROFILE fails, and HOME is never consulted as a fallback.
  for (const auto& entries : std::vector<std::vector<std::string>>{{}, {"USERPROFILE="}, {"HOME=C:\\h"}}) {
    platform::Environ env(entries);
    auto home = platform::homeDir(env);
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().text(), "%userprofile% is not defined");
  }
}

TEST(WindowsPlatform, VariableNamesDifferingInLetterCaseAreOneVariable) {
  // The "=C:" entry's name begins with "=", so its name runs up to the second "=".
  platform::Environ env({"Path=C:\\bin", "=C:=C:\\work", "userprofile=C:\\Users\\x"});
  EXPECT_EQ(env.get("PATH"), "C:\\bin");
  EXPECT_EQ(env.get("USERPROFILE"), "C:\\Users\\x");
  EXPECT_EQ(env.get("=C:"), "C:\\work");
  env.set("PATH", "D:\\bin");
  // set replaces the existing "Path" entry in its place, and the name is written as set spelled
  // it.
  EXPECT_EQ(env.entries().front(), "PATH=D:\\bin");
  // envNameKey upper-cases letters outside ASCII as well, working on UTF-8 bytes.
  EXPECT_EQ(platform::envNameKey("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89");
}

TEST(WindowsPlatform, PathsUseBackslashes) {
  struct Case {
    std::string a, b, joined;
  };
  // Forward slashes are accepted and written back as backslashes, and "." and ".." are cleaned. A
  // ".." cannot climb above a drive root, and a "\\server\share" prefix is kept.
  const Case cases[] = {
      {"C:\\Users\\x", ".orv", "C:\\Users\\x\\.orv"},
      {"C:\\Users\\x\\", "token", "C:\\Users\\x\\token"},
      {"C:/Users/x", "a/../b", "C:\\Users\\x\\b"},
      {"C:\\", "..", "C:\\"},
      {"\\\\srv\\share\\dir", "f", "\\\\srv\\share\\dir\\f"},
      {"", "a\\.\\b", "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
  EXPECT_EQ(platform::dirName("C:\\Users\\x\\.orvfile"), "C:\\Users\\x");
  EXPECT_EQ(platform::dirName("C:\\x"), "C:\\");
  // A drive root is its own parent.
  EXPECT_EQ(platform::dirName("C:\\"), "C:\\");
  EXPECT_EQ(platform::dirName(".env"), ".");
}

TEST(WindowsFiles, WorkUnderANonAsciiProfile) {
  wintest::TempDir dir;
  const std::string orv = dir / "J\xc3\xb6rg\\.orv";
  ASSERT_TRUE(platform::makeDirs(orv, 0700));
  ASSERT_TRUE(platform::writeFile(orv + "\\token", "tok\n", {0600, true}));
  EXPECT_EQ(*platform::readFile(orv + "\\token"), "tok\n");
  EXPECT_TRUE(platform::exists(orv + "\\token"));
  ASSERT_TRUE(platform::removeFile(orv + "\\token"));
  auto gone = platform::readFile(orv + "\\token");
  ASSERT_FALSE(gone);
  // Once the file is removed, reading it fails with an error that isNotExist recognises.
  EXPECT_TRUE(platform::isNotExist(gone.error())) << gone.error().text();
}

TEST(WindowsFiles, ReplacementTakesThePlaceOfTheOldFile) {
  wintest::TempDir dir;
  wintest::writeFile(dir / ".env", "OLD=1\n");
  auto tmp = platform::TempFile::create(dir.path(), ".env.tmp", 10);
  ASSERT_TRUE(tmp) << tmp.error().text();
  // On Windows the shown name uses a backslash after the dot.
  EXPECT_EQ(tmp->shownAs().rfind(".\\.env.tmp", 0), 0u) << tmp->shownAs();
  ASSERT_TRUE(tmp->write("NEW=2\n"));
  ASSERT_TRUE(tmp->sync());
  ASSERT_TRUE(tmp->close());
  ASSERT_TRUE(tmp->commitAs(".env"));
  EXPECT_EQ(wintest::readFile(dir / ".env"), "NEW=2\n");
  // A commit leaves no temp file behind.
  EXPECT_FALSE(wintest::fileExists(tmp->path()));
}

TEST(WindowsFiles, AFileHeldOpenByAnotherProgramIsLeftIntact) {
  wintest::TempDir dir;
  wintest::writeFile(dir / ".env", "OLD=1\n");
  // Another program has .env open without letting it be deleted or replaced.
  platform::win::Handle held(::CreateFileW(platform::win::widen(dir / ".env").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  // The handle shares reading only, so no one else can delete or rename over .env while it is
  // held.
  ASSERT_TRUE(held.ok());
  std::string tmpPath;
  {
    auto tmp = platform::TempFile::create(dir.path(), ".env.tmp", 10);
    ASSERT_TRUE(tmp);
    tmpPath = tmp->path();
    ASSERT_TRUE(tmp->write("NEW=2\n"));
    ASSERT_TRUE(tmp->close());
    auto st = tmp->commitAs(".env");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("rename " + tmp->shownAs() + " .env: ", 0), 0u) << st.error().text();
  }
  // The temp file is gone even though the commit failed.
  EXPECT_FALSE(wintest::fileExists(tmpPath));
  // Closing the handle first lets the file be read back, which shows the old contents survived.
  held.reset();
  EXPECT_EQ(wintest::readFile(dir / ".env"), "OLD=1\n");
}

}  // namespace
