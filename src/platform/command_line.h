// How Windows programs are started: the command line that carries their
// argument words, the command interpreter's rules for batch files and for
// `start`, and the program lookup. Plain text work, kept apart from the system
// calls so that it is built and tested on every platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace platform::win {

// One argument word quoted so that the C runtime's command-line splitter gives
// it back unchanged: words without space, tab or quote stay as they are;
// others are put in quotes, a quote inside becomes \" and backslashes before a
// quote (or before the closing quote) are doubled.
std::string quoteArgument(std::string_view word);

// The words joined by spaces, each quoted by quoteArgument.
std::string joinCommandLine(const std::vector<std::string>& words);

// Splits a whole command line (the program's name first) the way the system
// gives it to a program as argv: the first word ends at the next space or tab,
// or at its closing quote without escapes; in the others 2n backslashes before
// a quote give n and the quote opens or closes a quoted part, 2n+1 give n and
// a literal quote, "" inside a quoted part is a literal quote, and other
// backslashes are literal. Works on UTF-8, whose bytes never mimic these.
std::vector<std::string> splitCommandLine(std::string_view line);

// Whether the path names a batch file (.bat or .cmd, any letter case), which
// Windows runs through the command interpreter.
bool isBatchFile(std::string_view path);

// The command line that runs a batch file through the interpreter `cmdExe`
// with the given arguments, so that no argument can start a second command or
// expand a variable. Arguments that the interpreter cannot be told to take
// literally (line breaks, NUL) refuse the start.
errs::Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                           const std::vector<std::string>& args);

// The command line of `cmd /c start` opening `url` in the default browser.
// Nothing in the address is read by the interpreter: quotes and control
// characters are percent-encoded and every % is kept from expanding.
std::string browserCommandLine(std::string_view cmdExe, std::string_view url);

// What the program lookup needs from the system.
struct ProgramSearch {
  std::string path;     // PATH, ';'-separated
  std::string pathext;  // PATHEXT
  std::string cwd;      // the working directory
  bool noDefaultCurrentDirectory = false;  // NoDefaultCurrentDirectoryInExePath is set
  std::function<bool(const std::string&)> isFile;                       // an existing non-directory
  std::function<bool(const std::string&, const std::string&)> sameFile;  // two names, one file
};

// Finds the program that a command word names, as the process start does on
// Windows: a word with a slash, backslash or colon is a path (relative to the
// working directory); any other word is searched in PATH. A word with an
// extension is tried as written first, then with each PATHEXT extension
// appended (".com;.exe;.bat;.cmd" when PATHEXT is empty); a word without one is
// never tried bare. A program in the working directory found by a bare word is
// refused unless the PATH search finds that very file first, or
// NoDefaultCurrentDirectoryInExePath is set.
errs::Result<std::string> findProgramIn(const std::string& word, const ProgramSearch& search);

}  // namespace platform::win
