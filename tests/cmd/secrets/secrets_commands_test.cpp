/*
 * Tests the secrets list, set, pull and push commands in-process, from a working directory bound
 * to a project with a stored token, against a canned service. Each test registers a reply for an
 * exact method and URL, runs a command factory through run(), then checks stdout, stderr, the
 * recorded requests and the files left in the working directory. Returned errors are read with
 * errorText and fatal endings with fatalText. Calling noToken() or noProject() partway through a
 * test reaches the earlier failures, and the order in which those messages win shows the order of
 * the command's checks.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using cmd::secrets::newListCmd;
using cmd::secrets::newPullCmd;
using cmd::secrets::newPushCmd;
using cmd::secrets::newSetCmd;

// The separator line printed under every listing heading; expected output is built from it so
// comparisons stay byte-exact.
const std::string kRule =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500";

// Secrets collection URL for project p1; tests append ?env=, /KEY or /export to build each
// expected request.
const std::string kSecrets = "https://api.test/api/v1/projects/p1/secrets";

// A bound directory with a stored token.
class SecretsCommand : public support::CommandTest {
 protected:
  // Every test starts with a project file pointing at the test service and a saved token, so
  // commands get as far as the network unless a test removes one of them.
  void SetUp() override {
    projectFile("https://api.test");
    saveToken("tok");
  }
};

// ---- list --------------------------------------------------------------------------

using ListCommand = SecretsCommand;

// The positional "ignored" shows that list takes no arguments into account; with no --env flag the
// query uses dev, and keys print in the order the service sent them (B before A), not sorted.
TEST_F(ListCommand, PlainListingInServiceOrder) {
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":[{"key":"B","env":"dev"},{"key":"A","env":"dev"}]})");
  auto o = run(newListCmd, {"ignored"});
  ASSERT_TRUE(succeeded(o)) << fatalText(o);
  EXPECT_EQ(out_.str(), "Secrets in dev (2)\n" + kRule + "\n  B\n  A\n");
  ASSERT_EQ(service_->requests.size(), 1u);
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets?env=dev");
  EXPECT_EQ(err_.str(), "");
}

// With CLICOLOR_FORCE=1 the heading, the rule and each key row are each wrapped in their own SGR
// sequence and closed with a reset; the --env value also goes into the query.
TEST_F(ListCommand, StyledWhenColourIsForced) {
  ctx_.env.set("CLICOLOR_FORCE", "1");
  service_->reply("GET", kSecrets + "?env=staging", 200, R"({"secrets":[{"key":"K","env":"staging"}]})");
  ASSERT_TRUE(succeeded(run(newListCmd, {}, {{"env", "staging"}})));
  EXPECT_EQ(out_.str(), "\x1b[1;94mSecrets in staging (1)\x1b[0m\n\x1b[90m" + kRule + "\x1b[0m\n\x1b[37m  K\x1b[0m\n");
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets?env=staging");
}

// An empty --env value falls back to dev just as no flag does; zero secrets still prints the
// heading with (0) and the rule.
TEST_F(ListCommand, EmptyEnvironmentAndEmptyOverride) {
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":[]})");
  ASSERT_TRUE(succeeded(run(newListCmd, {}, {{"env", ""}})));
  EXPECT_EQ(out_.str(), "Secrets in dev (0)\n" + kRule + "\n");
}

// A 401 reply maps to the lowercase "not authenticated" fatal, while a missing token gives the
// capitalised message. The third run has neither token nor project and still reports the project,
// so the project check runs first. Only the first run reached the service, and nothing ever
// reached stdout.
TEST_F(ListCommand, FailuresAreFatalWithNothingOnStdout) {
  service_->reply("GET", kSecrets + "?env=dev", 401, R"({"error":"unauthorized","message":"no"})");
  EXPECT_EQ(fatalText(run(newListCmd, {})), "not authenticated. Run orv login");
  noToken();
  EXPECT_EQ(fatalText(run(newListCmd, {})), "Not authenticated. Run orv login.");
  noProject();
  EXPECT_EQ(fatalText(run(newListCmd, {})), "No .orvfile found. Run orv init.");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(service_->requests.size(), 1u);
}

// ---- set ---------------------------------------------------------------------------

using SetCommand = SecretsCommand;

// The argument splits at its first '=' with no trimming: "A=b=c" gives key A and value "b=c". The
// key is percent-encoded into the URL path (space as %20, '/' as %2F, '?' as %3F), while the value
// travels unchanged in the JSON body together with env.
TEST_F(SetCommand, SplitsAtTheFirstEqualsSignWithoutTrimming) {
  struct Case {
    std::string arg, key, value, path;
  } cases[] = {
      {"A=b=c", "A", "b=c", "A"},
      {"A=", "A", "", "A"},
      {" A = b", " A ", " b", "%20A%20"},
      {"k/y?=v&w", "k/y?", "v&w", "k%2Fy%3F"},
  };
  for (const auto& c : cases) {
    // Reset the recorded requests and stdout so each case checks only its own request and
    // confirmation.
    service_->requests.clear();
    out_.str("");
    service_->reply("PUT", kSecrets + "/" + c.path, 204, "");
    auto o = run(newSetCmd, {c.arg});
    ASSERT_TRUE(succeeded(o)) << c.arg << ": " << fatalText(o);
    ASSERT_EQ(service_->requests.size(), 1u);
    EXPECT_EQ(service_->requests[0].method, "PUT");
    auto body = nlohmann::json::parse(service_->requests[0].body.value());
    EXPECT_EQ(body, (nlohmann::json{{"env", "dev"}, {"value", c.value}})) << c.arg;
    EXPECT_EQ(out_.str(), "Set " + c.key + " in dev.\n");
  }
}

// Project and token are removed first, so these cases pass only if the KEY=value check runs before
// either is looked for. An empty key ("=b", "=") fails like a missing '=' ("A", ""), even though
// an empty value ("A=") is accepted. No transport is even constructed.
TEST_F(SetCommand, MalformedArgumentFailsBeforeAnyFileOrService) {
  noProject();
  noToken();
  for (const char* arg : {"=b", "A", "", "="}) {
    EXPECT_EQ(errorText(run(newSetCmd, {arg})), "argument must be in KEY=value format") << arg;
  }
  EXPECT_TRUE(service_->requests.empty());
  EXPECT_EQ(service_->transportsMade, 0);
}

// A 200 reply is accepted as well as 204, and the confirmation names the --env value. A 403 reply
// becomes the fatal "permission denied".
TEST_F(SetCommand, ConfirmationNamesTheEnvironmentUsed) {
  service_->reply("PUT", kSecrets + "/A", 200, "");
  ASSERT_TRUE(succeeded(run(newSetCmd, {"A=1"}, {{"env", "prod"}})));
  EXPECT_EQ(out_.str(), "Set A in prod.\n");
  service_->reply("PUT", kSecrets + "/A", 403, R"({"error":"forbidden","message":"x"})");
  EXPECT_EQ(fatalText(run(newSetCmd, {"A=1"})), "permission denied");
}

// ---- pull --------------------------------------------------------------------------

using PullCommand = SecretsCommand;

// The old .env is replaced whole and the reply is written unchanged, including CRLF and the
// missing final newline. The count 3 covers A, B and X; the comment line, the empty line and the
// whitespace-only line are not counted.
TEST_F(PullCommand, WritesTheReplyByteForByteAndCountsSecretLines) {
  writeCwdFile(".env", "OLD=gone\nOTHER=also gone\n");
  const std::string reply = "A=1\r\n# comment\r\n\r\n   \r\nB=\"two\"\r\nX";
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, reply);
  auto o = run(newPullCmd, {"ignored"});
  ASSERT_TRUE(succeeded(o)) << errorText(o) << fatalText(o);
  EXPECT_EQ(out_.str(), "Pulled 3 secrets to .env\n");
  EXPECT_EQ(readCwdFile(".env"), reply);
  EXPECT_EQ(cwdEntries(), std::vector<std::string>{".env"});  // the working directory, not the project's
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets/export?env=dev&format=dotenv");
  // The file must come out with mode 0600, read and write for the owner only.
  struct stat st {};
  ASSERT_EQ(::stat((cwd() + "/.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An empty reply still creates .env, empty, and reports 0 secrets.
TEST_F(PullCommand, EmptyReplyGivesEmptyFile) {
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, "");
  ASSERT_TRUE(succeeded(run(newPullCmd, {})));
  EXPECT_EQ(out_.str(), "Pulled 0 secrets to .env\n");
  EXPECT_EQ(readCwdFile(".env"), "");
}

// The reply is first written to ./.env.tmp and then renamed over .env. When .env is a directory
// the rename fails as a returned error; the temp file is gone afterwards, the directory's contents
// are kept and nothing is printed.
TEST_F(PullCommand, EnvBeingADirectoryFailsAndLeavesNoTempFile) {
  fs::create_directory(cwd() + "/.env");
  writeCwdFile(".env/inside", "kept");
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, "A=1\n");
  std::string err = errorText(run(newPullCmd, {}));
  EXPECT_EQ(err.rfind("failed to rename temp file: rename ./.env.tmp", 0), 0u) << err;
  EXPECT_NE(err.find(" .env: Is a directory"), std::string::npos) << err;
  EXPECT_EQ(cwdEntries(), std::vector<std::string>{".env"});
  EXPECT_EQ(readCwdFile(".env/inside"), "kept");
  EXPECT_EQ(out_.str(), "");
}

// Root bypasses directory permissions, so the test cannot fail the open as root. Leaving only read
// and exec for the owner makes creating ./.env.tmp fail while the existing .env stays as it was.
TEST_F(PullCommand, UnwritableDirectoryFailsToCreateTempFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  writeCwdFile(".env", "KEEP=1\n");
  fs::permissions(cwd(), fs::perms::owner_read | fs::perms::owner_exec);
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, "A=1\n");
  std::string err = errorText(run(newPullCmd, {}));
  EXPECT_EQ(err.rfind("failed to create temp file: open ./.env.tmp", 0), 0u) << err;
  EXPECT_EQ(readCwdFile(".env"), "KEEP=1\n");
}

// A 500 with a non-JSON body gives "API error: " with an empty message. The request fails before
// anything is written, so no temp file appears and the old .env survives.
TEST_F(PullCommand, ServiceFailureWritesNothing) {
  writeCwdFile(".env", "KEEP=1\n");
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 500, "not json");
  EXPECT_EQ(fatalText(run(newPullCmd, {})), "API error: ");
  EXPECT_EQ(cwdEntries(), std::vector<std::string>{".env"});
  EXPECT_EQ(readCwdFile(".env"), "KEEP=1\n");
}

// ---- push --------------------------------------------------------------------------

using PushCommand = SecretsCommand;

// The CRLF line parses as A=1 and a later A=2 overrides it. "export B = \"x y\"" becomes key
// "export B" with the spaces around '=' and the double quotes removed. The comment line and the
// line without '=' are dropped. The printed total 7 is created plus updated from the service
// reply, not the 2 pairs sent.
TEST_F(PushCommand, SendsTheParsedPairsAndPrintsTheServiceCounts) {
  writeCwdFile(".env", "A=1\r\nexport B = \"x y\"\n# c\nA=2\nnoequals\n");
  writeCwdFile("../.env", "WRONG=file\n");  // beside the project file: not read
  service_->reply("POST", kSecrets + "/import", 200, R"({"created":2,"updated":5})");
  auto o = run(newPushCmd, {"ignored"}, {{"env", "prod"}});
  ASSERT_TRUE(succeeded(o)) << errorText(o) << fatalText(o);
  EXPECT_EQ(out_.str(), "Pushed 7 secrets (2 created, 5 updated).\n");
  ASSERT_EQ(service_->requests.size(), 1u);
  EXPECT_EQ(service_->requests[0].method, "POST");
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets/import");
  auto body = nlohmann::json::parse(service_->requests[0].body.value());
  EXPECT_EQ(body, (nlohmann::json{{"env", "prod"}, {"secrets", {{"A", "2"}, {"export B", "x y"}}}}));
}

// Comment and blank lines alone still send a request, with secrets as an empty JSON object.
TEST_F(PushCommand, EmptyFileSendsAnEmptyMap) {
  writeCwdFile(".env", "# nothing\n\n");
  service_->reply("POST", kSecrets + "/import", 200, R"({"created":0,"updated":0})");
  ASSERT_TRUE(succeeded(run(newPushCmd, {})));
  EXPECT_EQ(nlohmann::json::parse(service_->requests[0].body.value())["secrets"], nlohmann::json::object());
  EXPECT_EQ(out_.str(), "Pushed 0 secrets (0 created, 0 updated).\n");
}

// With no token, the three .env problems are still what gets reported, so .env is parsed before
// the token is loaded. The limit is 65535 bytes per line, so the 65536-byte second line fails. In
// the last run the project is missing and .env is a directory, yet the project message wins, which
// puts the project check before the parse.
TEST_F(PushCommand, UnreadableEnvFailsBeforeTheTokenIsLoaded) {
  noToken();
  EXPECT_EQ(errorText(run(newPushCmd, {})), "failed to parse .env: open .env: No such file or directory");

  writeCwdFile(".env", "A=1\n" + std::string(65536, 'x') + "\n");
  EXPECT_EQ(errorText(run(newPushCmd, {})), "failed to parse .env: line 2 is too long (over 65535 bytes)");

  fs::remove(cwd() + "/.env");
  fs::create_directory(cwd() + "/.env");
  EXPECT_EQ(errorText(run(newPushCmd, {})), "failed to parse .env: read .env: Is a directory");

  EXPECT_EQ(service_->transportsMade, 0);
  noProject();
  EXPECT_EQ(fatalText(run(newPushCmd, {})), "No .orvfile found. Run orv init.");
}

TEST_F(PushCommand, TextThatCannotBeSentAsWrittenIsRefusedBeforeAnyRequest) {
  writeCwdFile(".env", std::string("\xEF\xBB\xBF" "A=1\nB=x\0y\n", 13));
  EXPECT_EQ(errorText(run(newPushCmd, {})), "failed to parse .env: line 2 holds a NUL byte");
  writeCwdFile(".env", "A=1\nB=\xFF\xFE\n");
  EXPECT_EQ(errorText(run(newPushCmd, {})), "failed to parse .env: line 2 is not valid UTF-8");
  EXPECT_EQ(service_->transportsMade, 0);
}

}  // namespace
