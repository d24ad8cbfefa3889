// This process and the programs it starts: the settings made once at
// start-up, the browser, and the program of `run`.
#pragma once

#include <string>
#include <vector>

#include "errs/error.h"
#include "platform/environ.h"

namespace platform {

// Made once at start-up: a write past the file-size limit (ulimit -f) fails
// like any other write instead of ending the process, so that a half-written
// temporary file is still removed; and core dumps are off, since one would
// hold the token and the secrets. A program that execProgram starts gets the
// signal disposition and the core-file limit this process was started with.
void initProcess();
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

}  // namespace platform
