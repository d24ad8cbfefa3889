/*
 * Answers the hidden completion request and builds the shell scripts that send it. complete()
 * selects the command that the typed words reach, then takes the first case that applies: a string
 * flag waiting for its value, a dashed partial (flag names, or values after "--flag="), the help
 * command's path, or subcommand names. format() turns the Answer into candidate lines and a
 * closing ":N" directive line. script() fills one of four shell templates with the request
 * command's name, a function-safe identifier and the program name. newCompletionCmd and
 * newCompleteRequestCmd wrap these as commands and read the program name from the tree's root when
 * they run.
 */
#include "cli/completion.h"

#include <algorithm>

#include "cli/framework.h"
#include "cli/words.h"
#include "text/text.h"

namespace cli {
namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // After each replacement the search resumes past the inserted text, so a replacement that
  // contains the searched marker is not expanded again.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// Each byte other than an ASCII letter, digit or underscore becomes '_'; "my-tool.v2" gives
// "my_tool_v2", and a multibyte UTF-8 character turns into one underscore per byte. The result
// names shell functions in the scripts.
std::string identifier(const std::string& name) {
  std::string id = name;
  for (char& c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
  return id;
}

}  // namespace
}  // namespace cli

namespace cli::completion {

namespace {

using ::text::startsWith;

// With no newline, npos makes substr keep the whole string.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// The string flag that the last typed word leaves waiting for its value, if any.
const Flag* awaitsFlagValue(const FlagSet& fs, const std::vector<std::string>& rest) {
  if (rest.empty()) return nullptr;
  const std::string& last = rest.back();
  // A lone "-", the "--" separator and an inline "--name=value" leave no value pending. Only
  // "--name" or a two-byte "-x" can, so bundled shorthands such as "-ab" are not looked up.
  if (last.size() < 2 || last[0] != '-' || last == "--" || last.find('=') != std::string::npos) return nullptr;
  const FlagEntry* f = nullptr;
  if (startsWith(last, "--"))
    f = fs.byName(std::string_view(last).substr(2));
  else if (last.size() == 2)
    f = fs.byShorthand(last[1]);
  // Only string flags take their value as the next word; any other type, or an unknown flag,
  // yields null.
  return f && f->flag.type == FlagType::String ? &f->flag : nullptr;
}

// The values a flag names for completion that begin with partial, each after prefix.
void addValues(const Flag& f, const std::string& prefix, std::string_view partial, Answer& a) {
  // Candidates keep the order of f.values and carry no description.
  for (const auto& v : f.values)
    if (startsWith(v, partial)) a.candidates.push_back({prefix + v, ""});
}

// Children come in sortedChildren order. Unavailable ones are skipped, except the help command,
// which available() always excludes. Only the first line of the short help is used, because
// format() writes one line per candidate and an embedded newline would break the answer.
void addChildren(const Command& c, const std::string& partial, Answer& a) {
  for (const Command* child : sortedChildren(c)) {
    if (!available(*child) && !child->helpCommand()) continue;
    if (startsWith(child->name(), partial)) a.candidates.push_back({child->name(), firstLine(child->shortHelp())});
  }
}

}  // namespace

// Every early return keeps Answer's default directive, kNoFileCompletion, unless set otherwise
// below.
Answer complete(Command& root, const std::vector<std::string>& words, const std::string& partial) {
  Answer a;
  Selection sel = select(root, words);
  // A root word that names no command yields no candidates and still forbids file fallback.
  if (sel.unknown) return a;
  Command& c = *sel.cmd;
  if (c.disableFlagParsing()) {
    // The command takes its words unparsed (run): leave them to the shell.
    a.directive = 0;
    return a;
  }
  // Once "--" appears among the remaining words, flag values, flag names and subcommands are no
  // longer offered outside the help branch.
  const bool afterDashes = std::find(sel.rest.begin(), sel.rest.end(), "--") != sel.rest.end();
  // withHelp is true so that -h and --help are offered along with the command's own and inherited
  // flags.
  FlagSet fs(c, true);
  if (!afterDashes) {
    // This is tested before the partial's leading dash, so after "--env" a partial such as "-x"
    // still gets the flag's values rather than flag names.
    if (const Flag* f = awaitsFlagValue(fs, sel.rest)) {
      addValues(*f, "", partial, a);
      return a;
    }
  }

  if (!afterDashes && startsWith(partial, "-")) {
    // For "--env=pr": eq is 5, the looked-up name is substr(2, 3) = "env", the prefix is "--env=",
    // values are matched against "pr", and a candidate reads "--env=prod". A single-dash partial
    // with '=' gets nothing.
    if (const auto eq = partial.find('='); eq != std::string::npos) {
      // --flag=partial value
      if (startsWith(partial, "--"))
        if (const FlagEntry* e = fs.byName(std::string_view(partial).substr(2, eq - 2)))
          addValues(e->flag, partial.substr(0, eq + 1), std::string_view(partial).substr(eq + 1), a);
      // It returns even when no flag matched, so the shell does not fall back to file names for a
      // "--x=" word.
      return a;
    }
    std::vector<const FlagEntry*> flags;
    for (const auto& e : fs.entries()) flags.push_back(&e);
    // Sorting by long name fixes the candidate order, whatever order FlagSet holds them in.
    std::sort(flags.begin(), flags.end(), [](auto* x, auto* y) { return x->flag.name < y->flag.name; });
    for (const FlagEntry* e : flags) {
      // A partial of "-" matches every long name, since each "--name" begins with "-".
      if (startsWith("--" + e->flag.name, partial)) a.candidates.push_back({"--" + e->flag.name, e->flag.usage});
      // Shorthands are listed only for a bare "-". For a longer partial such as "-v", only long
      // names are tested.
      if (partial == "-" && e->flag.shorthand)
        a.candidates.push_back({std::string("-") + e->flag.shorthand, e->flag.usage});
    }
    return a;
  }

  // The help command's words, minus any dashed ones, are selected again from the root. For "help
  // secrets" the partial then completes the children of secrets. Nothing is offered when the
  // target takes its words unparsed or already has a positional word left, as in "help secrets
  // bogus".
  if (c.helpCommand()) {
    // help takes a command path: complete the next word of it.
    std::vector<std::string> path;
    for (const auto& w : sel.rest)
      if (!startsWith(w, "-")) path.push_back(w);
    Selection target = select(root, path);
    if (!target.unknown && !target.cmd->disableFlagParsing() && !firstWord(*target.cmd, target.rest))
      addChildren(*target.cmd, partial, a);
    return a;
  }
  // firstWord reports the first word that is neither a flag nor a flag's value. Once such a word
  // exists, the selected command already has its arguments and no subcommand can follow.
  if (!afterDashes && !firstWord(c, sel.rest)) addChildren(c, partial, a);
  return a;
}

// Two candidates "pull" and "push" with descriptions give "pull\tdesc\npush\tdesc\n:4\n". The ":N"
// line is written even with no candidates, because each script drops any output whose last line
// does not start with ':'.
std::string format(const Answer& answer, bool withDescriptions) {
  std::string out;
  for (const auto& c : answer.candidates) {
    out += c.value;
    if (withDescriptions && !c.description.empty()) out += "\t" + c.description;
    out += '\n';
  }
  out += ':';
  out += std::to_string(answer.directive);
  out += '\n';
  return out;
}

// ---- scripts -------------------------------------------------------------------------

namespace {

// The script sends the words before the cursor plus the current word, keeps only names that begin
// with the current word, and uses bit 4 of the directive to switch bash's default file completion
// off or on. A single match is inserted bare; several are shown padded with their descriptions.
const char* const kBash = R"SCRIPT(# bash completion for @PROG@
#
# Load it in the current shell with:  source <(@PROG@ completion bash)
# Works best with the bash-completion package.

__@FUNC@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local -a lines
    mapfile -t lines <<<"$out"
    local count=${#lines[@]}
    ((count > 0)) || return 0
    local last=${lines[count-1]}
    [[ $last == :* ]] || return 0
    local directive=${last#:}
    unset 'lines[count-1]'

    local -a names descs
    local line width=0
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        local name=${line%%$'\t'*} desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        [[ $name == "$cur"* ]] || continue
        names+=("$name")
        descs+=("$desc")
        ((${#name} > width)) && width=${#name}
    done

    COMPREPLY=()
    if ((${#names[@]} == 0)); then
        if (((directive & 4) != 0)); then
            compopt +o default 2>/dev/null
        else
            compopt -o default 2>/dev/null
        fi
        return 0
    fi
    if ((${#names[@]} == 1)); then
        COMPREPLY=("${names[0]}")
        return 0
    fi
    # Several candidates: show each with its description. Their common prefix
    # is still that of the names, so bash inserts no part of a description.
    local i cols=${COLUMNS:-80} entry
    for i in "${!names[@]}"; do
        entry=${names[i]}
        if [[ -n ${descs[i]} ]]; then
            printf -v entry '%-*s  (%s)' "$width" "${names[i]}" "${descs[i]}"
            if ((${#entry} > cols - 2)); then
                entry="${entry:0:cols-6}...)"
            fi
        fi
        COMPREPLY+=("$entry")
    done
}

complete -o default -F __@FUNC@_complete @PROG@
)SCRIPT";

// Colons in names are escaped because _describe splits each entry at its first unescaped colon
// into name and description. File completion runs only when no candidate came back and bit 4 is
// clear.
const char* const kZsh = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it in the current shell (after compinit) with:  source <(@PROG@ completion zsh)
# or save it as _@PROG@ in a directory of $fpath.

__@FUNC@_complete() {
    local -a request lines candidates
    local out last directive line name desc

    request=("${(@Q)words[2,CURRENT-1]}")
    out=$("${(Q)words[1]}" @REQUEST@ "${request[@]}" "${(Q)PREFIX}" 2>/dev/null) || return 1

    lines=("${(@f)out}")
    (( ${#lines} > 0 )) || return 1
    last=${lines[-1]}
    [[ $last == :* ]] || return 1
    directive=${last#:}
    lines=("${(@)lines[1,-2]}")

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            candidates+=("$name:$desc")
        else
            candidates+=("$name")
        fi
    done

    if (( ${#candidates} > 0 )); then
        _describe -t @FUNC@-values '@PROG@' candidates
        return
    fi
    if (( (directive & 4) == 0 )); then
        _files
    fi
}

if [[ $funcstack[1] == _@FUNC@ ]]; then
    # Autoloaded from $fpath: this file is the completion function itself.
    __@FUNC@_complete "$@"
else
    compdef __@FUNC@_complete @PROG@
fi
)SCRIPT";

// The answer's lines are printed unchanged, so a tab-separated description becomes fish's own
// description column. Paths are completed only when the list is empty and bit 4 is clear.
const char* const kFish = R"SCRIPT(# fish completion for @PROG@
#
# Load it in the current shell with:  @PROG@ completion fish | source
# or save it as ~/.config/fish/completions/@PROG@.fish

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l words
    if test (count $tokens) -gt 1
        set words $tokens[2..-1]
    end
    set -l out ($tokens[1] @REQUEST@ $words $current 2>/dev/null)
    or return
    test (count $out) -gt 0
    or return
    set -l last $out[-1]
    string match -q -- ':*' $last
    or return
    set -l directive (string sub -s 2 -- $last)
    set -e out[-1]
    if test (count $out) -gt 0
        printf '%s\n' $out
    else if test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $current
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

// Names holding characters special to PowerShell are wrapped in single quotes, with inner quotes
// doubled. Names starting with '-' are typed as parameter names. With bit 4 set and no match, the
// empty string returned stops file-name completion.
const char* const kPowerShell = R"SCRIPT(# PowerShell completion for @PROG@
#
# Load it in the current shell with:
#   @PROG@ completion powershell | Out-String | Invoke-Expression
# and add that line to your $PROFILE to load it in every new shell.

Register-ArgumentCompleter -Native -CommandName '@PROG@', '@PROG@.exe' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words typed before the one under the cursor, as the program receives them.
    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    if ($elements.Count -eq 0) { return }
    $words = [System.Collections.Generic.List[string]]::new()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($WordToComplete -ne '' -and $element.Extent.EndOffset -ge $CursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words.Add($element.Value)
        } else {
            $words.Add($element.Extent.Text)
        }
    }
    $words.Add($WordToComplete)

    # Windows PowerShell, and PowerShell before 7.3 or in Legacy argument mode,
    # drop empty arguments to native programs: pass them as a quoted pair.
    $version = $PSVersionTable.PSVersion
    $legacy = ($version.Major -lt 7) -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        ((Get-Variable -Name PSNativeCommandArgumentPassing -ValueOnly -ErrorAction SilentlyContinue) -eq 'Legacy')
    $arguments = @('@REQUEST@')
    foreach ($word in $words) {
        if ($legacy -and $word -eq '') { $arguments += '""' } else { $arguments += $word }
    }

    $program = $elements[0]
    if ($program -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
        $program = $program.Value
    } else {
        $program = $program.Extent.Text
    }
    $output = @(& $program @arguments 2>$null)
    if ($output.Count -eq 0) { return }
    $last = [string]$output[-1]
    if ($last -notmatch '^:(\d+)$') { return }
    $directive = [int]$Matches[1]

    $results = @()
    for ($i = 0; $i -lt $output.Count - 1; $i++) {
        $line = [string]$output[$i]
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $name = $parts[0]
        if (-not $name.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { continue }
        $description = $name
        if ($parts.Count -gt 1 -and $parts[1] -ne '') { $description = $parts[1] }
        $text = $name
        if ($text -match '[\s''"`$(){}|&;,@<>#]') { $text = "'" + $text.Replace("'", "''") + "'" }
        $type = 'ParameterValue'
        if ($name.StartsWith('-')) { $type = 'ParameterName' }
        $results += [System.Management.Automation.CompletionResult]::new($text, $name, $type, $description)
    }
    if ($results.Count -gt 0) { return $results }
    if (($directive -band 4) -ne 0) {
        # An empty answer keeps PowerShell from offering file names instead.
        return ''
    }
}
)SCRIPT";

}  // namespace

std::string script(Shell shell, const std::string& program, bool withDescriptions) {
  // Any shell other than Bash, Zsh or Fish selects the PowerShell template.
  const char* tmpl = shell == Shell::Bash ? kBash : shell == Shell::Zsh ? kZsh : shell == Shell::Fish ? kFish : kPowerShell;
  std::string s = replaceAll(tmpl, "@REQUEST@", withDescriptions ? "__complete" : "__completeNoDesc");
  s = replaceAll(std::move(s), "@FUNC@", identifier(program));
  // The program name is substituted last, so a name that happens to contain "@FUNC@" or
  // "@REQUEST@" is not itself rewritten.
  return replaceAll(std::move(s), "@PROG@", program);
}

}  // namespace cli::completion

// ---- the framework's commands -----------------------------------------------------------

namespace cli {

namespace {

// Each entry becomes one completion subcommand. Its instructions carry @PROG@ markers that are
// filled in with the program name when the command is built.
struct ShellInfo {
  const char* name;
  completion::Shell shell;
  const char* instructions;
};

// The array order is the order in which the subcommands are added to the group.
const ShellInfo kShells[] = {
    {"bash", completion::Shell::Bash,
     "The script works best with the bash-completion package.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROG@ completion bash)\n\n"
     "To load completions for every new session, save the script once:\n\n"
     "\t@PROG@ completion bash > ~/.local/share/bash-completion/completions/@PROG@\n\n"
     "Start a new shell for this setup to take effect.\n"},
    {"zsh", completion::Shell::Zsh,
     "If shell completion is not already enabled in your environment, add this\n"
     "to your ~/.zshrc:\n\n"
     "\tautoload -U compinit; compinit\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROG@ completion zsh)\n\n"
     "To load completions for every new session, save the script once as _@PROG@\n"
     "in a directory of your $fpath, for example:\n\n"
     "\t@PROG@ completion zsh > \"${fpath[1]}/_@PROG@\"\n\n"
     "Start a new shell for this setup to take effect.\n"},
    {"fish", completion::Shell::Fish,
     "To load completions in your current shell session:\n\n"
     "\t@PROG@ completion fish | source\n\n"
     "To load completions for every new session, save the script once:\n\n"
     "\t@PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish\n\n"
     "Start a new shell for this setup to take effect.\n"},
    {"powershell", completion::Shell::PowerShell,
     "To load completions in your current shell session:\n\n"
     "\t@PROG@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the line above to your\n"
     "PowerShell profile.\n"},
};

// The loop follows parent() until it reaches a command that has none.
Command& rootOf(Command& c) {
  Command* r = &c;
  while (r->parent()) r = r->parent();
  return *r;
}

}  // namespace

// The help text uses the program passed in at build time. The script itself takes the root
// command's name when it runs.
std::unique_ptr<Command> newCompletionCmd(const std::string& program) {
  auto group = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  for (const ShellInfo& info : kShells) {
    const completion::Shell shell = info.shell;
    auto sub = std::make_unique<Command>(
        info.name, std::string("Generate the autocompletion script for ") + info.name,
        std::string("Generate the autocompletion script for the ") + info.name + " shell.\n\n" +
            replaceAll(info.instructions, "@PROG@", program),
        [shell](Call& call) -> Outcome {
          // Any positional argument is refused, with that argument and the command path quoted
          // through words::quote.
          if (!call.args().empty())
            return errs::Error("unknown command " + words::quote(call.args()[0]) + " for " +
                               words::quote(call.command().commandPath()));
          const std::string program = rootOf(call.command()).name();
          // Descriptions are on unless --no-descriptions is given; this chooses between __complete
          // and __completeNoDesc inside the script.
          call.out() << completion::script(shell, program, !call.boolFlag("no-descriptions"));
          return Success{};
        });
    sub->addLocalFlag({"no-descriptions", FlagType::Bool, "false", "disable completion descriptions"});
    group->add(std::move(sub));
  }
  return group;
}

std::unique_ptr<Command> newCompleteRequestCmd(const std::string& name, bool withDescriptions) {
  auto cmd = std::make_unique<Command>(
      name, "Request shell completion candidates for the words typed so far", "",
      [withDescriptions](Call& call) -> Outcome {
        // The last argument is the partial word. With no arguments, both the words and the partial
        // are empty.
        std::vector<std::string> words = call.args();
        std::string partial;
        if (!words.empty()) {
          partial = std::move(words.back());
          words.pop_back();
        }
        auto answer = completion::complete(rootOf(call.command()), words, partial);
        call.out() << completion::format(answer, withDescriptions);
        return Success{};
      });
  // Hidden keeps the command out of help listings. With flag parsing disabled, typed flags such as
  // "--env" reach complete() as plain words instead of being parsed by this command.
  cmd->setHidden(true);
  cmd->setDisableFlagParsing(true);
  return cmd;
}

}  // namespace cli
