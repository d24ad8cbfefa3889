// Shell completion: the scripts printed by `completion <shell>` and the answers
// of the hidden request command they call at every Tab.
//
// Request: PROGRAM __complete WORD... PARTIAL, where the WORDs are the words
// already typed after the program's name and PARTIAL is the word under the
// cursor (possibly empty). Answer on stdout: one candidate per line,
// "value<TAB>description" (just "value" from __completeNoDesc), then a last
// line ":N" where N is a bit set of directives for the shell.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli::completion {

// The shell should not fall back to completing file names.
inline constexpr int kNoFileCompletion = 4;

struct Candidate {
  std::string value;
  std::string description;
};

struct Answer {
  std::vector<Candidate> candidates;
  int directive = kNoFileCompletion;
};

// Candidates for partial after the typed words, on the tree under root.
Answer complete(Command& root, const std::vector<std::string>& words, const std::string& partial);
std::string format(const Answer& answer, bool withDescriptions);

enum class Shell { Bash, Zsh, Fish, PowerShell };
std::string script(Shell shell, const std::string& program, bool withDescriptions);

}  // namespace cli::completion
