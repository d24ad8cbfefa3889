// Which token goes where, with the built binary against orv-devserver: the
// record of the token's origin, ORV_TOKEN, init and logout, a project file
// of another user, and what run hands its child.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

// Seed for orv-devserver: one project prj_1 (slug shop) whose development env holds the secret
// A=1, and two tokens, tok-a and tok-b. The tests below rely on these ids, that secret and those
// tokens.
const char* kSeed = R"({"projects":[{"id":"prj_1","slug":"shop","envs":[
  {"name":"development","secrets":{"A":"1"}}]}],"tokens":[{"token":"tok-a"},{"token":"tok-b"}]})";

// Counts every occurrence of needle in hay, overlapping ones included, because each search
// restarts one character past the last hit; for example "aaa" holds "aa" twice. The tests run it
// over server logs to show that a request, a token or a secret never reached a server.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Path of the record of the stored token's origin, kept in the sandbox home's .orv directory
// beside the token file.
std::string originFile(const e2e::Sandbox& box) { return box.home + "/.orv/token-origin"; }

// A directory, and then a 100 KiB file, stands where the origin record belongs. Each one must make
// push, logout and list fail instead of picking an address, and ORV_API_URL alone must then be
// enough to go on.
TEST(TokenBindingE2E, AnUnreadableRecordOfTheOriginIsARefusal) {
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;
  box.saveBareToken("tok-a");
  box.bind("prj_1", "development", server.url());
  const std::string want =
      "cannot read which service your token belongs to (read " + originFile(box) +
      ": is a directory); record it with orv login --with-token --api-url ADDRESS, or set ORV_API_URL\n";

  // Reading the record now fails with "is a directory". Only the start of the message and its
  // advice are checked.
  std::filesystem::create_directory(originFile(box));  // a directory where the file belongs
  box.write(".env", "DB_PASSWORD=hunter2\n");
  auto push = box.run({"secrets", "push", "--allow-insecure"});
  EXPECT_EQ(push.status, 1);
  EXPECT_EQ(push.err.rfind("cannot read which service your token belongs to (", 0), 0u) << push.err;
  EXPECT_NE(push.err.find("orv login --with-token --api-url ADDRESS, or set ORV_API_URL"), std::string::npos);
  // logout also fails with status 1 and must keep the stored token, because it cannot tell where
  // the token should be revoked.
  auto logout = box.run({"logout", "--allow-insecure"});
  EXPECT_EQ(logout.status, 1) << logout.out;
  EXPECT_TRUE(box.exists(box.home + "/.orv/token"));  // kept

  std::filesystem::remove(originFile(box));
  // 100 KiB of 'x' with mode 0600, so the size is the only thing wrong with the record.
  e2e::writeFile(originFile(box), std::string(100 * 1024, 'x'), 0600);  // oversized
  auto big = box.run({"secrets", "list", "--allow-insecure"});
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("larger than"), std::string::npos) << big.err;
  // Neither failed run sent an /api/v1/ request, so the token never left the machine.
  EXPECT_EQ(count(server.log(), "/api/v1/"), 0u) << server.log();  // nothing was sent

  // ORV_API_URL names the service: the token goes there and nowhere else.
  auto named = box.run({"secrets", "list", "--allow-insecure"}, {"ORV_API_URL=" + server.url()});
  // The oversized record is still in place, so status 0 shows that ORV_API_URL alone decides where
  // the token goes.
  EXPECT_EQ(named.status, 0) << named.err;
}

// A hand-written token (as CI images write it) with no record of its origin
// goes where ORV_TOKEN would: ORV_API_URL's service, else the default address.
TEST(TokenBindingE2E, ATokenWithNoRecordOfItsOriginStaysAtHome) {
  // foreign is the server that the project file names, while the token has no record tying it to
  // that server.
  e2e::DevServer foreign(kSeed);
  e2e::Sandbox box;
  // Stores the token alone with no origin record, unlike saveToken, which also takes an address.
  box.saveBareToken("tok-a");
  box.bind("prj_1", "development", foreign.url());
  box.write(".env", "DB_PASSWORD=hunter2\n");
  const std::string want = "the project file names " + foreign.url() +
                           " as its apiURL, but your token has no readable record of its service and goes only to "
                           "https://api.orv.dev; record the right one with orv login --with-token --api-url "
                           "ADDRESS, or set ORV_API_URL\n";
  // Every command that would send the token (push, set, list and run) must fail with status 1 and
  // this exact message.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"secrets", "push", "--allow-insecure"},
           {"secrets", "set", "DB_PASSWORD=hunter2", "--allow-insecure"},
           {"secrets", "list", "--allow-insecure"},
           {"run", "--", "true"}}) {
    // ORV_ALLOW_INSECURE=1 lets the plain-http dev server pass the insecure check for every
    // command, run included, so the only refusal left is the origin one.
    auto r = box.run(args, {"ORV_ALLOW_INSECURE=1"});
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, want) << args[1];
  }
  const std::string log = foreign.log();
  // foreign received no API path, no token and no secret value from .env.
  EXPECT_EQ(count(log, "/api/v1/"), 0u) << log;  // no token, no secrets
  EXPECT_EQ(count(log, "tok-a"), 0u) << log;
  EXPECT_EQ(count(log, "hunter2"), 0u) << log;

  // ORV_API_URL names the service the token belongs to; the project file
  // naming another one is still refused.
  e2e::DevServer home(kSeed);
  // ORV_API_URL binds the token to home, but the project file still names foreign, so the message
  // now says the token goes only to home's address.
  auto elsewhere = box.run({"secrets", "list", "--allow-insecure"}, {"ORV_API_URL=" + home.url()});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("goes only to " + home.url() + ";"), std::string::npos) << elsewhere.err;
  // Once the project file is rebound to home, both addresses agree and the listing prints the
  // secret name A, indented by two spaces.
  box.bind("prj_1", "development", home.url());
  auto named = box.run({"secrets", "list", "--allow-insecure"}, {"ORV_API_URL=" + home.url()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("  A\n"), std::string::npos) << named.out;
  // Even after the successful listing, foreign has still seen no API request.
  EXPECT_EQ(count(foreign.log(), "/api/v1/"), 0u) << foreign.log();
}

