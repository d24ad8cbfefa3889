// The command shell as a user meets it: help, usage, failures and dispatch,
// run in-process on the real command tree with captured streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"

namespace {

// Runs the real command tree in-process. Output goes to string streams, the working directory is
// an error value, the service factory's transport always fails, and the token store is built from
// an empty environment. The captured text and outcome are then compared exactly. Result pairs both
// streams with the cli::Outcome and maps it to a status: Success gives 0, ExitStatus its code, and
// any other outcome gives -1, which no case expects. The long constants are exact help and usage
// texts, built so that each subcommand's text ends with the shared global-flag block. The tests
// cover help, unknown commands and suggestions, flag and argument failures, completion scripts and
// requests, and arbitrary argument bytes.
struct Result {
  std::string out, err;
  cli::Outcome outcome;
  int status() const {
    if (std::holds_alternative<cli::Success>(outcome)) return 0;
    if (auto* s = std::get_if<cli::ExitStatus>(&outcome)) return s->code;
    return -1;
  }
};

// The real tree with captured streams; nothing reaches the network or files.
Result runOrv(const std::vector<std::string>& args) {
  // The same two streams go to the context and to execute, so text from run functions and from the
  // framework lands in one capture.
  std::ostringstream out, err;
  cmd::Context ctx{
      .io = {.out = out, .err = err},
      .cwd = errs::fail("no working directory"),
      .service = api::clientFactory(
          [] { return errs::Result<std::unique_ptr<net::Transport>>(errs::fail("no network in tests")); }),
      .tokens = auth::fileStore(platform::Environ{}),
  };
  // A new tree for each call, so no parsed flag value carries from one case into the next.
  auto root = cmd::newRootCmd(ctx);
  cli::Outcome o = cli::execute(*root, args, out, err);
  return {out.str(), err.str(), std::move(o)};
}

// Shared by root help and by every root-level failure; the commands are listed in name order and
// the hidden request commands do not appear.
const std::string kRootUsage =
    "Usage:\n"
    "  orv [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  envs        List environments for the current project\n"
    "  help        Help about any command\n"
    "  init        Initialize a .orvfile file in the current directory\n"
    "  login       Authenticate with the Orv API\n"
    "  logout      Revoke the current session and remove local credentials\n"
    "  run         Run a command with secrets injected into the environment\n"
    "  secrets     Manage secrets in the vault\n"
    "  version     Print the version number\n"
    "\n"
    "Flags:\n"
    "      --allow-insecure   Allow HTTP (non-TLS) API connections\n"
    "      --api-url string   Orv API base URL (default \"https://api.orv.dev\")\n"
    "      --env string       Override the default environment from .orvfile\n"
    "  -h, --help             help for orv\n"
    "\n"
    "Use \"orv [command] --help\" for more information about a command.\n";

// Help is the long description, a blank line, then usage; the group and leaf help texts below
// follow the same pattern.
const std::string kRootHelp = "Orv is an open-source secrets manager for developer teams.\n\n" + kRootUsage;

// Appended below every subcommand's own flags: the root's persistent flags show there as global
// flags, without -h.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --allow-insecure   Allow HTTP (non-TLS) API connections\n"
    "      --api-url string   Orv API base URL (default \"https://api.orv.dev\")\n"
    "      --env string       Override the default environment from .orvfile\n";

const std::string kSecretsHelp =
    "Manage secrets in the vault\n"
    "\n"
    "Usage:\n"
    "  orv secrets [command]\n"
    "\n"
    "Available Commands:\n"
    "  export      Print the environment's secrets to standard output\n"
    "  get         Print the value of one secret\n"
    "  list        List secret key names in the current environment\n"
    "  pull        Pull secrets and write them atomically to .env\n"
    "  push        Push secrets from local .env file to the vault\n"
    "  set         Set a single secret\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for secrets\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"orv secrets [command] --help\" for more information about a command.\n";

const std::string kSetUsage =
    "Usage:\n"
    "  orv secrets set KEY=value [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help    help for set\n"
    "      --stdin   Read the value from standard input; the argument is then the secret's NAME alone\n"
    "\n" +
    kGlobalFlags;

// run's Flags block lists only -h, although its text says it reads no flags at all.
const std::string kRunHelp =
    "Run a command with the environment's secrets added to its environment variables.\n\n"
    "run reads no flags: every word after it (after one optional --) is the\n"
    "program and its arguments. Choose the environment with ORV_ENV=name and allow\n"
    "a plain-HTTP service with ORV_ALLOW_INSECURE=1.\n\n"
    "orv prints nothing of its own once the program starts, and ends with the\n"
    "program's exit status. When the program cannot be started, orv prints one\n"
    "line on standard error naming it and the cause, and exits with status 1.\n\n"
    "ORV_TOKEN is removed from the command's environment: it gets the secrets,\n"
    "not the credential.\n"
    "\n"
    "When the service is down:\n"
    "  ORV_FALLBACK=24h  keep the secrets that run, secrets get and secrets export fetch, encrypted\n"
    "                    with a key from your token, and use them when the service cannot be\n"
    "                    reached or answers 429 or 5xx, while they are younger than 24h (or 30m,\n"
    "                    7d, 1h30m...); a line on standard error says so\n"
    "  ORV_OFFLINE=1     use only the kept secrets (up to ORV_FALLBACK's age, else 24h) and never\n"
    "                    connect\n"
    "The .env text (--format dotenv, secrets pull) is the service's own and is never kept.\n"
    "\n"
    "Usage:\n"
    "  orv run -- <command> [args...] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for run\n"
    "\n" +
    kGlobalFlags;

// Usage of a leaf whose only own flag is -h; path may carry argument words, as in "help
// [command]".
std::string usageOf(const std::string& path, const std::string& name) {
  return "Usage:\n  orv " + path + " [flags]\n\nFlags:\n  -h, --help   help for " + name + "\n\n" + kGlobalFlags;
}

TEST(Dispatch, HelpGoesToStdoutWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An unknown word below a group is not an error: "secrets nosuch words" prints the group's help
  // with status 0. With "set -h a b", help wins over the argument count, so the two extra words
  // cause no failure. "help" followed by a path, even one ending in an unknown word, shows help
  // for the deepest command it names.
  const Case cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"--help", "secrets"}, kRootHelp},  // --help is not known to skip no value while selecting
      {{"secrets"}, kSecretsHelp},
      {{"secrets", "nosuch", "words"}, kSecretsHelp},
      {{"help", "secrets"}, kSecretsHelp},
      {{"help", "secrets", "nosuch"}, kSecretsHelp},
      {{"secrets", "set", "--help"}, "Set a single secret\n\n" + kSetUsage},
      {{"secrets", "set", "-h", "a", "b"}, "Set a single secret\n\n" + kSetUsage},
      {{"help", "secrets", "set"}, "Set a single secret\n\n" + kSetUsage},
      {{"help", "run"}, kRunHelp},
      {{"help", "help"},
       "Help provides help for any command in the application.\nSimply type orv help [path to command] for full "
       "details.\n\n" +
           usageOf("help [command]", "help")},
      {{"version", "--help"}, "Print the version number\n\n" + usageOf("version", "version")},
  };
  for (const auto& c : cases) {
    Result r = runOrv(c.args);
    EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status(), 0) << ::testing::PrintToString(c.args);
  }
}

