// The dispatcher: command selection, flag parsing, help and usage, failures.
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/framework.h"
#include "cli/words.h"
#include "text/text.h"

namespace cli {

// ---- Call ------------------------------------------------------------------------

bool Call::boolFlag(const std::string& name) const {
  // parseFlags stores booleans as the text "true" or "false", so any other stored text, or no
  // entry, reads as false.
  auto it = values_.find(name);
  return it != values_.end() && it->second == "true";
}
std::string Call::stringFlag(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? "" : it->second;
}
// Falls back to the process streams until bindStreams is called, as execute does before running a
// command.
std::ostream& Call::out() const { return out_ ? *out_ : std::cout; }
std::ostream& Call::err() const { return err_ ? *err_ : std::cerr; }

bool Call::changed(const std::string& name) const {
  // With a changed set, only flags given on the command line count; without one, any flag present
  // in values counts, defaults included.
  if (changed_) return changed_->count(name) > 0;
  return values_.count(name) > 0;
}

// ---- Command -----------------------------------------------------------------------

Command& Command::add(std::unique_ptr<Command> child) {
  // The parent link lets commandPath and FlagSet walk upward; the returned reference lets the
  // caller keep registering on the new child.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}
Command& Command::addPersistentFlag(Flag f) {
  persistent_.push_back(std::move(f));
  return *this;
}
Command& Command::addLocalFlag(Flag f) {
  local_.push_back(std::move(f));
  return *this;
}
// A use line without a space is all name: find returns npos and substr takes the whole string.
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }
std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

// ---- flag sets -----------------------------------------------------------------------

FlagSet::FlagSet(const Command& cmd, bool withHelp) {
  // Order sets precedence: local flags, then the command's persistent ones, then help, then
  // ancestors' persistent flags, nearest first; add drops later duplicates by name, so a command
  // can shadow an inherited flag.
  for (const auto& f : cmd.localFlags()) add(f, false);
  for (const auto& f : cmd.persistentFlags()) add(f, false);
  if (withHelp && !byName("help")) add(Flag{"help", FlagType::Bool, "false", "help for " + cmd.name(), 'h'}, false);
  for (const Command* p = cmd.parent(); p; p = p->parent())
    for (const auto& f : p->persistentFlags()) add(f, true);
}

void FlagSet::add(const Flag& f, bool inherited) {
  if (byName(f.name)) return;
  entries_.push_back({f, inherited});
  // A shorthand already claimed by an earlier entry is cleared on the new one, so each letter maps
  // to the first flag that took it.
  if (f.shorthand && byShorthand(f.shorthand) != &entries_.back()) entries_.back().flag.shorthand = 0;
}

const FlagEntry* FlagSet::byName(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.flag.name == name) return &e;
  return nullptr;
}

const FlagEntry* FlagSet::byShorthand(char c) const {
  for (const auto& e : entries_)
    if (e.flag.shorthand != 0 && e.flag.shorthand == c) return &e;
  return nullptr;
}

