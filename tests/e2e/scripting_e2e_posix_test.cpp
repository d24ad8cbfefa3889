// orv in scripts and pipelines, as a user meets it: secrets printed to
// standard output and read by real shells, machine-readable listings, a value
// from standard input, and init without the picker; the built binary against
// the stand-in service over loopback.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace {

// Values a shell would mangle unless every byte is quoted.
const nlohmann::json kTricky = {
    {"SINGLE", "it's 'quoted'"},
    {"DOUBLE", "say \"hi\""},
    {"DOLLAR", "$HOME ${PATH} $(id) $1"},
    {"BACKTICK", "`id` ``"},
    {"BACKSLASH", "a\\b\\\\c\\n\\'"},
    {"MULTILINE", "first\nsecond\n\nlast\n"},
    {"SPACES", "  lead and trail  "},
    {"GLOB", "* ? [a-z] ~"},
    {"UNICODE", "caf\u00e9 \u2603 \t tab"},
    {"EMPTY", ""},
    {"HASH", "#not a comment; echo pwned"},
};

// Builds the service's seed text: project p1 (slug web) with development holding the given secrets
// and production holding only A=prod, project p2 (slug api) with an empty staging, and the single
// token tok-rw. Later checks lean on these counts: with kTricky, development holds 11 secrets and
// production 1.
std::string seed(const nlohmann::json& secrets) {
  nlohmann::json doc = {
      {"projects",
       {{{"id", "p1"},
         {"slug", "web"},
         {"envs", {{{"name", "development"}, {"secrets", secrets}}, {{"name", "production"}, {"secrets", {{"A", "prod"}}}}}}},
        {{"id", "p2"}, {"slug", "api"}, {"envs", {{{"name", "staging"}, {"secrets", nlohmann::json::object()}}}}}}},
      {"tokens", {{{"token", "tok-rw"}}}}};
  return doc.dump();
}

// Each test gets its own server, seeded with kTricky, and its own sandbox, so secrets set or files
// removed in one test never reach another.
class ScriptingE2E : public testing::Test {
 protected:
  // Stores the token for the server's own URL and binds the working directory to p1/development at
  // that same URL, so token origin and project address agree. Tests that want a mismatch or an
  // unreachable address call bind or saveToken again.
  void SetUp() override {
    box_.saveToken("tok-rw", server_.url());
    box_.bind("p1", "development", server_.url());
  }
  // script run by the shell, with $0 the orv binary, in the working directory.
  e2e::RunResult shell(const std::string& program, const std::string& script) {
    e2e::Process::Options o;
    o.program = program;
    // With -c, the first word after the script becomes $0, which is how the scripts reach the
    // binary as "$0".
    o.args = {"-c", script, ORV_BINARY};
    // The sandbox's environment with no extra entries, the same one box_.run gives the binary.
    o.env = box_.environment({});
    o.cwd = box_.work;
    return e2e::Process(o).wait();
  }

  // Declared before box_, so the server exists when SetUp asks for its URL.
  e2e::DevServer server_{seed(kTricky)};
  e2e::Sandbox box_;
};

TEST_F(ScriptingE2E, ShellExportEvaluatesToExactlyTheValuesInEveryShell) {
  // names becomes ` "$DOLLAR" "$DOUBLE" ...` and want the values joined in the same order, since
  // both loops walk kTricky.items(). EMPTY, for example, adds just "\n\0" to want.
  std::string names, want;
  for (const auto& [name, value] : kTricky.items()) {
    names += " \"$" + name + "\"";
    want += value.get<std::string>() + '\n' + '\0';
  }
  // Each value followed by a line feed and a NUL, so that trailing line feeds
  // and empty values show.
  const std::string script = "set -e; eval \"$(\"$0\" secrets export --format shell --allow-insecure)\"; "
                             "for v in" + names + "; do printf '%s\\n\\0' \"$v\"; done";
  // Counts the shells actually present; at least two must run, so the test cannot pass with none
  // installed.
  int shells = 0;
  for (const char* sh : {"/bin/sh", "/bin/dash", "/bin/bash", "/usr/bin/zsh"}) {
    if (!std::filesystem::exists(sh)) continue;
    ++shells;
    auto r = shell(sh, script);
    EXPECT_EQ(r.status, 0) << sh << ": " << r.err;
    EXPECT_EQ(r.out, want) << sh;
    // Export and eval together must write nothing to standard error in any shell.
    EXPECT_EQ(r.err, "") << sh;
  }
  EXPECT_GE(shells, 2);
}

