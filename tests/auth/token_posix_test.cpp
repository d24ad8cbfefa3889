/*
 * Exercises the auth token store on a POSIX system, with a fresh temporary directory as $HOME for
 * each test. The token sits in a file under a dot directory in $HOME, with an optional origin file
 * beside it. Save, Load, Clear, SaveOrigin, LoadOrigin and LoadIssuer are checked for exact bytes,
 * owner-only modes under any umask, error wording, and for a new Save dropping the old origin.
 */
#include "auth/token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class TokenStore : public ::testing::Test {
 protected:
  // Only HOME and PATH are set, so the store sees nothing of the real environment; tests that move
  // HOME call env_.set afterwards.
  void SetUp() override { env_ = platform::Environ({"HOME=" + home_, "PATH=/usr/bin"}); }

  std::string tokenFile() const { return home_ + "/.orv/token"; }
  std::string originFile() const { return home_ + "/.orv/token-origin"; }
  static std::string slurp(const std::string& path) { return support::TempDir::slurp(path); }
  static int mode(const std::string& path) { return platform::permissionBits(path); }

  support::TempDir dir_;
  // Members are built in declaration order, so dir_ exists before home_ reads dir_.root();
  // swapping the two would read an unbuilt TempDir.
  std::string home_ = dir_.root();
  platform::Environ env_;
};

// Restores the process umask when the test ends.
struct Umask {
  // umask returns the previous mask, and the destructor puts it back so later tests do not run
  // under a changed mask.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST_F(TokenStore, PathIsUnderHome) {
  EXPECT_EQ(*auth::tokenPath(env_), home_ + "/.orv/token");
}

TEST_F(TokenStore, SaveCreatesOwnerOnlyDirectoryAndFileWhateverTheUmask) {
  // 000 removes no bits and 0277 removes even the owner's write bit, so the 0700 and 0600 checked
  // below must come from Save itself, not from the mask.
  for (mode_t mask : {mode_t(077), mode_t(000), mode_t(0277)}) {
    SCOPED_TRACE(mask);
    fs::remove_all(home_ + "/.orv");
    {
      Umask u(mask);
      ASSERT_TRUE(auth::Save(env_, "abc"));
    }
    EXPECT_EQ(mode(home_ + "/.orv"), 0700);
    EXPECT_EQ(mode(tokenFile()), 0600);
    EXPECT_EQ(slurp(tokenFile()), "abc");
    // The size check shows that no newline or padding is added to the three bytes.
    EXPECT_EQ(fs::file_size(tokenFile()), 3u);
  }
}

TEST_F(TokenStore, SaveCreatesMissingParentsOwnerOnly) {
  env_.set("HOME", home_ + "/a/b");
  // With umask 000, every directory Save creates must come out 0700, not only the last one.
  Umask u(000);
  ASSERT_TRUE(auth::Save(env_, "t"));
  EXPECT_EQ(mode(home_ + "/a"), 0700);
  EXPECT_EQ(mode(home_ + "/a/b/.orv"), 0700);
  EXPECT_EQ(slurp(home_ + "/a/b/.orv/token"), "t");
}

TEST_F(TokenStore, ShorterTokenReplacesLongerEntirely) {
  // A shorter token must truncate the file, or the old token's tail would remain after "short".
  ASSERT_TRUE(auth::Save(env_, "a-much-longer-token-value"));
  ASSERT_TRUE(auth::Save(env_, "short"));
  EXPECT_EQ(slurp(tokenFile()), "short");
  EXPECT_EQ(*auth::Load(env_), "short");
}

TEST_F(TokenStore, LoadReturnsBytesUnchanged) {
  // An empty token, trailing newlines, carriage returns and an embedded NUL all round-trip byte
  // for byte, so nothing is trimmed or stopped at NUL.
  const std::string cases[] = {"", "tok\n", "  spaced\r\n\n", std::string("nul\0inside", 10)};
  for (const auto& token : cases) {
    ASSERT_TRUE(auth::Save(env_, token));
    EXPECT_EQ(slurp(tokenFile()), token);
    auto loaded = auth::Load(env_);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, token);
  }
}

TEST_F(TokenStore, LoadWithoutFileOrDirectoryIsNotAuthenticated) {
  auto noDir = auth::Load(env_);
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().text(), "not authenticated. Run orv login");

  fs::create_directory(home_ + "/.orv");
  auto noFile = auth::Load(env_);
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().text(), "not authenticated. Run orv login");
}

TEST_F(TokenStore, OtherReadFailuresAreReturnedUnchanged) {
  // A directory at the token path is a read failure other than absence, so Load must pass its own
  // message on, naming the path.
  fs::create_directories(tokenFile());  // the path is a directory
  auto loaded = auth::Load(env_);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text(), "not authenticated. Run orv login");
  EXPECT_NE(loaded.error().text().find(tokenFile()), std::string::npos) << loaded.error().text();
}

