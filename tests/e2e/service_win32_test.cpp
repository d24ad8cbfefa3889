// orv.exe against orv-devserver running natively on loopback (scripts/test-windows
// starts it and passes its address in ORV_E2E_API, seeded with project "p1",
// environment "development" holding SECRET_ONE=one and SECRET_TWO=two, and the
// tokens "tok-rw" and "tok-logout"; its sign-in page approves at once). Every
// run has a user profile with a non-ASCII name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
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
    wintest::writeFile(profile_ + "\\.orv\\token-origin", api_ + "\n" + api_);
    wintest::writeFile(app_ + "\\.orvfile",
                       "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + api_ + "\"\n");
  }

  Ran orv(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& input = "") {
    env.push_back("USERPROFILE=" + profile_);
    return wintest::run(program("orv"), args, wintest::environmentWith(env), app_, 60000, input);
  }

  std::string tokenFile() const { return profile_ + "\\.orv\\token"; }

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

  // A program that cannot be started is named with the cause; one of orv's
  // own flags as the program word adds how run takes its settings.
  Ran missing = orv({"run", "--", "no-such-program"}, env);
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "orv: cannot run \"no-such-program\": not found in PATH\n");
  Ran flag = orv({"run", "--env", "production", "--", "argecho"}, env);
  EXPECT_EQ(flag.status, 1u);
  EXPECT_EQ(flag.err,
            "orv: cannot run \"--env\": not found in PATH\n"
            "orv: run reads no flags: every word after it is the program and its arguments; choose the environment "
            "with ORV_ENV, allow plain HTTP with ORV_ALLOW_INSECURE=1, and see orv help run\n");
}

TEST_F(AgainstTheService, WrongTokenAndLogout) {
  wintest::writeFile(profile_ + "\\.orv\\token", "wrong");
  Ran denied = orv({"secrets", "list", "--allow-insecure"});
  EXPECT_EQ(denied.status, 1u);
  EXPECT_EQ(denied.err, "not authenticated. Run orv login\n");

  // A token of its own: logging out revokes it for every later test.
  wintest::writeFile(profile_ + "\\.orv\\token", "tok-logout");
  Ran out = orv({"logout", "--api-url", api_, "--allow-insecure"});
  EXPECT_EQ(out.status, 0u) << out.err;
  EXPECT_FALSE(wintest::fileExists(profile_ + "\\.orv\\token"));
}

TEST_F(AgainstTheService, StandardInputIsReadAsBytes) {
  // CR LF and Ctrl+Z are data: nothing is translated and nothing ends the
  // input early. One final line feed is dropped, as on every system; the
  // carriage return before it stays.
  Ran set = orv({"secrets", "set", "CRLF_VALUE", "--stdin", "--allow-insecure"}, {},
                "line one\r\nline\x1a two\r\n");
  ASSERT_EQ(set.status, 0u) << set.err;
  Ran get = orv({"secrets", "get", "CRLF_VALUE", "--allow-insecure"});
  ASSERT_EQ(get.status, 0u) << get.err;
  EXPECT_EQ(get.out, "line one\r\nline\x1a two\r\n");

  // The token is trimmed of white space around it; a control character inside
  // it is refused and nothing is stored.
  Ran refused = orv({"login", "--with-token", "--api-url", api_}, {}, " tok\x1a\r\nrw\r\n");
  EXPECT_EQ(refused.status, 1u) << refused.err;
  Ran login = orv({"login", "--with-token", "--api-url", api_}, {}, " tok-rw\r\n");
  ASSERT_EQ(login.status, 0u) << login.err;
  EXPECT_EQ(wintest::readFile(tokenFile()), "tok-rw");
}

// The browser is scripts/test-windows's stand-in, made Wine's browser: it logs
// each address it is given and the status of each request it makes, and
// follows the sign-in page back to the callback (or, for an address under
// /no-token/, calls the callback as another site and then without a token).
class Login : public AgainstTheService {
 protected:
  void SetUp() override {
    AgainstTheService::SetUp();
    if (IsSkipped()) return;
    const char* log = std::getenv("ORV_E2E_BROWSER_LOG");
    if (!log || !*log) GTEST_SKIP() << "ORV_E2E_BROWSER_LOG is not set (scripts/test-windows sets it)";
    log_ = log;
    logStart_ = wintest::readFile(log_).size();
    ::DeleteFileW(platform::win::widen(tokenFile()).c_str());
  }

  // What the browser logged during this test, once it holds `last` (the
  // browser may still be writing after orv has ended).
  std::string browserLog(const std::string& last) const {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      text = wintest::readFile(log_).substr(logStart_);
      if (text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return text;
  }

  // The address orv printed for the browser, from its output.
  static std::string loginAddress(const std::string& out) {
    const std::string head = "Opening browser to log in...\nIf it does not open, visit:\n  ";
    if (out.rfind(head, 0) != 0) return "";
    return out.substr(head.size(), out.find('\n', head.size()) - head.size());
  }

  std::string log_;
  size_t logStart_ = 0;
};

TEST_F(Login, TheBrowserStartedThroughTheCommandInterpreterBringsATokenThatWorks) {
  Ran login = orv({"login", "--api-url", api_});
  ASSERT_EQ(login.status, 0u) << login.out << login.err;
  const std::string address = loginAddress(login.out);
  ASSERT_EQ(address.rfind(api_ + "/api/v1/auth/cli-callback?redirect=http://127.0.0.1:", 0), 0u) << login.out;
  EXPECT_EQ(address.substr(address.size() - 9), "/callback");
  EXPECT_EQ(login.out, "Opening browser to log in...\nIf it does not open, visit:\n  " + address +
                           "\nLogged in successfully.\n");
  EXPECT_EQ(login.err, "");
  // The browser got exactly the printed address, and its request to the
  // Winsock listener was answered.
  EXPECT_EQ(browserLog("status 200\n"), "open " + address + "\nstatus 200\n");

  // A new token from the service, under the profile, bound to the service's origin.
  const std::string token = wintest::readFile(tokenFile());
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token, "tok-rw");
  EXPECT_EQ(wintest::readFile(profile_ + "\\.orv\\token-origin"), api_ + "\n" + api_);
  Ran list = orv({"secrets", "list", "--allow-insecure"});
  EXPECT_EQ(list.status, 0u) << list.err;
  EXPECT_NE(list.out.find("SECRET_ONE"), std::string::npos) << list.out;
}

TEST_F(Login, ACallbackFromAnotherSiteIsRefusedAndOneWithoutTokenEndsTheLogin) {
  Ran login = orv({"login", "--api-url", api_ + "/no-token"});
  EXPECT_EQ(login.status, 1u);
  EXPECT_EQ(login.err.rfind("Error: no token received in callback\n", 0), 0u) << login.err;
  const std::string address = loginAddress(login.out);
  ASSERT_FALSE(address.empty()) << login.out;
  // The other site's request got 403 and the login kept waiting; the one
  // without a token got 400 and ended it.
  EXPECT_EQ(browserLog("status 400\n"), "open " + address + "\nstatus 403\nstatus 400\n");
  EXPECT_FALSE(wintest::fileExists(tokenFile()));
}

}  // namespace