// fish reads \' and \\ inside single quotes as escapes; its own form gives
// every value back, into the environment of the programs it starts.
TEST_F(ScriptingE2E, FishExportEvaluatesToExactlyTheValues) {
  if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed (scripts/bootstrap test installs it)";
  // Names stay bare here because fish's printenv takes a variable name, not its value.
  std::string names, want;
  for (const auto& [name, value] : kTricky.items()) {
    names += " " + name;
    want += value.get<std::string>() + '\n' + '\0';
  }
  // fish -c puts the words after the script in $argv, so $argv[1] is the binary. The status of `|
  // source` is that of source, so $pipestatus[1] is checked to catch a failing export. printenv
  // adds the line feed and printf the NUL, matching want.
  const std::string script = "$argv[1] secrets export --format fish --allow-insecure | source; "
                             "test $pipestatus[1] = 0; or exit 1; "
                             "for n in" + names + "; printenv $n; or exit 1; printf '\\0'; end";
  e2e::Process::Options o;
  o.program = "/usr/bin/fish";
  // --no-config keeps the user's own fish setup from changing what the script sees.
  o.args = {"--no-config", "-c", script, ORV_BINARY};
  o.env = box_.environment({});
  o.cwd = box_.work;
  auto r = e2e::Process(o).wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
}

// The README's forms stop a script when the export fails; eval "$(...)"
// would run on without the secrets.
TEST_F(ScriptingE2E, TheDocumentedExportFormsStopOnFailure) {
  // The project now names an address the saved token was not stored for, so every export below
  // exits non-zero.
  box_.bind("p1", "development", "http://127.0.0.1:1");
  // In a plain assignment the status is that of the command substitution, so set -e stops the
  // script before eval and echo run.
  auto posix = shell("/bin/sh", "set -e; secrets=\"$(\"$0\" secrets export --format shell --allow-insecure)\"; "
                                "eval \"$secrets\"; echo RAN ON");
  EXPECT_NE(posix.status, 0);
  EXPECT_EQ(posix.out, "");
  // Here eval's status is that of the empty text it runs, which is 0, so set -e never fires and
  // the script goes on.
  auto hidden = shell("/bin/sh", "set -e; eval \"$(\"$0\" secrets export --format shell --allow-insecure)\"; echo RAN ON");
  EXPECT_EQ(hidden.out, "RAN ON\n");  // why the README does not show this form
  if (std::filesystem::exists("/usr/bin/fish")) {
    e2e::Process::Options o;
    o.program = "/usr/bin/fish";
    o.args = {"--no-config", "-c",
              "$argv[1] secrets export --format fish --allow-insecure | source; test $pipestatus[1] = 0; or exit 1; "
              "echo RAN ON",
              ORV_BINARY};
    o.env = box_.environment({});
    o.cwd = box_.work;
    auto fish = e2e::Process(o).wait();
    // Status 1 comes from the script's own `or exit 1` after the pipestatus check.
    EXPECT_EQ(fish.status, 1);
    EXPECT_EQ(fish.out, "");
  }
}

