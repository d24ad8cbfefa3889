// orv.exe against orv-devserver running natively on loopback (scripts/test-windows
// starts it and passes its address in ORV_E2E_API, seeded with project "p1",
// environment "development" holding SECRET_ONE=one and SECRET_TWO=two, and the
// token "tok-rw"). Every run has a user profile with a non-ASCII name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/spawn_win32.h"

namespace {

using wintest::program;
using wintest::Ran;

class AgainstTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* api = std::getenv("ORV_E2E_API");
    if (!api || !*api) GTEST_SKIP() << "ORV_E2E_API is not set (scripts/test-windows sets it)";
    api_ = api;
    profile_ = dir_ / "J\xc3\xb6rg";
    app_ = dir_ / "app";
    for (const auto& d : {profile_, profile_ + "\\.orv", app_}) ::CreateDirectoryW(platform::win::widen(d).c_str(), nullptr);
    wintest::writeFile(profile_ + "\\.orv\\token", "tok-rw");
    wintest::writeFile(app_ + "\\.orvfile",
                       "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + api_ + "\"\n");
  }

  Ran orv(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.push_back("USERPROFILE=" + profile_);
    return wintest::run(program("orv"), args, wintest::environmentWith(env), app_);
  }

  wintest::TempDir dir_;
  std::string api_, profile_, app_;
};

TEST_F(AgainstTheService, ListSetPullPushAndEnvs) {
  Ran list = orv({"secrets", "list", "--allow-insecure"});
  ASSERT_EQ(list.status, 0u) << list.err;
  EXPECT_NE(list.out.find("SECRET_ONE"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\r'), std::string::npos);

  Ran set = orv({"secrets", "set", "ADDED=J\xc3\xb6rg", "--allow-insecure"});
  ASSERT_EQ(set.status, 0u) << set.err;

  Ran pull = orv({"secrets", "pull", "--allow-insecure"});
  ASSERT_EQ(pull.status, 0u) << pull.err;
  EXPECT_EQ(pull.out, "Pulled 3 secrets to .env\n");
  const std::string env = wintest::readFile(app_ + "\\.env");
  EXPECT_NE(env.find("ADDED=J\xc3\xb6rg\n"), std::string::npos) << env;
  EXPECT_EQ(env.find('\r'), std::string::npos);

  wintest::writeFile(app_ + "\\.env", "SECRET_ONE=changed\nPUSHED=new\n");
  Ran push = orv({"secrets", "push", "--allow-insecure"});
  ASSERT_EQ(push.status, 0u) << push.err;
  Ran again = orv({"secrets", "pull", "--allow-insecure"});
  ASSERT_EQ(again.status, 0u) << again.err;
  EXPECT_NE(wintest::readFile(app_ + "\\.env").find("PUSHED=new\n"), std::string::npos);

  Ran envs = orv({"envs", "--allow-insecure"});
  ASSERT_EQ(envs.status, 0u) << envs.err;
  EXPECT_NE(envs.out.find("development"), std::string::npos) << envs.out;
}

TEST_F(AgainstTheService, RunGivesTheChildTheSecretsAndEndsWithItsStatus) {
  const std::vector<std::string> env = {"ORV_ALLOW_INSECURE=1", "PATH=" + wintest::programDir(),
                                        "ARGECHO_ENV=secret_two", "Secret_Two=inherited"};
  Ran r = orv({"run", "--", "argecho", "a b", "&calc"}, env);
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out, "[a b]\n[&calc]\nenv:SECRET_TWO=two\n");

  std::vector<std::string> failing = env;
  failing.push_back("ARGECHO_EXIT=300");
  EXPECT_EQ(orv({"run", "--", "argecho"}, failing).status, 300u);

  Ran missing = orv({"run", "--", "no-such-program"}, env);
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.out + missing.err, "");
}

TEST_F(AgainstTheService, WrongTokenAndLogout) {
  wintest::writeFile(profile_ + "\\.orv\\token", "wrong");
  Ran denied = orv({"secrets", "list", "--allow-insecure"});
  EXPECT_EQ(denied.status, 1u);
  EXPECT_EQ(denied.err, "not authenticated. Run orv login\n");

  wintest::writeFile(profile_ + "\\.orv\\token", "tok-rw");
  Ran out = orv({"logout", "--api-url", api_, "--allow-insecure"});
  EXPECT_EQ(out.status, 0u) << out.err;
  EXPECT_FALSE(wintest::fileExists(profile_ + "\\.orv\\token"));
}

}  // namespace
