// A small command-line framework: nested commands, persistent flags, generated
// help and usage, did-you-mean suggestions, help and completion commands.
// It knows nothing of any particular command; the outcome goes back to main.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/outcome.h"

namespace cli {

enum class FlagType { Bool, String };

struct Flag {
  std::string name;        // long name without dashes
  FlagType type = FlagType::String;
  std::string defValue;    // default as text ("false" for booleans)
  std::string usage;       // help text
  char shorthand = 0;      // one letter, or 0
  std::vector<std::string> values = {};  // the values completion offers, if a fixed few
};

class Command;

// What a run function receives: the command that ran, its argument words and
// the parsed flags (its own and the persistent ones of its ancestors).
class Call {
 public:
  // values holds every flag of the command, set or defaulted (booleans as
  // "true"/"false"); changed names the flags given on the command line. Without
  // it, every flag present in values counts as given (handy in tests).
  Call(Command& cmd, std::vector<std::string> args, std::map<std::string, std::string> values,
       std::optional<std::set<std::string>> changed = std::nullopt)
      : cmd_(cmd), args_(std::move(args)), values_(std::move(values)), changed_(std::move(changed)) {}

  Command& command() const { return cmd_; }
  const std::vector<std::string>& args() const { return args_; }

  // A failed lookup reads as false / empty.
  bool boolFlag(const std::string& name) const;
  std::string stringFlag(const std::string& name) const;
  bool changed(const std::string& name) const;

  // The dispatch's streams, for the framework's own commands (help,
  // completion); std::cout and std::cerr until the dispatch sets them.
  std::ostream& out() const;
  std::ostream& err() const;
  void bindStreams(std::ostream& out, std::ostream& err) {
    out_ = &out;
    err_ = &err;
  }

 private:
  Command& cmd_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> values_;  // set or defaulted flag values
  std::optional<std::set<std::string>> changed_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

using RunFn = std::function<Outcome(Call&)>;

class Command {
 public:
  Command(std::string use, std::string shortHelp, std::string longHelp = {}, RunFn run = {})
      : use_(std::move(use)), short_(std::move(shortHelp)), long_(std::move(longHelp)), run_(std::move(run)) {}

  // Registration, done once before dispatch.
  Command& add(std::unique_ptr<Command> child);
  Command& addPersistentFlag(Flag f);
  Command& addLocalFlag(Flag f);
  Command& setExactArgs(int n) { exactArgs_ = n; return *this; }
  Command& setDisableFlagParsing(bool v) { disableFlagParsing_ = v; return *this; }
  Command& setHidden(bool v) { hidden_ = v; return *this; }
  Command& setRun(RunFn run) { run_ = std::move(run); return *this; }
  // The framework's `help`: listed in help, never suggested.
  Command& setHelpCommand(bool v) { helpCommand_ = v; return *this; }

  // Queries.
  std::string name() const;          // first word of the use line
  std::string commandPath() const;   // "orv secrets set"
  const std::string& use() const { return use_; }
  const std::string& shortHelp() const { return short_; }
  const std::string& longHelp() const { return long_; }
  bool runnable() const { return static_cast<bool>(run_); }
  bool hidden() const { return hidden_; }
  bool disableFlagParsing() const { return disableFlagParsing_; }
  bool helpCommand() const { return helpCommand_; }
  std::optional<int> exactArgs() const { return exactArgs_; }
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  const std::vector<Flag>& persistentFlags() const { return persistent_; }
  const std::vector<Flag>& localFlags() const { return local_; }
  const RunFn& run() const { return run_; }

 private:
  std::string use_, short_, long_;
  RunFn run_;
  std::optional<int> exactArgs_;
  bool disableFlagParsing_ = false;
  bool hidden_ = false;
  std::vector<Flag> persistent_, local_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  bool helpCommand_ = false;
};

// Adds the framework's `help` and `completion` commands to root, after its own
// children, and the hidden commands that answer a shell's completion requests
// (`__complete`, `__completeNoDesc`). Called once, when the tree is built.
void addFrameworkCommands(Command& root);

// Dispatches the argument words (everything after the program's name) on root,
// which holds the framework's commands (addFrameworkCommands); the tree is not
// changed. Help goes to out, failures to err. A returned failure is printed
// here ("Error: ", the message, the usage block, a blank line) and becomes
// ExitStatus{1}, as does an unknown command; help and the unknown-help-topic
// notice are Success. Every other outcome of the run function is handed back
// unchanged for main to carry out.
Outcome execute(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
