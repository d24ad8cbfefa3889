// login and logout with the built binary against orv-devserver: a scripted
// browser (curl following the sign-in page's redirect) hands the token over,
// a project command uses it, and logout revokes it on the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace {

const char* kSeed = R"({"projects":[{"id":"prj_1","slug":"shop","envs":[
  {"name":"development","secrets":{"A":"1","B":"2"}},{"name":"production","secrets":{}}]}],"tokens":[]})";

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A browser that follows the address it is given, redirects included.
std::string scriptedBrowser(e2e::Sandbox& box, const std::string& body = "exec curl -s -L -o /dev/null \"$1\"") {
  const std::string path = box.home + "/bin/browser";
  box.write(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return "BROWSER=" + path;
}

TEST(SessionE2E, LoginUseTheTokenLogout) {
  e2e::DevServer server(kSeed, {"--auto-approve"});
  e2e::Sandbox box;
  const std::string browser = scriptedBrowser(box);

  // --allow-insecure and --env change nothing for login; http:// is accepted.
  auto login = box.run({"login", "--api-url", server.url(), "--env", "production"}, {browser});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "");
  const std::string prefix = "Opening browser to log in...\nIf it does not open, visit:\n  " + server.url() +
                             "/api/v1/auth/cli-callback?redirect=http://127.0.0.1:";
  EXPECT_EQ(login.out.rfind(prefix, 0), 0u) << login.out;
  EXPECT_NE(login.out.find("/callback\nLogged in successfully.\n"), std::string::npos) << login.out;

  const std::string token = box.read(box.home + "/.orv/token");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(login.out.find(token), std::string::npos);  // never shown
  bool issued = false;
  const auto state = server.state();
  for (const auto& t : state.at("tokens")) issued = issued || t.at("token").get<std::string>() == token;
  EXPECT_TRUE(issued);

  // A project command with the new token.
  box.bind("prj_1", "development", server.url());
  auto envs = box.run({"envs", "--allow-insecure"});
  ASSERT_EQ(envs.status, 0) << envs.err;
  EXPECT_NE(envs.out.find("development"), std::string::npos) << envs.out;

  auto logout = box.run({"logout", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logged out.\n");
  EXPECT_EQ(logout.err, "");
  EXPECT_FALSE(box.exists(box.home + "/.orv/token"));
  EXPECT_EQ(count(server.log(), "DELETE /api/v1/auth/sessions/current"), 1u) << server.log();

  // The session is gone on the service: the old token gets 401.
  box.saveToken(token, server.url());
  auto stale = box.run({"envs", "--allow-insecure"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "not authenticated. Run orv login\n");

  // Logging out with that token warns, and removes it all the same; a second
  // logout finds nothing and asks nothing.
  auto again = box.run({"logout", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "Warning: could not revoke session on server: not authenticated. Run orv login\n");
  EXPECT_EQ(again.out, "Logged out.\n");
  auto none = box.run({"logout", "--api-url", server.url(), "--allow-insecure"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Logged out.\n");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(count(server.log(), "DELETE /api/v1/auth/sessions/current"), 2u) << server.log();
}

TEST(SessionE2E, ACallbackWithoutATokenFailsTheLogin) {
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;
  // Goes straight to the callback address, without a token.
  const std::string browser = scriptedBrowser(box, "exec curl -s -o /dev/null \"${1#*redirect=}\"");
  auto login = box.run({"login", "--api-url", server.url()}, {browser});
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.err.rfind("Error: no token received in callback\n", 0), 0u) << login.err;
  EXPECT_NE(login.err.find("Usage:"), std::string::npos) << login.err;
  EXPECT_FALSE(box.exists(box.home + "/.orv/token"));
}

TEST(SessionE2E, LogoutAddressChecks) {
  e2e::Sandbox box;
  box.saveBareToken("tok");

  // A plain-HTTP address without permission: refused, token kept.
  auto refused = box.run({"logout", "--api-url", "http://127.0.0.1:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "insecure base URL rejected (use --allow-insecure to override): http://127.0.0.1:1\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(box.exists(box.home + "/.orv/token"));

  // Nobody listening: a warning naming the address as given, and the token goes.
  auto unreachable = box.run({"logout", "--api-url", "http://127.0.0.1:1/", "--allow-insecure"});
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.err, "Warning: could not revoke session on server: cannot connect to Orv API at http://127.0.0.1:1/\n");
  EXPECT_EQ(unreachable.out, "Logged out.\n");
  EXPECT_FALSE(box.exists(box.home + "/.orv/token"));
}

}  // namespace

namespace {

// The browser orv starts inherits none of the login listener's sockets, nor
// any other socket of orv's.
TEST(SessionE2E, TheBrowserInheritsNoSocket) {
  e2e::DevServer server(kSeed, {"--auto-approve"});
  e2e::Sandbox box;
  const std::string browser =
      scriptedBrowser(box, "ls -l /proc/$$/fd >\"$HOME/browser-fds\" 2>&1\nexec curl -s -L -o /dev/null \"$1\"");
  auto login = box.run({"login", "--api-url", server.url()}, {browser});
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string fds = box.read(box.home + "/browser-fds");
  EXPECT_NE(fds.find("/dev/"), std::string::npos) << "no descriptor list to check: " << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

}  // namespace

namespace {

// The states ("S", "Z", ...) of a process's children, from /proc.
std::vector<std::string> childStates(pid_t pid) {
  std::vector<std::string> states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      states.push_back(close == std::string::npos ? "?" : line.substr(close + 2, 1));
    }
  }
  return states;
}

// Where no browser can be started, login says so, points to --with-token,
// leaves no defunct child, and still takes the address opened by hand.
TEST(SessionE2E, ABrowserThatCannotStartIsReportedAndTheAddressStillWorks) {
  e2e::DevServer server(kSeed, {"--auto-approve"});
  struct Case {
    const char* name;
    std::string browserEnv;  // empty: a script that exits with status 3
    std::string cause;
  };
  e2e::Sandbox box;
  const Case cases[] = {
      {"an opener that fails", "", box.home + "/bin/browser exited with status 3"},
      {"no such program", "BROWSER=" + box.home + "/bin/no-such-browser", box.home + "/bin/no-such-browser was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string browser = c.browserEnv.empty() ? scriptedBrowser(box, "exit 3") : c.browserEnv;
    auto login = box.start({"login", "--api-url", server.url()}, {browser});
    login->readLine();
    login->readLine();
    std::string url = login->readLine();
    ASSERT_EQ(url.rfind("  " + server.url(), 0), 0u) << url;
    url = url.substr(2 + server.url().size());

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& state : childStates(login->pid())) EXPECT_NE(state, "Z") << "a defunct child";

    // The address, opened by hand.
    httplib::Client http("127.0.0.1", server.port());
    http.set_follow_location(true);
    auto page = http.Get(url);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    auto end = login->wait("", 10000);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "Logged in successfully.\n");
    EXPECT_EQ(end.err, "Could not open a browser (" + c.cause +
                           "). Open the address above by hand, or log in without a browser: orv login --with-token "
                           "< token.txt\n");
    EXPECT_FALSE(box.read(box.home + "/.orv/token").empty());
  }
}

}  // namespace
