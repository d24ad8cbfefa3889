/*
 * Tests config::Read and config::Write against real files under a temporary directory. Read
 * searches upward from the given directory, and the nearest .orvfile wins. A directory or an
 * unreadable file named .orvfile ends the search with a parse failure, while a dangling symlink is
 * skipped. Write replaces the file in exactly the given directory with a fixed three-key layout
 * that Read accepts again, and its file mode follows the umask.
 */
#include "config/orvfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class OrvfileFiles : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& content) { dir_.write(rel, content); }
  static std::string slurp(const std::string& path) { return support::TempDir::slurp(path); }
  support::TempDir dir_;
  // Initialised from dir_, which is declared first and therefore already exists.
  std::string root_ = dir_.root();
};

// From three levels down, the search reaches proj/.orvfile; once proj/a/.orvfile exists it wins
// for a and everything below, while proj itself still reads the outer file.
TEST_F(OrvfileFiles, SearchesUpwardAndNearerWins) {
  put("proj/.orvfile", "project = \"outer\"\n");
  fs::create_directories(root_ + "/proj/a/b/c");
  auto far = config::Read(root_ + "/proj/a/b/c");
  ASSERT_TRUE(far) << far.error().text();
  EXPECT_EQ(far->Project, "outer");

  put("proj/a/.orvfile", "project = \"inner\"\n");
  EXPECT_EQ(config::Read(root_ + "/proj/a/b/c")->Project, "inner");
  EXPECT_EQ(config::Read(root_ + "/proj/a")->Project, "inner");
  EXPECT_EQ(config::Read(root_ + "/proj")->Project, "outer");
}

// Only the filesystem root and /tmp are checked for a stray file before relying on the search
// finding nothing.
TEST_F(OrvfileFiles, NothingFoundUpToTheRoot) {
  // Assumes no .orvfile above the temporary directory, as on a clean machine.
  if (fs::exists("/.orvfile") || fs::exists("/tmp/.orvfile")) GTEST_SKIP() << "a stray .orvfile exists";
  fs::create_directories(root_ + "/x/y");
  auto got = config::Read(root_ + "/x/y");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no .orvfile found. Run orv init");
}

// A directory named .orvfile counts as found and fails to parse, instead of letting the search go
// on to the parent's file.
TEST_F(OrvfileFiles, DirectoryNamedOrvfileEndsTheSearch) {
  put(".orvfile", "project = \"above\"\n");
  fs::create_directories(root_ + "/sub/.orvfile");
  auto got = config::Read(root_ + "/sub");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("failed to parse " + root_ + "/sub/.orvfile: ", 0), 0u) << got.error().text();
}

// A dangling link is passed over and the search continues upward to the root's file. A link to a
// regular file is followed, whatever the target is called.
TEST_F(OrvfileFiles, SymlinksAreFollowedAndDanglingOnesSkipped) {
  put(".orvfile", "project = \"above\"\n");
  put("target.toml", "project = \"linked\"\n");
  fs::create_directories(root_ + "/dangling");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling/.orvfile");
  EXPECT_EQ(config::Read(root_ + "/dangling")->Project, "above");

  fs::create_directories(root_ + "/linked");
  fs::create_symlink(root_ + "/target.toml", root_ + "/linked/.orvfile");
  EXPECT_EQ(config::Read(root_ + "/linked")->Project, "linked");
}

// The trailing slash is accepted. The error text is exactly the "failed to parse PATH: " prefix
// followed by the cause's own text.
TEST_F(OrvfileFiles, ParseFailureNamesTheFileAndCarriesTheCause) {
  put("a/.orvfile", "project = 1\n");
  fs::create_directories(root_ + "/a/b");
  auto got = config::Read(root_ + "/a/b/");
  ASSERT_FALSE(got);
  const std::string prefix = "failed to parse " + root_ + "/a/.orvfile: ";
  EXPECT_EQ(got.error().text().rfind(prefix, 0), 0u) << got.error().text();
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(prefix + got.error().cause()->text(), got.error().text());
}

// As root the file would still be readable. An unreadable file fails to parse rather than being
// skipped.
TEST_F(OrvfileFiles, UnreadableFileFailsToParse) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  put(".orvfile", "project = \"p\"\n");
  fs::permissions(root_ + "/.orvfile", fs::perms::none);
  auto got = config::Read(root_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("failed to parse ", 0), 0u);
}

// Write leaves the outer file with its comment and extra key untouched and puts a new file in sub,
// which then wins below it. apiURL is written even when empty. Quote, backslash and newline are
// escaped and read back unchanged.
TEST_F(OrvfileFiles, WriteReplacesTheFileInTheGivenDirectory) {
  put(".orvfile", "project = \"old\"\n# a comment\nextra = 1\n");
  fs::create_directories(root_ + "/sub");
  ASSERT_TRUE(config::Write(root_ + "/sub", "p1", "dev", ""));
  EXPECT_EQ(slurp(root_ + "/sub/.orvfile"), "project = \"p1\"\ndefaultEnv = \"dev\"\napiURL = \"\"\n");
  EXPECT_EQ(config::Read(root_ + "/sub")->Project, "p1");  // the new file wins below it
  EXPECT_EQ(config::Read(root_)->Project, "old");

  ASSERT_TRUE(config::Write(root_, "x\"y\\z\n", "e", "https://h"));
  EXPECT_EQ(slurp(root_ + "/.orvfile"), "project = \"x\\\"y\\\\z\\n\"\ndefaultEnv = \"e\"\napiURL = \"https://h\"\n");
  auto back = config::Read(root_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Project, "x\"y\\z\n");
}

// Under umask 022 the file comes out 0644, so Write follows the umask rather than fixing a mode;
// the umask is restored at once. When the target is a directory, the error names the full path.
TEST_F(OrvfileFiles, WriteHonoursTheUmaskAndReportsFailures) {
  mode_t old = ::umask(022);
  ASSERT_TRUE(config::Write(root_, "p", "d", "u"));
  ::umask(old);
  EXPECT_EQ(platform::permissionBits(root_ + "/.orvfile"), 0644);

  fs::create_directories(root_ + "/d/.orvfile");
  auto st = config::Write(root_ + "/d", "p", "d", "u");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(root_ + "/d/.orvfile"), std::string::npos) << st.error().text();
}

}  // namespace