TEST_F(ScriptingE2E, GetPrintsOneValueAndDotenvAndJSONAreTheServiceText) {
  for (const auto& [name, value] : kTricky.items()) {
    // Each value comes back with exactly one added line feed, including the empty and the
    // multi-line ones.
    auto r = box_.run({"secrets", "get", name, "--allow-insecure"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, value.get<std::string>() + "\n") << name;
    EXPECT_EQ(r.err, "");
  }
  auto prod = box_.run({"secrets", "get", "A", "--env", "production", "--allow-insecure"});
  EXPECT_EQ(prod.out, "prod\n");

  auto json = box_.run({"secrets", "export", "--format", "json", "--allow-insecure"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON format must round-trip every tricky value unchanged.
  EXPECT_EQ(nlohmann::json::parse(json.out), kTricky);

  // dotenv is exactly what pull writes to .env.
  auto dotenv = box_.run({"secrets", "export", "--allow-insecure"});
  ASSERT_EQ(dotenv.status, 0) << dotenv.err;
  // pull writes .env in the working directory; export with no --format must print those same
  // bytes.
  auto pull = box_.run({"secrets", "pull", "--allow-insecure"});
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(dotenv.out, box_.read(".env"));
  // Guards against both outputs being empty and so trivially equal.
  EXPECT_NE(dotenv.out.find("SINGLE="), std::string::npos);
  EXPECT_EQ(box_.run({"secrets", "export", "--format=dotenv", "--allow-insecure"}).out, dotenv.out);
}

TEST_F(ScriptingE2E, StdoutCommandFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // the whole of stderr, or its start when it ends in "..."
  } cases[] = {
      {"missing secret", {"secrets", "get", "NOPE", "--allow-insecure"},
       "secret \"NOPE\" not found in environment \"development\"\n"},
      {"missing environment", {"secrets", "get", "A", "--env", "qa", "--allow-insecure"},
       "API error: no environment with this name in the project\n"},
      {"bad format name", {"secrets", "export", "--format", "yaml", "--allow-insecure"},
       "Error: invalid format \"yaml\": use dotenv, json, shell, fish or powershell\nUsage:\n  orv secrets export [flags]\n..."},
      {"get wants one name", {"secrets", "get", "--allow-insecure"}, "Error: accepts 1 arg(s), received 0\n..."},
      {"plain HTTP refused", {"secrets", "export"}, "insecure base URL rejected (use --allow-insecure to override): "},
  };
  for (const auto& c : cases) {
    auto r = box_.run(c.args);
    // Every failure exits 1 and prints nothing to standard output, so a script capturing it gets
    // no partial value.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    std::string want = c.err;
    // Three ways to compare: a trailing "..." is removed and the rest must start stderr; text not
    // ending in a line feed (the plain-HTTP case, where the URL follows) is also a prefix;
    // anything else must equal stderr whole.
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(r.err.substr(0, want.size()), want) << c.what << "\n" << r.err;
    } else if (want.back() != '\n') {
      EXPECT_EQ(r.err.substr(0, want.size()), want) << c.what << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, want) << c.what;
    }
  }

  // Without a token, nothing is printed and nothing is asked.
  std::filesystem::remove_all(box_.home + "/.orv");
  auto r = box_.run({"secrets", "get", "SINGLE", "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Not authenticated. Run orv login.\n");
}

TEST_F(ScriptingE2E, ShellFormatRefusesANameNoShellTakesAndPrintsNothing) {
  // The service accepts a name with a hyphen; only the shell format refuses it.
  auto set = box_.run({"secrets", "set", "BAD-NAME=s3cret-value", "--allow-insecure"});
  ASSERT_EQ(set.status, 0) << set.err;
  auto r = box_.run({"secrets", "export", "--format", "shell", "--allow-insecure"});
  EXPECT_EQ(r.status, 1);
  // The whole export fails, so an eval gets no partial set of variables.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "secret name \"BAD-NAME\" is not a valid shell variable name; nothing was written\n");
  // The other formats carry it.
  auto json = box_.run({"secrets", "export", "--format", "json", "--allow-insecure"});
  EXPECT_EQ(nlohmann::json::parse(json.out).at("BAD-NAME"), "s3cret-value");
}

TEST_F(ScriptingE2E, SetFromStdinStoresTheValueExactly) {
  const std::string value = "line one\n  'two' \"$x\" `y` \\ \r\n\n";
  // Standard input carries value plus one line feed; the stored value equals value, so exactly one
  // final line feed is dropped while the carriage return and the blank line before it survive.
  auto r = box_.run({"secrets", "set", "FROM_STDIN", "--stdin", "--allow-insecure"}, {}, value + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set FROM_STDIN in development.\n");
  EXPECT_EQ(r.err, "");
  bool stored = false;
  // Read straight from the server, so the check does not depend on get printing correctly.
  for (const auto& [k, v] : server_.secrets("p1", "development")) {
    if (k != "FROM_STDIN") continue;
    stored = true;
    EXPECT_EQ(v, value);
  }
  EXPECT_TRUE(stored);
  EXPECT_EQ(box_.run({"secrets", "get", "FROM_STDIN", "--allow-insecure"}).out, value + "\n");

  // Empty standard input sets an empty value, as KEY= does.
  r = box_.run({"secrets", "set", "EMPTY_TOO", "--stdin", "--allow-insecure"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.run({"secrets", "get", "EMPTY_TOO", "--allow-insecure"}).out, "\n");

  r = box_.run({"secrets", "set", "A=b", "--stdin", "--allow-insecure"}, {}, "x");
  EXPECT_EQ(r.status, 1);
  // rfind(text, 0) == 0 checks that stderr starts with the text.
  EXPECT_EQ(r.err.rfind("Error: with --stdin, give the secret's NAME alone", 0), 0u) << r.err;
}

TEST_F(ScriptingE2E, ListingsAsJSON) {
  // CLICOLOR_FORCE=1 forces colour, yet the JSON must hold no escape byte.
  auto envs = box_.run({"envs", "--json", "--allow-insecure"}, {"CLICOLOR_FORCE=1"});
  ASSERT_EQ(envs.status, 0) << envs.err;
  EXPECT_EQ(nlohmann::json::parse(envs.out),
            nlohmann::json::parse(R"([{"name":"development","secretCount":11},{"name":"production","secretCount":1}])"));
  EXPECT_EQ(envs.out.find('\x1b'), std::string::npos);

  auto list = box_.run({"secrets", "list", "--json", "--env", "production", "--allow-insecure"}, {"CLICOLOR_FORCE=1"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[{\"key\":\"A\",\"env\":\"production\"}]\n");

  auto empty = box_.run({"secrets", "list", "--json", "--env", "qa", "--allow-insecure"});
  // An unknown environment fails with status 1 rather than printing an empty list.
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
}

TEST_F(ScriptingE2E, InitWithFlagsNeedsNoTerminal) {
  // Without .orvfile, init must build the binding from flags alone.
  std::filesystem::remove(box_.work + "/.orvfile");
  const std::vector<std::string> base = {"init", "--api-url", server_.url(), "--allow-insecure"};
  auto with = [&](std::vector<std::string> extra) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.run(args);
  };

  // --project takes the project id; the slug "web" is not accepted.
  auto unknownProject = with({"--project", "web", "--default-env", "development"});
  EXPECT_EQ(unknownProject.status, 1);
  EXPECT_EQ(unknownProject.err, "project \"web\" not found\n");
  auto unknownEnv = with({"--project", "p1", "--default-env", "qa"});
  EXPECT_EQ(unknownEnv.status, 1);
  EXPECT_EQ(unknownEnv.err, "environment \"qa\" not found in project \"p1\"\n");
  // A failed init writes no .orvfile.
  EXPECT_FALSE(box_.exists(".orvfile"));

  // Only the project: the environment picker would run, and cannot without a terminal.
  auto onlyProject = with({"--project", "p1"});
  EXPECT_EQ(onlyProject.status, 1);
  EXPECT_FALSE(box_.exists(".orvfile"));

  auto ok = with({"--project", "p1", "--default-env", "production"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The messages show the slug while the file stores the id and the URL given with --api-url.
  EXPECT_EQ(ok.out, "Using project: web\nUsing environment: production\nInitialized. .orvfile created.\n");
  EXPECT_EQ(box_.read(".orvfile"),
            "project = \"p1\"\ndefaultEnv = \"production\"\napiURL = \"" + server_.url() + "\"\n");
  // After init, get reads the new default environment, production, whose A is "prod".
  EXPECT_EQ(box_.run({"secrets", "get", "A", "--allow-insecure"}).out, "prod\n");
}

// ---- a token from the environment and login without a browser ---------------------

TEST_F(ScriptingE2E, TokenFromTheEnvironmentIsBoundToItsOrigin) {
  std::filesystem::remove_all(box_.home + "/.orv");  // no token file at all
  // Token and address both from the environment, as a CI job would set them.
  const std::vector<std::string> ci = {"ORV_TOKEN=tok-rw", "ORV_API_URL=" + server_.url()};
  auto r = box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}, ci);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "it's 'quoted'\n");
  EXPECT_FALSE(box_.exists(box_.home + "/.orv/token"));  // never written

  // Without ORV_API_URL the token belongs to the default address: a project
  // file naming another one is refused before any request.
  r = box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}, {"ORV_TOKEN=tok-rw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "the project file names " + server_.url() +
                       " as its apiURL, but ORV_TOKEN belongs to https://api.orv.dev; check the apiURL in the "
                       "project file\n");
  // The refusal never repeats the token.
  EXPECT_EQ(r.err.find("tok-rw"), std::string::npos);

  // A pull request that points .orvfile elsewhere gets nothing.
  box_.bind("p1", "development", "http://127.0.0.1:9");
  // With both variables set, the token's origin is the server, so the rebound project address no
  // longer matches.
  r = box_.run({"secrets", "export", "--allow-insecure"}, ci);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("the project file names http://127.0.0.1:9 as its apiURL, but ORV_TOKEN belongs to ", 0), 0u)
      << r.err;

  // An empty ORV_TOKEN is no token: the token file (absent) is read.
  box_.bind("p1", "development", server_.url());
  r = box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}, {"ORV_TOKEN=", "ORV_API_URL=" + server_.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not authenticated. Run orv login.\n");

  // A token with a line end never reaches the service.
  r = box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}, {"ORV_TOKEN=tok-rw\nX: 1", "ORV_API_URL=" + server_.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("tok-rw"), std::string::npos) << r.err;
}

TEST_F(ScriptingE2E, InitTakesItsAddressFromORV_API_URL) {
  std::filesystem::remove(box_.work + "/.orvfile");
  // There is no --api-url, so init takes the address from ORV_API_URL and writes it to .orvfile.
  auto r = box_.run({"init", "--project", "p1", "--default-env", "development", "--allow-insecure"},
                    {"ORV_TOKEN=tok-rw", "ORV_API_URL=" + server_.url()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.read(".orvfile"),
            "project = \"p1\"\ndefaultEnv = \"development\"\napiURL = \"" + server_.url() + "\"\n");
}

TEST_F(ScriptingE2E, LoginWithTokenReadsStandardInput) {
  std::filesystem::remove_all(box_.home + "/.orv");
  // The token is read with surrounding spaces and a line feed; the stored file holds the trimmed
  // "tok-rw".
  auto r = box_.run({"login", "--with-token", "--api-url", server_.url()}, {}, "  tok-rw \n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged in successfully.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::readFile(box_.home + "/.orv/token"), "tok-rw");
  // Stored with its origin: the bound project works, another address is refused.
  EXPECT_EQ(box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}).out, "it's 'quoted'\n");
  box_.bind("p1", "development", "http://127.0.0.1:9");
  // The saved token still belongs to the server's URL, so a project at another address is refused.
  EXPECT_EQ(box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}).status, 1);

  // ORV_API_URL stands in for --api-url.
  std::filesystem::remove_all(box_.home + "/.orv");
  box_.bind("p1", "development", server_.url());
  // No --api-url is given, so the login stores the token with the address from ORV_API_URL.
  r = box_.run({"login", "--with-token"}, {"ORV_API_URL=" + server_.url()}, "tok-rw");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box_.run({"secrets", "get", "SINGLE", "--allow-insecure"}).out, "it's 'quoted'\n");

  // Empty input is a failure and changes nothing.
  for (const std::string input : {"", " \n\t\n"}) {
    r = box_.run({"login", "--with-token", "--api-url", server_.url()}, {}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: no token on standard input\n", 0), 0u) << r.err;
    EXPECT_EQ(e2e::readFile(box_.home + "/.orv/token"), "tok-rw");
  }
}