TEST(Dispatch, UnknownCommandSuggestsByDistanceAndPrefix) {
  Result r = runOrv({"logn"});
  EXPECT_EQ(r.out, "");
  // The full text once: the error line, the suggestion block, then the hint line that every case
  // below also ends with.
  EXPECT_EQ(r.err,
            "Error: unknown command \"logn\" for \"orv\"\n\nDid you mean this?\n\tlogin\n\nRun 'orv --help' for usage.\n");
  EXPECT_EQ(r.status(), 1);

  struct Case {
    std::vector<std::string> args;
    std::string block;
  };
  // "lo" is a prefix of two commands, so both are offered, and "SECRET" shows that matching
  // ignores letter case. In the --env case, prod is the flag's value, so Ver is the command word.
  // An unknown first word is the only one considered, so "xyzzy secrets" gets no block. The hidden
  // request commands are never offered, even for a near miss.
  const Case cases[] = {
      {{"lo"}, "\n\nDid you mean this?\n\tlogin\n\tlogout\n"},
      {{"SECRET"}, "\n\nDid you mean this?\n\tsecrets\n"},
      {{"--env", "prod", "Ver"}, "\n\nDid you mean this?\n\tversion\n"},
      {{"hlep"}, ""},  // help is never suggested
      {{"xyzzy", "secrets"}, ""},
      {{"__complete2"}, ""},
  };
  for (const auto& c : cases) {
    Result r = runOrv(c.args);
    // For the --env case the unknown word is the third argument, after the flag and its value.
    std::string word = c.args[0] == "--env" ? c.args[2] : c.args[0];
    EXPECT_EQ(r.err, "Error: unknown command \"" + word + "\" for \"orv\"" + c.block + "\nRun 'orv --help' for usage.\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status(), 1);
  }
}

TEST(Dispatch, FlagAndArgumentFailuresPrintErrorAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  // Failures print the usage of the command reached so far; here that is the list leaf with its
  // --json flag.
  const std::string listUsage =
      "Usage:\n  orv secrets list [flags]\n\nFlags:\n  -h, --help   help for list\n"
      "      --json   Print one JSON array of the service's secret records instead of text\n\n" +
      kGlobalFlags;
  // In "-hx" the h is known, so only x is named, as -x; in "-xyz" the first unknown letter is
  // named with the whole cluster. Three dashes are a syntax error, not an unknown flag. A flag
  // that stands before the command words is still reported with the usage of the command finally
  // selected. An empty value after "=" is not read as false.
  const Case cases[] = {
      {{"--version"}, "unknown flag: --version", kRootUsage},
      {{"secrets", "list", "--bogus=1"}, "unknown flag: --bogus", listUsage},
      {{"secrets", "list", "-x"}, "unknown shorthand flag: 'x' in -x", listUsage},
      {{"secrets", "list", "-hx"}, "unknown shorthand flag: 'x' in -x", listUsage},
      {{"secrets", "list", "-xyz"}, "unknown shorthand flag: 'x' in -xyz", listUsage},
      {{"--api-url"}, "flag needs an argument: --api-url", kRootUsage},
      {{"secrets", "list", "--env"}, "flag needs an argument: --env", listUsage},
      {{"---env", "x"}, "bad flag syntax: ---env", kRootUsage},
      {{"--allow-insecure=maybe", "secrets", "list"},
       "invalid argument \"maybe\" for \"--allow-insecure\" flag: not a boolean (use true or false)", listUsage},
      {{"secrets", "list", "--allow-insecure="},
       "invalid argument \"\" for \"--allow-insecure\" flag: not a boolean (use true or false)", listUsage},
      {{"secrets", "set"}, "accepts 1 arg(s), received 0", kSetUsage},
      {{"secrets", "set", "A=1", "B=2"}, "accepts 1 arg(s), received 2", kSetUsage},
      {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"orv completion bash\"",
       "Usage:\n  orv completion bash [flags]\n\nFlags:\n  -h, --help              help for bash\n"
           "      --no-descriptions   disable completion descriptions\n\n" +
           kGlobalFlags},
      // A returned failure of a run function.
      {{"secrets", "set", "=b"}, "argument must be in KEY=value format", kSetUsage},
  };
  for (const auto& c : cases) {
    Result r = runOrv(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    // Every failure has the same shape: one Error line, the usage, then a blank line.
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + c.usage + "\n") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status(), 1) << ::testing::PrintToString(c.args);
  }
}

