/*
 * Runs the secrets subcommands (list, set, pull, push, get and export) through the CommandTest
 * fixture against a scripted service. Each test checks exact stdout and stderr, the request URLs
 * and bodies, and the files left in the working directory. service_->reply scripts an answer for a
 * method and URL, and service_->requests records what went out. transportsMade is expected to stay
 * zero wherever a refusal must come before any network work. noProject and noToken make the
 * project file or the token missing, so tests can show which check runs first.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli/words.h"
#include "cmd/secrets/shell_exports.h"
#include "support/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using cmd::secrets::newListCmd;
using cmd::secrets::newPullCmd;
using cmd::secrets::newPushCmd;
using cmd::secrets::newExportCmd;
using cmd::secrets::newGetCmd;
using cmd::secrets::newSetCmd;

// The line printed under each listing's heading: twenty-five copies of one character, written as
// escapes so the expected output is byte-exact.
const std::string kRule =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500";

// Collection URL for project p1 on the test service; every expected request below extends it with
// a path or query.
const std::string kSecrets = "https://api.test/api/v1/projects/p1/secrets";

// A bound directory with a stored token.
class SecretsCommand : public support::CommandTest {
 protected:
  // Runs before each test. The project file points at the test service and a token is saved for
  // that same service, so commands reach the scripted replies without further setup.
  void SetUp() override {
    projectFile("https://api.test");
    saveToken("tok", "https://api.test");
  }
};

// ---- list --------------------------------------------------------------------------

using ListCommand = SecretsCommand;

// The positional argument is ignored. Names print in the order the service sent them (B before A),
// each indented two spaces, and the heading counts them.
TEST_F(ListCommand, PlainListingInServiceOrder) {
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":[{"key":"B","env":"dev"},{"key":"A","env":"dev"}]})");
  auto o = run(newListCmd, {"ignored"});
  ASSERT_TRUE(succeeded(o)) << fatalText(o);
  EXPECT_EQ(out_.str(), "Secrets in dev (2)\n" + kRule + "\n  B\n  A\n");
  ASSERT_EQ(service_->requests.size(), 1u);
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets?env=dev");
  EXPECT_EQ(err_.str(), "");
}

// CLICOLOR_FORCE=1 turns on ANSI styling even though output goes to a string stream. The heading,
// the rule and each name get their own escape sequence and reset.
TEST_F(ListCommand, StyledWhenColourIsForced) {
  ctx_.env.set("CLICOLOR_FORCE", "1");
  service_->reply("GET", kSecrets + "?env=staging", 200, R"({"secrets":[{"key":"K","env":"staging"}]})");
  ASSERT_TRUE(succeeded(run(newListCmd, {}, {{"env", "staging"}})));
  EXPECT_EQ(out_.str(), "\x1b[1;94mSecrets in staging (1)\x1b[0m\n\x1b[90m" + kRule + "\x1b[0m\n\x1b[37m  K\x1b[0m\n");
  EXPECT_EQ(service_->requests[0].url, "https://api.test/api/v1/projects/p1/secrets?env=staging");
}

// An empty --env value falls back to dev, the same as leaving the flag out. An empty list still
// prints the heading and the rule, with a count of 0.
TEST_F(ListCommand, EmptyEnvironmentAndEmptyOverride) {
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":[]})");
  ASSERT_TRUE(succeeded(run(newListCmd, {}, {{"env", ""}})));
  EXPECT_EQ(out_.str(), "Secrets in dev (0)\n" + kRule + "\n");
}

// Three failures in turn: a 401 reply, then a missing token, then a missing project file. Only the
// first reaches the service, so exactly one request is recorded, and none of them prints to
// stdout.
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

// The argument splits at its first "=", so any later "=" stays in the value, and nothing is
// trimmed. The name is percent-encoded in the URL path, for example "k/y?" becomes k%2Fy%3F. Each
// case clears the recorded requests and stdout so that only its own PUT is checked.
TEST_F(SetCommand, SplitsAtTheFirstEqualsSignWithoutTrimming) {
  struct Case {
    std::string arg, key, value, path;
  } cases[] = {
      {"A=b=c", "A", "b=c", "A"},
      {"A=", "A", "", "A"},
      {"k/y?=v&w", "k/y?", "v&w", "k%2Fy%3F"},
  };
  for (const auto& c : cases) {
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

// Neither a project nor a token exists, yet a malformed argument is still reported as a usage
// error, which shows this check runs before either is read. An empty name, a missing "=" and an
// empty argument all give the same text.
TEST_F(SetCommand, MalformedArgumentFailsBeforeAnyFileOrService) {
  noProject();
  noToken();
  for (const char* arg : {"=b", "A", "", "="}) {
    EXPECT_EQ(errorText(run(newSetCmd, {arg})), "argument must be in KEY=value format") << arg;
  }
  // A name no environment variable can carry, before any file or service too.
  EXPECT_EQ(errorText(run(newSetCmd, {" A = b"})),
            "the secret name \" A \" cannot be an environment variable name: it holds white space; nothing was sent");
  EXPECT_TRUE(service_->requests.empty());
  EXPECT_EQ(service_->transportsMade, 0);
}

// --env sets both the environment in the request and the word in the confirmation. A 403 reply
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

// The reply is written unchanged over the old .env, CRLFs and missing final newline included. The
// count of 3 covers A, B and the bare X; the comment line and the blank or white-space-only lines
// are skipped. The file lands in the current directory with mode 0600, and no temporary file is
// left beside it.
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
  struct stat st {};
  ASSERT_EQ(::stat((cwd() + "/.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An empty reply still replaces .env with an empty file and reports 0.
TEST_F(PullCommand, EmptyReplyGivesEmptyFile) {
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, "");
  ASSERT_TRUE(succeeded(run(newPullCmd, {})));
  EXPECT_EQ(out_.str(), "Pulled 0 secrets to .env\n");
  EXPECT_EQ(readCwdFile(".env"), "");
}

// When .env is a directory, the write goes to ./.env.tmp and fails at the rename. The error begins
// with the rename message and names .env. The temporary file is gone afterwards, the directory's
// contents are untouched and nothing is printed.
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

// The test is skipped under root, which directory permissions do not stop. The working directory
// is made read-only, so creating ./.env.tmp fails and the existing .env keeps its contents.
TEST_F(PullCommand, UnwritableDirectoryFailsToCreateTempFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  writeCwdFile(".env", "KEEP=1\n");
  fs::permissions(cwd(), fs::perms::owner_read | fs::perms::owner_exec);
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, "A=1\n");
  std::string err = errorText(run(newPullCmd, {}));
  EXPECT_EQ(err.rfind("failed to create temp file: open ./.env.tmp", 0), 0u) << err;
  EXPECT_EQ(readCwdFile(".env"), "KEEP=1\n");
}

// A 500 reply whose body is not JSON yields "API error: " with an empty message. Neither .env nor
// any temporary file is touched.
TEST_F(PullCommand, ServiceFailureWritesNothing) {
  writeCwdFile(".env", "KEEP=1\n");
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 500, "not json");
  EXPECT_EQ(fatalText(run(newPullCmd, {})), "API error: ");
  EXPECT_EQ(cwdEntries(), std::vector<std::string>{".env"});
  EXPECT_EQ(readCwdFile(".env"), "KEEP=1\n");
}

// ---- push --------------------------------------------------------------------------

using PushCommand = SecretsCommand;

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
  EXPECT_EQ(body, (nlohmann::json{{"env", "prod"}, {"secrets", {{"A", "2"}, {"B", "x y"}}}}));
  EXPECT_EQ(err_.str(), "warning: line 5 of .env has no \"=\"; it was skipped\n");
}

// A file holding only comments and blank lines sends "secrets" as an empty JSON object.
TEST_F(PushCommand, EmptyFileSendsAnEmptyMap) {
  writeCwdFile(".env", "# nothing\n\n");
  service_->reply("POST", kSecrets + "/import", 200, R"({"created":0,"updated":0})");
  ASSERT_TRUE(succeeded(run(newPushCmd, {})));
  EXPECT_EQ(nlohmann::json::parse(service_->requests[0].body.value())["secrets"], nlohmann::json::object());
  EXPECT_EQ(out_.str(), "Pushed 0 secrets (0 created, 0 updated).\n");
}

// With no token stored, each .env failure is still reported, so the file is read before the token:
// a missing file, a 65536-byte line one over the 65535 limit, and a directory. No transport is
// made. Once the project file is also gone, its fatal message comes first even though .env is
// still a directory, so the project is checked before the file.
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

// ---- list --json ------------------------------------------------------------------

TEST_F(ListCommand, JSONGivesTheServiceRecordsWithEveryMember) {
  // Known fields by their own names, whatever case the service used, then
  // every other member as sent; control characters stay escaped JSON.
  service_->reply("GET", kSecrets + "?env=dev", 200,
                  R"({"secrets":[{"KEY":"A","env":"dev","updatedAt":"2026-01-01","tags":["x",{"y":1}]},)"
                  R"({"key":"B\u001b[31m"},null]})");
  // Colour is forced, yet the JSON carries no styling, and the escape character in B's key stays
  // escaped. "KEY" comes out as key, a missing env becomes an empty string, and a null record
  // becomes one with empty key and env, giving three entries in all.
  ctx_.env.set("CLICOLOR_FORCE", "1");
  auto o = run(newListCmd, {}, {{"json", "true"}});
  ASSERT_TRUE(succeeded(o)) << fatalText(o);
  EXPECT_EQ(out_.str(),
            R"([{"key":"A","env":"dev","updatedAt":"2026-01-01","tags":["x",{"y":1}]},)"
            R"({"key":"B\u001b[31m","env":""},{"key":"","env":""}])"
            "\n");
  EXPECT_EQ(nlohmann::json::parse(out_.str()).size(), 3u);
}

// A null secrets array prints as []. A key of the wrong type fails decoding fatally and leaves
// stdout empty, so nothing partial is printed.
TEST_F(ListCommand, JSONOfNoSecretsAndItsFailures) {
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":null})");
  ASSERT_TRUE(succeeded(run(newListCmd, {}, {{"json", "true"}})));
  EXPECT_EQ(out_.str(), "[]\n");
  out_.str("");
  service_->reply("GET", kSecrets + "?env=dev", 200, R"({"secrets":[{"key":7}]})");
  EXPECT_EQ(fatalText(run(newListCmd, {}, {{"json", "true"}})),
            "json: cannot unmarshal number 7 into SecretKey.key of type string");
  EXPECT_EQ(out_.str(), "");
}

// ---- set --stdin -------------------------------------------------------------------

TEST_F(SetCommand, StdinValueIsTakenExactlyLessOneLineFeed) {
  // The value is standard input exactly, less one final line feed. A trailing CR stays, a second
  // newline stays, spaces and shell characters are kept, and empty input gives an empty value.
  struct Case {
    std::string input, value;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"two\n\n", "two\n"},
      {"crlf\r\n", "crlf\r"},
      {"  spaced  \n", "  spaced  "},
      {"", ""},
      {"a=b 'q' \"$x\" `y` \\\n", "a=b 'q' \"$x\" `y` \\"},
  };
  for (const auto& c : cases) {
    service_->requests.clear();
    out_.str("");
    // clear() resets the end-of-file state left by the previous case before the new text is
    // loaded.
    in_.clear();
    in_.str(c.input);
    service_->reply("PUT", kSecrets + "/API_KEY", 204, "");
    auto o = run(newSetCmd, {"API_KEY"}, {{"stdin", "true"}});
    ASSERT_TRUE(succeeded(o)) << testing::PrintToString(c.input) << errorText(o) << fatalText(o);
    ASSERT_EQ(service_->requests.size(), 1u);
    auto body = nlohmann::json::parse(service_->requests[0].body.value());
    EXPECT_EQ(body, (nlohmann::json{{"env", "dev"}, {"value", c.value}})) << testing::PrintToString(c.input);
    EXPECT_EQ(out_.str(), "Set API_KEY in dev.\n");
  }
}

// With --stdin the argument must be a bare name, so an "=" or an empty argument is a usage error.
// Input one byte over kMaxInput is refused, with the limit shown as 1024 KiB, and no transport is
// made.
TEST_F(SetCommand, StdinWantsTheNameAloneAndBoundedInput) {
  for (const char* arg : {"A=b", ""}) {
    EXPECT_EQ(errorText(run(newSetCmd, {arg}, {{"stdin", "true"}})),
              "with --stdin, give the secret's NAME alone; its value is read from standard input")
        << arg;
  }
  in_.str(std::string(cmd::kMaxInput + 1, 'x'));
  EXPECT_EQ(errorText(run(newSetCmd, {"A"}, {{"stdin", "true"}})),
            "failed to read the value: standard input holds more than 1024 KiB");
  EXPECT_EQ(service_->transportsMade, 0);
}

// ---- get and export ----------------------------------------------------------------

using GetCommand = SecretsCommand;
// get is served from the JSON export of the whole environment, from which one key is picked.
const std::string kJSONExport = kSecrets + "/export?env=dev&format=json";

// Each value prints exactly, followed by one line feed, even when it is empty or holds its own
// newline or shell characters. --env switches to the prod export.
TEST_F(GetCommand, PrintsOneValueExactlyAndNothingElse) {
  service_->reply("GET", kJSONExport, 200, R"({"A":"x\ny","EMPTY":"","SP":" a b ","Q":"'\"$`\\"})");
  const std::pair<std::string, std::string> cases[] = {
      {"A", "x\ny\n"}, {"EMPTY", "\n"}, {"SP", " a b \n"}, {"Q", "'\"$`\\\n"}};
  for (const auto& [name, want] : cases) {
    out_.str("");
    auto o = run(newGetCmd, {name});
    ASSERT_TRUE(succeeded(o)) << name << ": " << fatalText(o);
    EXPECT_EQ(out_.str(), want) << name;
  }
  EXPECT_EQ(err_.str(), "");
  service_->reply("GET", kSecrets + "/export?env=prod&format=json", 200, R"({"A":"p"})");
  out_.str("");
  ASSERT_TRUE(succeeded(run(newGetCmd, {"A"}, {{"env", "prod"}})));
  EXPECT_EQ(out_.str(), "p\n");
}

// The lookup is case-sensitive, so "a" misses "A". Control characters in a name are shown escaped,
// and a truncated body is reported without echoing any part of the value. A 404 passes the
// service's message through.
TEST_F(GetCommand, FailuresNameTheSecretAndNeverAValue) {
  service_->reply("GET", kJSONExport, 200, R"({"A":"s3cret"})");
  EXPECT_EQ(fatalText(run(newGetCmd, {"a"})), "secret \"a\" not found in environment \"dev\"");
  EXPECT_EQ(fatalText(run(newGetCmd, {"B\x1b[2J"})), "secret \"B\\x1b[2J\" not found in environment \"dev\"");
  service_->reply("GET", kJSONExport, 200, R"({"A":"s3cret)");
  std::string bad = fatalText(run(newGetCmd, {"A"}));
  EXPECT_EQ(bad.rfind("unexpected response format from API: ", 0), 0u) << bad;
  EXPECT_EQ(bad.find("s3cret"), std::string::npos) << bad;
  service_->reply("GET", kJSONExport, 404, R"({"error":"env_not_found","message":"no such environment"})");
  EXPECT_EQ(fatalText(run(newGetCmd, {"A"})), "API error: no such environment");
  EXPECT_EQ(out_.str(), "");
}

using ExportCommand = SecretsCommand;

// With no format, an empty one or dotenv, the dotenv export is printed byte for byte. json prints
// the reply text unchanged, leading space and trailing text included. No .env is written.
TEST_F(ExportCommand, DotenvAndJSONAreTheServiceTextUnchanged) {
  const std::string dotenv = "# c\r\nA=1\nB=\"x y\"\nno line end";
  const std::string json = R"( {"B":"2", "A":"1"} trailing)";
  service_->reply("GET", kSecrets + "/export?env=dev&format=dotenv", 200, dotenv);
  service_->reply("GET", kJSONExport, 200, json);
  struct Case {
    std::map<std::string, std::string> flags;
    std::string want;
  } cases[] = {{{}, dotenv}, {{{"format", ""}}, dotenv}, {{{"format", "dotenv"}}, dotenv}, {{{"format", "json"}}, json}};
  for (const auto& c : cases) {
    out_.str("");
    auto o = run(newExportCmd, {}, c.flags);
    ASSERT_TRUE(succeeded(o)) << errorText(o) << fatalText(o);
    EXPECT_EQ(out_.str(), c.want);
  }
  EXPECT_EQ(cwdEntries(), std::vector<std::string>{});  // no .env written
}

// Shell format sorts names in byte order (A, E, N, NL, Z_LAST, _b2) and wraps each value in single
// quotes. An embedded quote becomes '\'' and null becomes an empty value. Newlines, $ and
// backquotes stay literal inside the quotes.
TEST_F(ExportCommand, ShellLinesQuoteEveryValue) {
  service_->reply("GET", kJSONExport, 200,
                  R"({"Z_LAST":"plain","A":"it's","_b2":"$HOME `id` \\ \"q\"","NL":"x\ny\n","E":"","N":null})");
  ASSERT_TRUE(succeeded(run(newExportCmd, {}, {{"format", "shell"}})));
  EXPECT_EQ(out_.str(),
            "export A='it'\\''s'\n"
            "export E=''\n"
            "export N=''\n"
            "export NL='x\ny\n'\n"
            "export Z_LAST='plain'\n"
            "export _b2='$HOME `id` \\ \"q\"'\n");
}

// One name that is not a shell identifier, or one value holding a NUL, fails the whole export
// before any output, even when other entries are fine. The message names the secret but never its
// value. A JSON array instead of an object is a format error.
TEST_F(ExportCommand, ShellRefusesWhatAShellCannotHoldAndWritesNothing) {
  struct Case {
    std::string reply, want;
  } cases[] = {
      {R"({"GOOD":"1","BAD-NAME":"s3cret"})", "secret name \"BAD-NAME\" is not a valid shell variable name; nothing was written"},
      {R"({"1A":"s3cret"})", "secret name \"1A\" is not a valid shell variable name; nothing was written"},
      {R"({"":"s3cret"})", "secret name \"\" is not a valid shell variable name; nothing was written"},
      {R"({"A B":"s3cret"})", "secret name \"A B\" is not a valid shell variable name; nothing was written"},
      {R"({"\u00c9T\u00c9":"s3cret"})", "secret name \"\u00c9T\u00c9\" is not a valid shell variable name; nothing was written"},
      {R"({"X\u001b":"s3cret"})", "secret name \"X\\x1b\" is not a valid shell variable name; nothing was written"},
      {R"({"NUL":"s3\u0000cret"})", "secret NUL holds a NUL byte, which a shell variable cannot hold; nothing was written"},
      {R"(["s3cret"])", "unexpected response format from API: expected a JSON object, got an array"},
  };
  for (const auto& c : cases) {
    service_->reply("GET", kJSONExport, 200, c.reply);
    EXPECT_EQ(fatalText(run(newExportCmd, {}, {{"format", "shell"}})), c.want) << c.reply;
  }
  EXPECT_EQ(out_.str(), "");
}

// Format names must match exactly, so a different case or a trailing space fails. With no project
// or token present, the usage error still comes first, and the message also lists fish and
// powershell.
TEST_F(ExportCommand, AnUnknownFormatIsAUsageFailureBeforeAnything) {
  noProject();
  noToken();
  for (const char* f : {"yaml", "JSON", "shell ", "env"}) {
    EXPECT_EQ(errorText(run(newExportCmd, {}, {{"format", f}})),
              "invalid format " + cli::words::quote(f) + ": use dotenv, json, shell, fish or powershell");
  }
  EXPECT_EQ(service_->transportsMade, 0);
}

// A name must be non-empty, made only of ASCII letters, digits and underscores, and must not start
// with a digit. Non-ASCII letters, newlines, "$", "=" and other punctuation are refused.
TEST(ShellIdentifier, AsciiLettersDigitsAndUnderscoreNotFirstDigit) {
  for (const char* ok : {"A", "_", "_1", "abc_DEF_09", "PATH"}) EXPECT_TRUE(cmd::secrets::isShellIdentifier(ok)) << ok;
  for (const char* bad : {"", "1", "9A", "A-B", "A.B", "A B", "A=", "\xc3\x89", "A\n", "$A"}) {
    EXPECT_FALSE(cmd::secrets::isShellIdentifier(bad)) << bad;
  }
}

}  // namespace
