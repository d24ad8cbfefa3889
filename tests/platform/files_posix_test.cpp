/*
 * Tests the file helpers against a real temporary directory. TempFile is created with owner-only
 * bits, written, synced and closed, then renamed over its target by commitAs. It is removed when
 * dropped uncommitted or when the rename fails. writeFile does the whole cycle in one call and
 * replaces a symlink entry rather than what it points to. readRegularFile accepts only regular
 * files within a size limit. Error texts start with the operation and the path.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// dir_ is initialized from tmp_, so tmp_ must stay declared first: members are initialized in
// declaration order.
class TempFileTest : public testing::Test {
 protected:
  size_t entries() const { return tmp_.entries().size(); }
  std::string read(const std::string& name) const { return tmp_.read(name); }
  support::TempDir tmp_;
  std::string dir_ = tmp_.root();
};

TEST_F(TempFileTest, CommitReplacesTargetWithOwnerOnlyFile) {
  std::ofstream(dir_ + "/.env") << "old";
  auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10);
  ASSERT_TRUE(tmp) << tmp.error().text();
  // "./.env.tmp" is 10 characters, so substr(10) leaves the number that follows. That number must
  // be decimal with no leading zero.
  EXPECT_EQ(tmp->shownAs().rfind("./.env.tmp", 0), 0u);
  std::string digits = tmp->shownAs().substr(10);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(digits == "0" || digits[0] != '0');

  struct stat st {};
  ASSERT_EQ(::stat(tmp->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The content holds CR LF and a NUL. Passing the length 10 keeps the string from stopping at the
  // NUL, and the file must read back byte for byte.
  ASSERT_TRUE(tmp->write(std::string("A=1\r\nB=\0x\n", 10)));
  ASSERT_TRUE(tmp->sync());
  ASSERT_TRUE(tmp->close());
  ASSERT_TRUE(tmp->commitAs(".env"));
  tmp->discard();  // nothing left to remove once committed
  EXPECT_EQ(read(".env"), std::string("A=1\r\nB=\0x\n", 10));
  // A single entry shows the temporary file was renamed onto .env, not copied beside it.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempFileTest, DestructionRemovesUncommittedFile) {
  {
    auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->write("partial"));
    EXPECT_EQ(entries(), 1u);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(TempFileTest, FailedRenameLeavesTargetAndRemovesTemp) {
  // A non-empty directory named .env makes the rename fail. The scope's end then removes the temp,
  // leaving only that directory with its contents.
  fs::create_directory(dir_ + "/.env");
  std::ofstream(dir_ + "/.env/keep") << "x";
  {
    auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->close());
    auto st = tmp->commitAs(".env");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("rename " + tmp->shownAs() + " .env: ", 0), 0u) << st.error().text();
  }
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::exists(dir_ + "/.env/keep"));
}

TEST_F(TempFileTest, CreationFailureNamesTheTempPath) {
  // The directory does not exist, so creation fails at open, and the message shows the temp by its
  // short name.
  auto gone = platform::TempFile::create(dir_ + "/missing", ".env.tmp", 10000);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text().rfind("open ./.env.tmp", 0), 0u) << gone.error().text();
  EXPECT_NE(gone.error().text().find(": No such file or directory"), std::string::npos) << gone.error().text();
}

TEST_F(TempFileTest, CreationRefusedByDirectoryPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  // Read and search but no write on the directory keep new entries out.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10000);
  ASSERT_FALSE(tmp);
  EXPECT_EQ(tmp.error().text().rfind("open ./.env.tmp", 0), 0u) << tmp.error().text();
  EXPECT_NE(tmp.error().text().find(": Permission denied"), std::string::npos) << tmp.error().text();
}

}  // namespace

namespace {

TEST_F(TempFileTest, WriteFileReplacesTheEntryNeverWhatALinkLeadsTo) {
  std::ofstream(dir_ + "/target") << "keep";
  fs::create_symlink(dir_ + "/target", dir_ + "/link");
  // Writing through "link" replaces the link itself with a regular file, while "target" keeps its
  // old text.
  ASSERT_TRUE(platform::writeFile(dir_ + "/link", "new", {0600, true}));
  EXPECT_EQ(read("target"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ + "/link"));
  EXPECT_EQ(read("link"), "new");
  EXPECT_EQ(platform::permissionBits(dir_ + "/link"), 0600);

  // An older file with wider bits gets the asked-for ones; a plain create's
  // mode is the umask's business.
  fs::permissions(dir_ + "/link", fs::perms::all);
  // With umask 0, the 0600 result shows writeFile narrowed an existing file whose bits were
  // widened to all. With umask 022, a new file asked for 0666 gets 0644 (0666 & ~022). The old
  // umask is restored afterwards.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(platform::writeFile(dir_ + "/link", "again", {0600, true}));
  ::umask(022);
  ASSERT_TRUE(platform::writeFile(dir_ + "/plain", "x", {0666, false}));
  ::umask(old);
  EXPECT_EQ(platform::permissionBits(dir_ + "/link"), 0600);
  EXPECT_EQ(platform::permissionBits(dir_ + "/plain"), 0644);
  EXPECT_EQ(entries(), 3u);  // target, link, plain: no temporary file left
}

TEST_F(TempFileTest, AFailedWriteFileLeavesNoTraceAndNamesThePath) {
  fs::create_directories(dir_ + "/busy/inside");
  // busy is a non-empty directory, so the final rename fails. The error names busy.tmp and busy,
  // and the temp is gone, leaving only busy.
  auto st = platform::writeFile(dir_ + "/busy", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("rename " + dir_ + "/busy.tmp", 0), 0u) << st.error().text();
  EXPECT_NE(st.error().text().find(" " + dir_ + "/busy: "), std::string::npos) << st.error().text();
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::is_directory(dir_ + "/busy/inside"));
}

TEST_F(TempFileTest, ReadRegularFileRefusesDevicesPipesAndHugeFiles) {
  std::ofstream(dir_ + "/small") << "abc";
  // A 3-byte file read with a max of 3 succeeds, so the limit includes its bound; with a max of 2
  // it is refused.
  auto small = platform::readRegularFile(dir_ + "/small", 3);
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(*small, "abc");

  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ + "/zero");
  struct Case {
    std::string path;
    size_t max;
    std::string text;
    bool refused;
  } cases[] = {
      {dir_ + "/small", 2, "read " + dir_ + "/small: larger than 2 bytes", true},
      {dir_ + "/zero", 100, "read " + dir_ + "/zero: not a regular file", true},
      {dir_ + "/fifo", 100, "read " + dir_ + "/fifo: not a regular file", true},
      {dir_, 100, "read " + dir_ + ": Is a directory", false},
      {dir_ + "/none", 100, "open " + dir_ + "/none: No such file or directory", false},
  };
  // A file over the max, a symlink to /dev/zero and a FIFO fail with a Refused error. A directory
  // and a missing file fail with the system's text and are not Refused.
  for (const auto& c : cases) {
    auto got = platform::readRegularFile(c.path, c.max);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.text);
    EXPECT_EQ(got.error().as<platform::Refused>() != nullptr, c.refused) << c.path;
  }
  // The missing file's error also counts as not-exist for isNotExist.
  EXPECT_TRUE(platform::isNotExist(platform::readRegularFile(dir_ + "/none", 1).error()));
}

}  // namespace