TEST(Dispatch, HelpTopicThatNamesNothingGoesToStderrWithStatusZero) {
  // An unknown topic goes to standard error with status 0; the first word is set in backticks and
  // later words in double quotes, and a backtick inside stays as it is.
  Result r = runOrv({"help", "nosuch", "a`b"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch` \"a`b\"]\n" + kRootUsage);
  EXPECT_EQ(r.status(), 0);
}

TEST(Dispatch, VersionIgnoresExtraWordsAndFlags) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"version", "a", "b"}, {"--env", "x", "version"}, {"version", "--allow-insecure", "--api-url=u"}}) {
    Result r = runOrv(args);
    EXPECT_EQ(r.out, std::string(cmd::kVersionLine) + "\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), 0);
  }
}

TEST(Dispatch, CompletionScriptsNameTheRequestCommand) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Result r = runOrv({"completion", shell});
    EXPECT_EQ(r.status(), 0) << shell;
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
    // With descriptions on, the script must not name the request that drops them.
    EXPECT_EQ(r.out.find("__completeNoDesc"), std::string::npos) << shell;
    Result n = runOrv({"completion", shell, "--no-descriptions"});
    EXPECT_NE(n.out.find("__completeNoDesc"), std::string::npos) << shell;
  }
  // Without a shell word the completion group prints its help, like any group.
  Result group = runOrv({"completion"});
  EXPECT_EQ(group.status(), 0);
  EXPECT_EQ(group.out.rfind("Generate the autocompletion script for the specified shell\n\nUsage:\n  orv completion [command]\n", 0),
            0u)
      << group.out;
}