namespace {

using ::text::startsWith;

// Whether a flag word written without "=" takes the next word as its value, as
// far as the flags known during selection tell.
bool takesNextWord(const std::string& s, const FlagSet& known) {
  if (s.find('=') != std::string::npos) return false;
  if (startsWith(s, "--")) {
    const FlagEntry* f = known.byName(std::string_view(s).substr(2));
    // An unknown long flag is assumed to take a value, so during selection its next word is
    // skipped as that value.
    return !(f && f->flag.type == FlagType::Bool);
  }
  // Only a single shorthand such as "-o" can take the next word; a run such as "-abc" or "-ofile"
  // is taken to hold its own value.
  if (s.size() == 2) {
    const FlagEntry* f = known.byShorthand(s[1]);
    return !(f && f->flag.type == FlagType::Bool);
  }
  return false;
}

// Index in args of the first word that is neither a flag nor a flag's value,
// before any "--".
std::optional<std::size_t> firstCommandWord(const std::vector<std::string>& args, const FlagSet& known) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    if (startsWith(s, "-")) {
      // With a String flag api-url known, ["--api-url", "prod", "deploy"] skips "prod" as the
      // value and returns index 2.
      if (takesNextWord(s, known)) ++i;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

// The first child with the name wins; hidden and framework commands are matched too.
Command* childNamed(Command& c, const std::string& name) {
  for (auto& child : c.children())
    if (child->name() == name) return child.get();
  return nullptr;
}

bool hasAvailableChildren(const Command& c) {
  for (const auto& child : c.children())
    if (available(*child)) return true;
  return false;
}

// "      --api-url string   Orv API base URL (default "https://api.orv.dev")"
std::string flagUsages(const std::vector<const FlagEntry*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const FlagEntry* e : flags) {
    const Flag& f = e->flag;
    // Both forms put "--name" at the same column: "  -h, --" and six spaces plus "--" are each
    // eight characters.
    std::string left = f.shorthand ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
    if (f.type == FlagType::String) left += " string";
    std::string right = f.usage;
    if (f.type == FlagType::String && !f.defValue.empty()) right += " (default " + words::quote(f.defValue) + ")";
    if (f.type == FlagType::Bool && f.defValue == "true") right += " (default true)";
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    if (!out.empty()) out += '\n';
    // The left column is padded to the widest entry plus three spaces; trimEnd drops the trailing
    // spaces when a flag has no usage text.
    out += ::text::trimEnd(left + std::string(width - left.size() + 3, ' ') + right);
  }
  return out;
}

std::vector<const FlagEntry*> sortedFlags(const FlagSet& fs, bool inherited) {
  std::vector<const FlagEntry*> v;
  for (const auto& e : fs.entries())
    if (e.inherited == inherited) v.push_back(&e);
  std::sort(v.begin(), v.end(), [](const FlagEntry* a, const FlagEntry* b) { return a->flag.name < b->flag.name; });
  return v;
}

// ---- flag parsing -----------------------------------------------------------------

struct Parsed {
  std::map<std::string, std::string> values;
  std::set<std::string> changed;
  std::vector<std::string> args;
};

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

std::optional<std::string> setFlag(Parsed& p, const Flag& f, const std::string& value) {
  if (f.type == FlagType::Bool) {
    auto b = parseBool(value);
    if (!b)
      return "invalid argument " + words::quote(value) + " for " + words::quote("--" + f.name) +
             " flag: not a boolean (use true or false)";
    // Stored in normal form, so a Bool flag given as "=1" or "=T" leaves "true" for boolFlag.
    p.values[f.name] = *b ? "true" : "false";
  } else {
    p.values[f.name] = value;
  }
  // A flag set on the command line counts as changed even when set to its default value.
  p.changed.insert(f.name);
  return std::nullopt;
}

// Parses flags anywhere among the words; "--" ends them. Returns the failure text.
std::optional<std::string> parseFlags(const FlagSet& fs, const std::vector<std::string>& words, Parsed& p) {
  // Every flag first gets its default so the run function sees all of them; a Bool default that
  // parseBool rejects becomes "false".
  for (const auto& e : fs.entries())
    p.values[e.flag.name] = e.flag.type == FlagType::Bool ? (parseBool(e.flag.defValue).value_or(false) ? "true" : "false")
                                                          : e.flag.defValue;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    // A lone "-" and any word not starting with a dash is an argument; flags and arguments may be
    // interleaved.
    if (s.size() < 2 || s[0] != '-') {
      p.args.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Everything after "--" is an argument, even words that look like flags.
        p.args.insert(p.args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        return std::nullopt;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const FlagEntry* e = fs.byName(name);
      if (!e) return "unknown flag: --" + name;
      // Without "=", a Bool flag means true and never takes the next word; a String flag takes the
      // next word whatever it is, even one starting with a dash.
      if (!value) {
        if (e->flag.type == FlagType::Bool)
          value = "true";
        else if (i + 1 < words.size())
          value = words[++i];
        else
          return "flag needs an argument: " + s;
      }
      if (auto failure = setFlag(p, e->flag, *value)) return failure;
      continue;
    }
    // One dash: a run of shorthand letters, the last of which may take a value.
    std::string_view letters = std::string_view(s).substr(1);
    while (!letters.empty()) {
      const FlagEntry* e = fs.byShorthand(letters[0]);
      if (!e) return "unknown shorthand flag: " + words::quoteLetter(letters) + " in -" + std::string(letters);
      std::string value;
      // For a String shorthand o: "-o=x" and "-ox" both give "x", and "-o x" takes the next word;
      // a Bool letter consumes only itself, so "-vf" sets v and then parses f.
      if (letters.size() > 2 && letters[1] == '=') {
        value = std::string(letters.substr(2));
        letters = {};
      } else if (e->flag.type == FlagType::Bool) {
        value = "true";
        letters.remove_prefix(1);
      } else if (letters.size() > 1) {
        value = std::string(letters.substr(1));
        letters = {};
      } else if (i + 1 < words.size()) {
        value = words[++i];
        letters = {};
      } else {
        return "flag needs an argument: " + words::quoteLetter(letters) + " in -" + std::string(letters);
      }
      if (auto failure = setFlag(p, e->flag, value)) return failure;
    }
  }
  return std::nullopt;
}

// ---- the framework's help command ----------------------------------------------

std::unique_ptr<Command> newHelpCmd(const std::string& rootName) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + rootName +
          " help [path to command] for full details.",
      [](Call& call) -> Outcome {
        // Climbs to the root so that topics are looked up from the top, whichever command ran.
        Command* root = &call.command();
        while (root->parent()) root = root->parent();
        Selection sel = select(*root, call.args());
        // Hidden commands (a shell's completion requests) are no help topic.
        if (sel.unknown || sel.cmd->hidden()) {
          call.err() << "Unknown help topic " << words::backquoteList(call.args()) << '\n' << usage(*root);
          // An unknown topic is reported on err but still ends as Success.
          return Success{};
        }
        call.out() << cli::help(*sel.cmd);
        return Success{};
      });
  // This mark keeps it out of available(), so it is never suggested, while usage still lists it.
  help->setHelpCommand(true);
  return help;
}

}  // namespace

