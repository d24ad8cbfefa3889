// Everything that differs between operating systems sits behind this header.
// POSIX implementations live in *_posix.cpp; a Windows build adds *_win32.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace platform {

// A snapshot of the process environment, in the order the OS gives it.
class Environ {
 public:
  Environ() = default;
  explicit Environ(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  static Environ current();

  // Names compared as the system does (envNameKey).
  std::optional<std::string> lookup(const std::string& name) const;
  std::string get(const std::string& name) const { return lookup(name).value_or(""); }
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// The form of a variable name under which the system treats names as equal:
// the name itself on POSIX, its upper-case form on Windows, where names differ
// only in letter case name one variable.
std::string envNameKey(std::string_view name);

// ---- start-up --------------------------------------------------------------------
// The command-line words after the program's name, in UTF-8.
std::vector<std::string> arguments(int argc, char** argv);
// Puts the standard streams in the state the program writes in: bytes out as
// given (no line-ending translation), UTF-8 on a console.
void setUpStandardStreams();

// ---- paths and files -------------------------------------------------------
char pathSeparator();
std::string joinPath(const std::string& a, const std::string& b);  // cleaned
std::string cleanPath(const std::string& p);
std::string dirName(const std::string& p);                          // cleaned parent
errs::Result<std::string> currentDir();
// The user's home directory ("$HOME is not defined" when unset or empty).
errs::Result<std::string> homeDir(const Environ& env);
// orv's directory for cached data: $XDG_CACHE_HOME/orv (when that is an
// absolute path), else $HOME/.cache/orv; %LOCALAPPDATA%\orv\cache on Windows.
// Not created here.
errs::Result<std::string> cacheDir(const Environ& env);

// ---- process -------------------------------------------------------------------
// Made once at start-up: a write past the file-size limit (ulimit -f) fails
// like any other write instead of ending the process, so that a half-written
// temporary file is still removed; and core dumps are off, since one would
// hold the token and the secrets. A program that execProgram starts gets the
// signal disposition and the core-file limit this process was started with.
void initProcess();
bool isTerminal(int fd);
// The Windows desktop-start check; nothing to do elsewhere. Returns true when
// the program must stop (after printing its notice).
bool startedFromDesktop();
// Starts a browser on url, detached, output discarded. Fails when no browser
// program can be started, or when it ends with a failure at once (within about
// a second: xdg-open that finds no browser, say). One that runs on is not
// waited for; it is reaped when it ends.
errs::Status openBrowser(const std::string& url, const Environ& env);
// Resolves a program word the way the OS's process start would. A failure's
// text is the cause alone ("not found in PATH"), for the caller to name the
// program with.
errs::Result<std::string> findProgram(const std::string& word, const Environ& env);
// Runs the program in place of this process: POSIX replaces the process;
// Windows starts the program, waits for it and ends with its exit code.
// Returns only when the program cannot be started, with the cause alone.
errs::Error execProgram(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env);
uint32_t randomU32();

}  // namespace platform