// Logins for two services at once, many times over: afterwards the stored
// token and the record of its origin always belong to the same login.
TEST(TokenBindingE2E, LoginsAtOnceKeepEachTokenWithItsOrigin) {
  e2e::Sandbox box;
  const std::map<std::string, std::string> originOf = {
      {"tok-one", "https://one.example:443\nhttps://one.example"},
      {"tok-two", "https://two.example:8443\nhttps://two.example:8443/api"},
  };
  // Four concurrent logins per round alternate between these two, so each pair races against the
  // other pair.
  const std::pair<std::string, std::string> logins[] = {{"tok-one", "https://one.example"},
                                                        {"tok-two", "https://two.example:8443/api"}};
  int mismatched = 0;
  // Runs 60 rounds. A round counts as mismatched when the stored token sits beside the origin
  // record of the other login.
  for (int round = 0; round < 60; ++round) {
    std::vector<std::unique_ptr<e2e::Process>> running;
    for (int i = 0; i < 4; ++i) {
      const auto& [token, url] = logins[i % 2];
      e2e::Process::Options o;
      o.program = "/bin/sh";
      // sh -c pipes the token into the binary's stdin: $0 is the orv binary, $1 the token and $2
      // the address. exec replaces the shell, so the exit status is the binary's own.
      o.args = {"-c", "printf %s \"$1\" | exec \"$0\" login --with-token --api-url \"$2\"", e2e::orvBinary(), token,
                url};
      // Every process gets the same sandbox environment, so all four write to the same home.
      o.env = box.environment({});
      o.cwd = box.work;
      running.push_back(std::make_unique<e2e::Process>(o));
    }
    for (auto& p : running) {
      auto r = p->wait();
      // Every login must succeed; ASSERT stops the test at the first one that does not.
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string token = box.read(box.home + "/.orv/token");
    // Whichever login finished last, the file must hold exactly one of the two known tokens, and
    // the origin record must be the one for that token.
    ASSERT_EQ(originOf.count(token), 1u) << token;
    if (box.read(originFile(box)) != originOf.at(token)) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0) << "rounds that left a token beside another login's origin";
}

TEST(TokenBindingE2E, AProjectFileOfAnotherUserIsRefused) {
  // Giving a file to another uid with chown needs root, so without root the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;
  box.saveToken("tok-a", server.url());
  box.bind("prj_1", "development", server.url());
  // Hands the project file to uid 54321, which is neither the test user nor root.
  ASSERT_EQ(::chown(box.path(".orvfile").c_str(), 54321, 54321), 0);
  std::filesystem::create_directories(box.path("sub"));
  // The command runs from sub, yet the error names the .orvfile in the parent directory. The file
  // is found above the working directory and still refused.
  auto r = box.run({"secrets", "list", "--allow-insecure"}, {}, "", "sub");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot use " + box.path(".orvfile") +
                       ": it belongs to uid 54321, neither you nor root; remove it, or take it over with chown\n");
  // The refusal comes before any request is made.
  EXPECT_EQ(count(server.log(), "/api/v1/"), 0u) << server.log();
}

