// What the framework hands to run functions: the selected command, its
// argument words and flag values, wherever the flags stand.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"

namespace {

// Builds a small command tree whose run functions record into Seen what the framework passed them.
// Word lists are run through cli::execute, and the test compares the recorded command path,
// argument words, flag values and which flags were set. Tree::run clears Seen before each call, so
// a run that never reaches a run function leaves it empty. The cases check that flags may stand
// anywhere, and that a command with flag parsing disabled gets every word except its own name.
// They also check how returned errors and Fatal outcomes surface, and that dispatch never changes
// the tree.
struct Seen {
  std::string path;
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;
  std::vector<std::string> changed;
};

// A tree shaped like the real one: persistent flags on the root, a group with
// a leaf, a command with an exact argument count, one that parses no flags.
struct Tree {
  Seen seen;
  std::unique_ptr<cli::Command> root;

  Tree() {
    // Captures this, so a Tree must not be moved once built: the stored lambdas would keep writing
    // to the old Seen.
    auto record = [this](cli::Call& call) -> cli::Outcome {
      seen.path = call.command().commandPath();
      seen.args = call.args();
      // An unset string flag reads as its default, which is why api-url always shows its default
      // below.
      for (const char* f : {"api-url", "env"}) seen.flags[f] = call.stringFlag(f);
      seen.flags["allow-insecure"] = call.boolFlag("allow-insecure") ? "true" : "false";
      for (const char* f : {"api-url", "env", "allow-insecure"})
        if (call.changed(f)) seen.changed.push_back(f);
      return cli::Success{};
    };
    root = std::make_unique<cli::Command>("app", "App", "The app.");
    root->addPersistentFlag({"api-url", cli::FlagType::String, "https://x", "API"});
    root->addPersistentFlag({"allow-insecure", cli::FlagType::Bool, "false", "Insecure"});
    root->addPersistentFlag({"env", cli::FlagType::String, "", "Env"});
    auto grp = std::make_unique<cli::Command>("grp", "Group");
    grp->add(std::make_unique<cli::Command>("leaf", "Leaf", "", record));
    root->add(std::move(grp));
    // The use string carries argument words after the name; only the first word, "one", is the
    // command name.
    root->add(std::make_unique<cli::Command>("one ARG", "One", "", record)).setExactArgs(1);
    root->add(std::make_unique<cli::Command>("raw -- <cmd>", "Raw", "", record)).setDisableFlagParsing(true);
    root->add(std::make_unique<cli::Command>("fails", "Fails", "", [](cli::Call&) -> cli::Outcome {
      return errs::Error("it broke");
    }));
    root->add(std::make_unique<cli::Command>("fatal", "Fatal", "", [](cli::Call&) -> cli::Outcome {
      return cli::Fatal{"fatal report"};
    }));
    // Adds help, completion and the two hidden request commands after the tree's own children.
    cli::addFrameworkCommands(*root);
  }

