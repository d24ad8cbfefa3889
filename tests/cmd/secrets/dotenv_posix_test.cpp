/*
 * Checks parseDotenv against real files on a POSIX file system. Each test writes into a fresh
 * temporary directory owned by the fixture, then reads the file back by its full path while
 * passing ".env" as the name errors should show. Together the tests cover a large CRLF file,
 * refusal of a FIFO, of links to devices and of an oversized file, following a link to a regular
 * file, and the open and read failures for a missing path and a directory.
 */
#include "cmd/secrets/dotenv.h"

#include "cmd/secrets/dotenv_model.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

using cmd::secrets::parseDotenv;
using Secrets = api::Secrets;

// write() stores text as .env in the temporary directory and returns its full path. dir_ is read
// from tmp_ during construction, which works because tmp_ is declared first and so is built first.
class DotenvFile : public testing::Test {
 protected:
  std::string write(const std::string& text) {
    tmp_.write(".env", text);
    return tmp_.path(".env");
  }
  support::TempDir tmp_;
  std::string dir_ = tmp_.root();
};

TEST_F(DotenvFile, ReadsALargeFile) {
  std::string text;
  Secrets want;
  for (int i = 0; i < 20000; ++i) {
    std::string k = "KEY_" + std::to_string(i);
    // The repeat count runs from 0 to 96 and the index is then appended. For example, i=100 gives
    // 3 v's followed by "100", so value lengths vary across the file.
    std::string v = std::string(static_cast<size_t>(i % 97), 'v') + std::to_string(i);
    text += k + "=\"" + v + "\"\r\n";
    want[k] = v;
  }
  auto got = parseDotenv(write(text), ".env");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->toSecrets(), want);
}

// Only a regular file is read: a pipe without a writer, a link to a device
// that never ends and a file too large for any real .env are refused at once,
// naming the file.
TEST_F(DotenvFile, RefusesWhatIsNotAnOrdinaryFile) {
  const std::string path = dir_ + "/.env";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = parseDotenv(path, ".env");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "read .env: not a regular file");
  std::filesystem::remove(path);

  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    ASSERT_EQ(::symlink(device, path.c_str()), 0);
    auto got = parseDotenv(path, ".env");
    ASSERT_FALSE(got) << device;
    EXPECT_EQ(got.error().text(), "read .env: not a regular file");
    std::filesystem::remove(path);
  }

  // A link to a regular file is followed.
  tmp_.write("real", "A=1\n");
  ASSERT_EQ(::symlink((dir_ + "/real").c_str(), path.c_str()), 0);
  EXPECT_EQ(parseDotenv(path, ".env")->toSecrets(), (Secrets{{"A", "1"}}));
  std::filesystem::remove(path);

  // resize_file grows the empty .env with zero bytes to one byte past kMaxDotenvFile. It is
  // refused on size alone, and the message states the limit as 16777216.
  std::filesystem::resize_file(write(""), cmd::secrets::kMaxDotenvFile + 1);
  auto large = parseDotenv(path, ".env");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "read .env: larger than 16777216 bytes");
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