TEST(TokenBindingE2E, LogoutRevokesWhereTheTokenWasIssued) {
  // issuer is the server named in the origin record; other is the server named by ORV_API_URL,
  // which logout must ignore.
  e2e::DevServer issuer(kSeed), other(kSeed);
  e2e::Sandbox box;
  // The current record (origin and address), then the older one (origin alone).
  for (const std::string& record : {issuer.url() + "\n" + issuer.url(), issuer.url()}) {
    box.saveBareToken("tok-a");
    e2e::writeFile(originFile(box), record, 0600);
    // ORV_API_URL points at other, but the revocation must go to the recorded issuer.
    auto r = box.run({"logout", "--allow-insecure"}, {"ORV_API_URL=" + other.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logged out.\n");
    EXPECT_FALSE(box.exists(box.home + "/.orv/token"));
  }
  // issuer received one DELETE for each record form, and other received nothing.
  EXPECT_EQ(count(issuer.log(), "DELETE /api/v1/auth/sessions/current"), 2u) << issuer.log();
  EXPECT_EQ(count(other.log(), "/api/v1/"), 0u) << other.log();

  // init with the older record also talks to that origin.
  box.saveBareToken("tok-b");
  // The record is a single line, and init gets no ORV_API_URL, yet it must list projects at the
  // recorded issuer.
  e2e::writeFile(originFile(box), issuer.url(), 0600);
  auto init = box.run({"init", "--allow-insecure", "--project", "prj_1", "--default-env", "development"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_NE(count(issuer.log(), "GET /api/v1/projects"), 0u) << issuer.log();
  EXPECT_EQ(count(other.log(), "/api/v1/"), 0u) << other.log();
}

TEST(TokenBindingE2E, OrvTokenIsNotTheStoredLogin) {
  e2e::DevServer stored(kSeed);
  e2e::Sandbox box;
  box.saveBareToken("tok-a");
  // A full two-line record naming stored, so the stored login is complete.
  e2e::writeFile(originFile(box), stored.url() + "\n" + stored.url(), 0600);

  // logout leaves the stored login alone.
  auto logout = box.run({"logout", "--allow-insecure"}, {"ORV_TOKEN=ci-token"});
  // logout refuses with status 1, writes nothing to stdout and names ORV_TOKEN in its error. The
  // stored token still holds tok-a.
  EXPECT_EQ(logout.status, 1);
  EXPECT_EQ(logout.out, "");
  EXPECT_NE(logout.err.find("ORV_TOKEN is set"), std::string::npos) << logout.err;
  EXPECT_EQ(box.read(box.home + "/.orv/token"), "tok-a");

  // init sends ORV_TOKEN to the default address, not to the stored login's.
  auto init = box.run({"init", "--project", "prj_1"}, {"ORV_TOKEN=ci-token"});
  // Only stored's log is checked here: ci-token never went to the stored login's server.
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(count(stored.log(), "/api/v1/"), 0u) << stored.log();

  // A refused ORV_TOKEN is named; one that cannot be a header value is
  // described, never shown.
  box.bind("prj_1", "development", stored.url());
  // ORV_API_URL ties the token to stored. not-issued is not one of the seeded tokens, so the
  // server refuses it.
  const std::vector<std::string> ci = {"ORV_API_URL=" + stored.url(), "ORV_TOKEN=not-issued"};
  auto refused = box.run({"secrets", "list", "--allow-insecure"}, ci);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "not authenticated: the service refused the token from ORV_TOKEN\n");
  // A token containing a line feed is rejected before anything is sent. The exact expected message
  // does not contain the value, so "secret-tail" never appears.
  auto broken = box.run({"secrets", "list", "--allow-insecure"},
                        {"ORV_API_URL=" + stored.url(), "ORV_TOKEN=tok-a\nsecret-tail"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err,
            "ORV_TOKEN holds a line end or another character that an HTTP header cannot carry; set it to the token "
            "alone\n");

  // login stores the new login and says that ORV_TOKEN wins meanwhile.
  auto login = box.run({"login", "--with-token", "--api-url", stored.url()}, {"ORV_TOKEN=ci-token"}, "tok-new\n");
  // The new token is read from stdin without its trailing line end. The note goes to stderr, and
  // the exit status is still 0.
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "Note: ORV_TOKEN is set and takes precedence over this login until it is unset.\n");
  EXPECT_EQ(box.read(box.home + "/.orv/token"), "tok-new");
}

TEST(TokenBindingE2E, RunKeepsOrvTokenFromTheChild) {
  e2e::DevServer server(kSeed);
  e2e::Sandbox box;
  box.bind("prj_1", "development", server.url());
  // The child prints the secret A and ORV_TOKEN; ${ORV_TOKEN-unset} gives "unset" when the
  // variable is absent. The output A=1 token=unset shows that run passed the secrets but left
  // ORV_TOKEN out of the child's environment.
  auto r = box.run({"run", "--", "sh", "-c", "echo \"A=$A token=${ORV_TOKEN-unset}\""},
                   {"ORV_API_URL=" + server.url(), "ORV_TOKEN=tok-a", "ORV_ALLOW_INSECURE=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A=1 token=unset\n");
}

TEST(TokenBindingE2E, LoginWithTokenRefusesControlCharacters) {
  e2e::Sandbox box;
  // Three inputs: an escape sequence, an embedded line feed and a NUL. The NUL case gives the
  // length 5 because a C string would end at the NUL and lose the x.
  for (const std::string& input : {std::string("tok\x1b[2Jx"), std::string("tok\nsecond"), std::string("tok\0x", 5)}) {
    // No server listens on loopback port 9; the refusal depends on the token alone.
    auto r = box.run({"login", "--with-token", "--api-url", "http://127.0.0.1:9"}, {}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the token holds a line feed, NUL, escape or another control character; nothing was stored"),
              std::string::npos)
        << r.err;
    // No token file is left behind for any of the three inputs.
    EXPECT_FALSE(box.exists(box.home + "/.orv/token"));
  }
}

}  // namespace