TEST_F(ScriptingE2E, DebugAddsTheTransportsCauseOnASecondLine) {
  // Token and project share one loopback address, so the origin check passes and the failure is
  // the connection itself.
  box_.saveToken("tok-rw", "http://127.0.0.1:9");
  box_.bind("p1", "development", "http://127.0.0.1:9");
  auto plain = box_.run({"secrets", "get", "A", "--allow-insecure"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "cannot connect to Orv API at http://127.0.0.1:9\n");
  auto debug = box_.run({"secrets", "get", "A", "--allow-insecure"}, {"ORV_DEBUG=1"});
  EXPECT_EQ(debug.status, 1);
  ASSERT_EQ(debug.err.rfind("cannot connect to Orv API at http://127.0.0.1:9\n", 0), 0u) << debug.err;
  // cause is whatever follows the plain message's single line.
  const std::string cause = debug.err.substr(std::string("cannot connect to Orv API at http://127.0.0.1:9\n").size());
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(cause.back(), '\n');
  // The first line feed is the last byte, so the cause is exactly one line.
  EXPECT_EQ(cause.find('\n'), cause.size() - 1) << cause;  // one line
  // Debug output must not reveal the token either.
  EXPECT_EQ(debug.err.find("tok-rw"), std::string::npos);
}

}  // namespace