TEST(Dispatch, CompletionRequestsAnswerCandidates) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Each candidate is one line, followed by a tab and its description for __complete. The answer
  // ends with a line holding a colon and a number. Flags and their values before the word being
  // completed are parsed, so completion continues below secrets. "help" completes along the
  // command tree the same way. Giving no words lists every visible command. A flag with fixed
  // values offers them after a space, and after "=" each candidate repeats the flag and "=". A
  // flag that takes any value, like --env, offers nothing.
  const Case cases[] = {
      {{"__complete", "se"}, "secrets\tManage secrets in the vault\n:4\n"},
      {{"__complete", "secrets", "p"},
       "pull\tPull secrets and write them atomically to .env\npush\tPush secrets from local .env file to the vault\n:4\n"},
      {{"__completeNoDesc", "--a"}, "--allow-insecure\n--api-url\n:4\n"},
      {{"__completeNoDesc", "--env", "prod", "secrets", "--allow-insecure", "l"}, "list\n:4\n"},
      {{"__completeNoDesc", "help", "secrets", "s"}, "set\n:4\n"},
      {{"__completeNoDesc", "--env", ""}, ":4\n"},       // a flag's value: nothing to offer
      {{"__completeNoDesc", "secrets", "set", ""}, ":4\n"},
      {{"__completeNoDesc", "run", ""}, ":0\n"},         // the shell completes the child's words
      {{"__completeNoDesc", "nosuch", ""}, ":4\n"},
      {{"__completeNoDesc"}, "completion\nenvs\nhelp\ninit\nlogin\nlogout\nrun\nsecrets\nversion\n:4\n"},
      {{"__completeNoDesc", "secrets", ""}, "export\nget\nlist\npull\npush\nset\n:4\n"},
      // A flag with a fixed few values offers them, after a space or an "=".
      {{"__completeNoDesc", "secrets", "export", "--format", ""}, "dotenv\njson\nshell\nfish\npowershell\n:4\n"},
      {{"__completeNoDesc", "secrets", "export", "--format", "s"}, "shell\n:4\n"},
      {{"__completeNoDesc", "secrets", "export", "--format=j"}, "--format=json\n:4\n"},
      {{"__completeNoDesc", "secrets", "export", "--format=x"}, ":4\n"},
      {{"__completeNoDesc", "secrets", "export", "--env="}, ":4\n"},
      {{"__completeNoDesc", "secrets", "export", "--f"}, "--format\n:4\n"},
      {{"__completeNoDesc", "secrets", "set", "--s"}, "--stdin\n:4\n"},
      {{"__completeNoDesc", "envs", "--j"}, "--json\n:4\n"},
      {{"__completeNoDesc", "secrets", "list", "--j"}, "--json\n:4\n"},
      {{"__completeNoDesc", "init", "--p"}, "--project\n:4\n"},
      {{"__completeNoDesc", "init", "--d"}, "--default-env\n:4\n"},
  };
  for (const auto& c : cases) {
    Result r = runOrv(c.args);
    EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), 0);
  }
  // The request command is hidden: no help topic.
  EXPECT_EQ(runOrv({"help", "__complete"}).err.rfind("Unknown help topic [`__complete`]\n", 0), 0u);
}

TEST(Dispatch, AnyArgumentBytesGiveAnAnswer) {
  const std::string big(100 * 1024, 'a');
  // The whole 100 KiB word is echoed back in the error.
  Result r = runOrv({big});
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.err, "Error: unknown command \"" + big + "\" for \"orv\"\nRun 'orv --help' for usage.\n");

  // Bytes that are not valid UTF-8, and the escape control byte, are written as \x escapes, while
  // the printable "[31m" stays as it is.
  r = runOrv({"\xff\x1b[31m\xc3"});
  EXPECT_EQ(r.err, "Error: unknown command \"\\xff\\x1b[31m\\xc3\" for \"orv\"\nRun 'orv --help' for usage.\n");

  // A valid two-byte UTF-8 letter is reported as a single shorthand character.
  r = runOrv({"secrets", "list", "-\xc3\xa9"});
  EXPECT_EQ(r.err.rfind("Error: unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9\n", 0), 0u) << r.err;

  std::vector<std::string> many(10000, "word");
  many[0] = "version";
  r = runOrv(many);
  EXPECT_EQ(r.out, std::string(cmd::kVersionLine) + "\n");

  many[0] = "secrets";
  many[1] = "set";
  r = runOrv(many);
  // 10000 words minus secrets and set leaves 9998 arguments for set.
  EXPECT_EQ(r.err.rfind("Error: accepts 1 arg(s), received 9998\n", 0), 0u);

  r = runOrv({""});
  EXPECT_EQ(r.status(), 1);
  // An empty word is an unknown command too.
  EXPECT_EQ(r.err.rfind("Error: unknown command \"\" for \"orv\"", 0), 0u);

  r = runOrv({"secrets", "", "-"});
  // An empty word and a lone dash under a group give that group's help, as any unknown word there
  // does.
  EXPECT_EQ(r.out, kSecretsHelp);
}

}  // namespace