  cli::Outcome run(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::ostringstream out, errs;
    // Reset so that a call failing before any run function shows no values left from an earlier
    // call.
    seen = {};
    auto o = cli::execute(*root, args, out, errs);
    if (err) *err = errs.str();
    return o;
  }
};

TEST(Framework, FlagsMayStandBeforeOrAfterCommandWords) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> wantArgs;
    std::string env, allow;
  };
  // "--env grp grp leaf" takes the first grp as the flag's value, even though it names a command.
  // For the bool flag, later occurrences override earlier ones, and a bare --allow-insecure means
  // true. "--" ends flag parsing, so --env after it is an argument word. A lone dash and an empty
  // word are arguments, while "-x" right after --env is taken as its value.
  const Case cases[] = {
      {{"--env", "prod", "grp", "leaf"}, "app grp leaf", {}, "prod", "false"},
      {{"grp", "leaf", "--env", "prod"}, "app grp leaf", {}, "prod", "false"},
      {{"grp", "--env=prod", "leaf", "x"}, "app grp leaf", {"x"}, "prod", "false"},
      {{"--allow-insecure", "grp", "leaf"}, "app grp leaf", {}, "", "true"},
      {{"grp", "leaf", "--allow-insecure=F"}, "app grp leaf", {}, "", "false"},
      {{"grp", "leaf", "--allow-insecure=True", "--allow-insecure=0", "--allow-insecure"}, "app grp leaf", {}, "", "true"},
      {{"--env", "grp", "grp", "leaf"}, "app grp leaf", {}, "grp", "false"},
      {{"grp", "leaf", "a", "--", "--env", "b"}, "app grp leaf", {"a", "--env", "b"}, "", "false"},
      {{"grp", "leaf", "-", "", "--env", "-x"}, "app grp leaf", {"-", ""}, "-x", "false"},
      {{"one", "--env", "e", "K=v"}, "app one", {"K=v"}, "e", "false"},
  };
  Tree t;
  for (const auto& c : cases) {
    std::string err;
    auto o = t.run(c.args, &err);
    EXPECT_TRUE(std::holds_alternative<cli::Success>(o)) << ::testing::PrintToString(c.args) << err;
    EXPECT_EQ(t.seen.path, c.path) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seen.args, c.wantArgs) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seen.flags["env"], c.env) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seen.flags["allow-insecure"], c.allow) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.seen.flags["api-url"], "https://x");
  }
  t.run({"grp", "leaf", "--env="});
  // An explicitly given empty value still counts as changed.
  EXPECT_EQ(t.seen.changed, std::vector<std::string>{"env"});
}

TEST(Framework, CommandWithoutFlagParsingGetsEveryOtherWordAsTyped) {
  Tree t;
  t.run({"--env", "e", "raw", "--help", "-x", "--", "ls", "-la"});
  EXPECT_EQ(t.seen.path, "app raw");
  // Even the words before raw reach it, and nothing is parsed as a flag, so env keeps its default
  // and no flag is marked changed.
  EXPECT_EQ(t.seen.args, (std::vector<std::string>{"--env", "e", "--help", "-x", "--", "ls", "-la"}));
  EXPECT_EQ(t.seen.flags["env"], "");
  EXPECT_TRUE(t.seen.changed.empty());
  t.run({"raw"});
  EXPECT_EQ(t.seen.path, "app raw");
  EXPECT_TRUE(t.seen.args.empty());
}

TEST(Framework, ReturnedFailureBecomesStatusOneOtherOutcomesPassThrough) {
  Tree t;
  std::string err;
  auto o = t.run({"fails"}, &err);
  ASSERT_TRUE(std::holds_alternative<cli::ExitStatus>(o));
  EXPECT_EQ(std::get<cli::ExitStatus>(o).code, 1);
  // A returned error prints the Error line and the command's usage, ends with a blank line, and
  // becomes status 1.
  EXPECT_EQ(err.rfind("Error: it broke\nUsage:\n  app fails [flags]\n", 0), 0u) << err;
  EXPECT_EQ(err.substr(err.size() - 2), "\n\n");

  o = t.run({"fatal"}, &err);
  ASSERT_TRUE(std::holds_alternative<cli::Fatal>(o));
  EXPECT_EQ(std::get<cli::Fatal>(o).message, "fatal report");
  // Fatal is handed back unchanged, and the framework prints nothing for it.
  EXPECT_EQ(err, "");
}

TEST(Framework, DispatchLeavesTheTreeAsItWas) {
  Tree t;
  auto names = [&] {
    std::vector<std::string> v;
    for (const auto& c : t.root->children()) v.push_back(c->name() + (c->hidden() ? " (hidden)" : ""));
    return v;
  };
  const std::vector<std::string> built = names();
  // Children keep the order they were added in, with the framework commands after them and the
  // request commands marked hidden.
  EXPECT_EQ(built, (std::vector<std::string>{"grp", "one", "raw", "fails", "fatal", "help", "completion",
                                             "__complete (hidden)", "__completeNoDesc (hidden)"}));
  t.run({"__complete", "g"});
  t.run({"help"});
  t.run({"nope"});
  // Running completion, help and an unknown word leaves exactly the same children.
  EXPECT_EQ(names(), built);
}

}  // namespace