// ---- the framework's internals ----------------------------------------------------

std::optional<std::size_t> firstWord(const Command& c, const std::vector<std::string>& rest) {
  // A FlagSet without the help flag: only declared flags decide whether a word is a flag's value.
  return firstCommandWord(rest, FlagSet(c, false));
}


bool available(const Command& c) {
  // A command counts as available only if it can run or has an available descendant; hidden and
  // help commands never do.
  if (c.hidden() || c.helpCommand()) return false;
  return c.runnable() || hasAvailableChildren(c);
}

Selection select(Command& root, const std::vector<std::string>& args) {
  // rest starts as all the words and loses each command word as it is matched, so the flags stay
  // in place for parseFlags.
  Selection sel{&root, args, std::nullopt};
  for (;;) {
    // Ancestors' persistent flags are known at every level, so a global String flag's value before
    // a subcommand name is not mistaken for a command.
    FlagSet known(*sel.cmd, false);
    auto idx = firstCommandWord(sel.rest, known);
    if (!idx) break;
    Command* next = childNamed(*sel.cmd, sel.rest[*idx]);
    if (!next) {
      // Only an unmatched word at the root is an unknown command; under a subcommand it stays in
      // rest as an argument.
      if (!sel.cmd->parent()) sel.unknown = sel.rest[*idx];
      break;
    }
    sel.rest.erase(sel.rest.begin() + static_cast<std::ptrdiff_t>(*idx));
    sel.cmd = next;
  }
  return sel;
}

