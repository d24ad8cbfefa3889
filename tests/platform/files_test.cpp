/*
 * Tests platform::TempFile inside a fresh mkdtemp directory made for each test. A temp file is
 * created owner-only with a numbered name, then written, synced, closed and committed by renaming
 * it over a target. If it is destroyed before commit, or the commit fails, the temp file is
 * removed and the target is left as it was. Creation errors name the temp file by its short "./"
 * form rather than by the full directory path.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class TempFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so the template must be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/orv-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Write permission is given back first, because CreationRefusedByDirectoryPermissions leaves
    // the directory read-and-search only, and remove_all could not delete its entries otherwise.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  // Counts only the directory's own entries, not recursively; the tests use it to show that no
  // temp file was left behind.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  std::string read(const std::string& name) const {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(TempFileTest, CommitReplacesTargetWithOwnerOnlyFile) {
  std::ofstream(dir_ + "/.env") << "old";
  auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10);
  ASSERT_TRUE(tmp) << tmp.error().text();
  EXPECT_EQ(tmp->shownAs().rfind("./.env.tmp", 0), 0u);
  // "./.env.tmp" is 10 characters long, so this takes the suffix after the prefix; it must be a
  // decimal number with no leading zero.
  std::string digits = tmp->shownAs().substr(10);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(digits == "0" || digits[0] != '0');

  struct stat st {};
  ASSERT_EQ(::stat(tmp->path().c_str(), &st), 0);
  // Masking to the permission bits leaves 0600, meaning only the owner can read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The 10-byte string holds CR LF and an embedded NUL, so write must go by length and not stop at
  // the first NUL.
  ASSERT_TRUE(tmp->write(std::string("A=1\r\nB=\0x\n", 10)));
  ASSERT_TRUE(tmp->sync());
  ASSERT_TRUE(tmp->close());
  ASSERT_TRUE(tmp->commitAs(".env"));
  tmp->discard();  // nothing left to remove once committed
  EXPECT_EQ(read(".env"), std::string("A=1\r\nB=\0x\n", 10));
  // Only .env remains, because the rename consumed the temp name.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempFileTest, DestructionRemovesUncommittedFile) {
  {
    auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->write("partial"));
    EXPECT_EQ(entries(), 1u);
  }
  // Leaving the scope destroys the uncommitted TempFile, and that removes its file.
  EXPECT_EQ(entries(), 0u);
}

TEST_F(TempFileTest, FailedRenameLeavesTargetAndRemovesTemp) {
  // The target is a non-empty directory, so renaming a file onto it fails.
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
  // The single entry is the .env directory itself: the temp file was removed even though the
  // commit failed.
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::exists(dir_ + "/.env/keep"));
}

TEST_F(TempFileTest, CreationFailureNamesTheTempPath) {
  // The parent directory does not exist, so opening the temp file fails.
  auto gone = platform::TempFile::create(dir_ + "/missing", ".env.tmp", 10000);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text().rfind("open ./.env.tmp", 0), 0u) << gone.error().text();
  EXPECT_NE(gone.error().text().find(": No such file or directory"), std::string::npos) << gone.error().text();
}

TEST_F(TempFileTest, CreationRefusedByDirectoryPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  // The directory can be listed and entered but not written, so no file can be created in it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto tmp = platform::TempFile::create(dir_, ".env.tmp", 10000);
  ASSERT_FALSE(tmp);
  EXPECT_EQ(tmp.error().text().rfind("open ./.env.tmp", 0), 0u) << tmp.error().text();
  EXPECT_NE(tmp.error().text().find(": Permission denied"), std::string::npos) << tmp.error().text();
}

}  // namespace