TEST_F(TokenStore, SaveFailsWhenAFileStandsWhereTheDirectoryGoes) {
  std::ofstream(home_ + "/.orv") << "x";
  auto st = auth::Save(env_, "t");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(".orv"), std::string::npos) << st.error().text();
}

TEST_F(TokenStore, ClearRemovesFileKeepsDirectoryAndIsRepeatable) {
  // Clear with nothing saved still succeeds, and it removes the origin file along with the token.
  ASSERT_TRUE(auth::Clear(env_));  // nothing there yet
  ASSERT_TRUE(auth::Save(env_, "t"));
  ASSERT_TRUE(auth::SaveOrigin(env_, "https://api.orv.dev:443"));
  ASSERT_TRUE(auth::Clear(env_));
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_FALSE(fs::exists(originFile()));
  EXPECT_TRUE(fs::is_directory(home_ + "/.orv"));
  EXPECT_TRUE(auth::Clear(env_));
}

TEST(TokenStoreHome, EveryOperationNeedsHome) {
  // An unset HOME and an empty HOME are treated alike.
  for (const auto& env : {platform::Environ({"PATH=/bin"}), platform::Environ({"HOME="})}) {
    EXPECT_EQ(auth::tokenPath(env).error().text(), "$HOME is not defined");
    EXPECT_EQ(auth::Save(env, "t").error().text(), "$HOME is not defined");
    EXPECT_EQ(auth::Load(env).error().text(), "$HOME is not defined");
    EXPECT_EQ(auth::Clear(env).error().text(), "$HOME is not defined");
    // SaveOrigin and LoadOrigin are checked only for failure, not for wording.
    EXPECT_FALSE(auth::SaveOrigin(env, "https://a:443"));
    EXPECT_FALSE(auth::LoadOrigin(env));
  }
}

TEST_F(TokenStore, OriginIsKeptBesideTheTokenOwnerOnly) {
  Umask u(000);
  ASSERT_TRUE(auth::Save(env_, "tok"));
  EXPECT_FALSE(auth::LoadOrigin(env_));
  ASSERT_TRUE(auth::SaveOrigin(env_, "https://api.orv.dev:443"));
  EXPECT_EQ(auth::LoadOrigin(env_), "https://api.orv.dev:443");
  EXPECT_EQ(mode(originFile()), 0600);
  EXPECT_EQ(slurp(tokenFile()), "tok");  // the token file holds the token alone
}

TEST_F(TokenStore, SavingANewTokenDropsTheOldOrigin) {
  ASSERT_TRUE(auth::Save(env_, "first"));
  ASSERT_TRUE(auth::SaveOrigin(env_, "https://one.example:443"));
  ASSERT_TRUE(auth::Save(env_, "second"));
  // A later Save without an issuer deletes the origin an earlier SaveOrigin wrote, so the new
  // token inherits none.
  EXPECT_FALSE(auth::LoadOrigin(env_));
}

TEST_F(TokenStore, ALoginsIssuerIsKeptBesideItsToken) {
  struct Case {
    std::string apiURL, origin;
  } cases[] = {
      {"HTTPS://API.orv.dev/", "https://api.orv.dev:443"},
      {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080"},
      // No usable origin: recorded printable, on one line; it matches nothing.
      {"https://user@h\nx", "https://user@h\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(auth::Save(env_, "tok", auth::issuerOf(c.apiURL)));
    EXPECT_EQ(slurp(tokenFile()), "tok");
    // The origin file holds the origin, a newline, then the API URL as given, with no final
    // newline; the newline in the third URL appears on the origin line as U+FFFD.
    EXPECT_EQ(slurp(originFile()), c.origin + "\n" + c.apiURL);
    auto issuer = auth::LoadIssuer(env_);
    ASSERT_TRUE(issuer);
    EXPECT_EQ(issuer->origin, c.origin);
    EXPECT_EQ(issuer->apiURL, c.apiURL);
    EXPECT_EQ(mode(originFile()), 0600);
  }
  // Saved without an issuer, the token has none on record.
  ASSERT_TRUE(auth::Save(env_, "bare"));
  // Saving without an issuer leaves no origin file, so LoadIssuer finds nothing.
  EXPECT_FALSE(auth::LoadIssuer(env_));
  EXPECT_FALSE(fs::exists(originFile()));
}

TEST_F(TokenStore, HandEditedOriginIsReadInCanonicalForm) {
  ASSERT_TRUE(auth::Save(env_, "tok"));
  // A hand-written origin with upper case and no port is canonicalised on load to lower case with
  // :443.
  std::ofstream(originFile()) << "HTTPS://API.orv.dev";
  EXPECT_EQ(auth::LoadOrigin(env_), "https://api.orv.dev:443");
  // An empty origin file counts as no origin.
  std::ofstream(originFile(), std::ios::trunc) << "";
  EXPECT_FALSE(auth::LoadOrigin(env_));
}

}  // namespace