std::vector<const Command*> sortedChildren(const Command& c) {
  std::vector<const Command*> v;
  for (const auto& child : c.children()) v.push_back(child.get());
  // stable_sort keeps registration order among children with equal names.
  std::stable_sort(v.begin(), v.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return v;
}

std::string usage(const Command& c) {
  const bool children = hasAvailableChildren(c);
  const std::string path = c.commandPath();
  std::string u = "Usage:";
  if (c.runnable()) {
    // The whole use line follows the parent's path, so for help the line reads "<root> help
    // [command] [flags]".
    std::string line = c.parent() ? c.parent()->commandPath() + " " + c.use() : c.use();
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    u += "\n  " + line;
  }
  if (children) u += "\n  " + path + " [command]";
  if (children) {
    // The name column is at least 11 wide and grows to the longest non-hidden child name.
    std::size_t pad = 11;
    for (const auto& child : c.children())
      if (!child->hidden()) pad = std::max(pad, child->name().size());
    u += "\n\nAvailable Commands:";
    for (const Command* child : sortedChildren(c)) {
      // The help command is listed although available() excludes it; hidden commands and commands
      // with nothing to run are not.
      if (!available(*child) && !child->helpCommand()) continue;
      std::string name = child->name();
      name.resize(std::max(name.size(), pad), ' ');
      u += "\n  " + name + " " + child->shortHelp();
    }
  }
  // With the help flag added, every Flags section shows -h, --help unless the command declares its
  // own help flag.
  FlagSet fs(c, true);
  auto local = sortedFlags(fs, false);
  auto inherited = sortedFlags(fs, true);
  if (!local.empty()) u += "\n\nFlags:\n" + flagUsages(local);
  if (!inherited.empty()) u += "\n\nGlobal Flags:\n" + flagUsages(inherited);
  if (children) u += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  u += '\n';
  return u;
}

std::string help(const Command& c) {
  std::string h(::text::trimEnd(c.longHelp().empty() ? c.shortHelp() : c.longHelp()));
  if (!h.empty()) h += "\n\n";
  // A command that neither runs nor has children gets only its description.
  if (c.runnable() || !c.children().empty()) h += usage(c);
  return h;
}

std::string suggestions(const Command& root, const std::string& typed) {
  const std::string lower = ::text::lowerAscii(typed);
  std::string names;
  for (const auto& child : root.children()) {
    if (!available(*child)) continue;
    const std::string name = child->name();
    // A name matches when its case-insensitive edit distance to the typed word is at most 2, or
    // when the typed word is a case-insensitive prefix of it.
    if (words::distanceIgnoringCase(typed, name, 2) <= 2 || startsWith(::text::lowerAscii(name), lower))
      names += "\t" + name + "\n";
  }
  return names.empty() ? "" : "\n\nDid you mean this?\n" + names;
}

// ---- execute --------------------------------------------------------------------------

void addFrameworkCommands(Command& root) {
  root.add(newHelpCmd(root.name()));
  root.add(newCompletionCmd(root.name()));
  root.add(newCompleteRequestCmd("__complete", true));
  root.add(newCompleteRequestCmd("__completeNoDesc", false));
}

Outcome execute(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Selection sel = select(root, args);
  // An unknown command fails before any flag is parsed; suggestions come from the root's children
  // only.
  if (sel.unknown) {
    err << "Error: unknown command " << words::quote(*sel.unknown) << " for " << words::quote(root.commandPath())
        << suggestions(root, *sel.unknown) << '\n'
        << "Run '" << root.commandPath() << " --help' for usage.\n";
    return ExitStatus{1};
  }
  Command& cmd = *sel.cmd;

  auto fail = [&](const std::string& message) -> Outcome {
    // The message may carry text from outside (a service, a file): printed so
    // that it cannot drive the terminal.
    err << "Error: " << ::text::printable(message) << '\n' << usage(cmd) << '\n';
    return ExitStatus{1};
  };

  FlagSet fs(cmd, true);
  Parsed parsed;
  if (cmd.disableFlagParsing()) {
    std::vector<std::string> none;
    // With flag parsing off, every word after the command, flags included, goes to the run
    // function as written; values still hold the defaults, so --help is not honoured.
    parseFlags(fs, none, parsed);  // defaults only
    parsed.args = sel.rest;
  } else if (auto failure = parseFlags(fs, sel.rest, parsed)) {
    return fail(*failure);
  }

  // --help wins over running, and a command without a run function only prints its help.
  if (parsed.values["help"] == "true" || !cmd.runnable()) {
    out << help(cmd);
    return Success{};
  }

  // The count is of the arguments left after the flags are removed, so "set a b --force" counts
  // two.
  if (auto n = cmd.exactArgs(); n && static_cast<std::size_t>(*n) != parsed.args.size())
    return fail("accepts " + std::to_string(*n) + " arg(s), received " + std::to_string(parsed.args.size()));

  Call call(cmd, std::move(parsed.args), std::move(parsed.values), std::move(parsed.changed));
  call.bindStreams(out, err);
  Outcome outcome = cmd.run()(call);
  // Only an errs::Error outcome is printed here with the usage; every other outcome is returned as
  // it is.
  if (auto* e = std::get_if<errs::Error>(&outcome)) return fail(e->text());
  return outcome;
}

}  // namespace cli
