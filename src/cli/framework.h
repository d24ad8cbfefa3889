// Internals shared by the dispatcher and the completion commands.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

// A flag as one command sees it: its own, or inherited from an ancestor's
// persistent flags.
struct FlagEntry {
  Flag flag;
  bool inherited = false;
};

class FlagSet {
 public:
  // The command's own local and persistent flags, then the persistent flags of
  // its ancestors (the nearest definition of a name wins); withHelp adds the
  // -h/--help flag every command has.
  FlagSet(const Command& cmd, bool withHelp);
  const FlagEntry* byName(std::string_view name) const;
  const FlagEntry* byShorthand(char c) const;
  const std::vector<FlagEntry>& entries() const { return entries_; }

 private:
  void add(const Flag& f, bool inherited);
  std::vector<FlagEntry> entries_;
};

// Where the command words lead: the selected command and the words left for
// its flag parser (the command words taken out).
struct Selection {
  Command* cmd = nullptr;
  std::vector<std::string> rest;
  std::optional<std::string> unknown;  // a word at the root that names no command
};

Selection select(Command& root, const std::vector<std::string>& args);
// Listed in help and offered as a suggestion: not hidden, not `help`, and
// runnable or holding such a child.
bool available(const Command& c);
std::string usage(const Command& c);
std::string help(const Command& c);
std::string suggestions(const Command& root, const std::string& typed);
std::vector<const Command*> sortedChildren(const Command& c);
// Index of the first word in rest that is neither a flag nor a flag's value.
std::optional<std::size_t> firstWord(const Command& c, const std::vector<std::string>& rest);

// The framework's `completion` group and the hidden request command.
std::unique_ptr<Command> newCompletionCmd(const std::string& program);
std::unique_ptr<Command> newCompleteRequestCmd(const std::string& name, bool withDescriptions);

}  // namespace cli
