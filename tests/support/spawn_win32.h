// What the Windows tests share: a temporary directory (with a non-ASCII name,
// so every path in a test goes through the wide-character functions), the
// directory of the test programs, and starting a program with a chosen
// environment and working directory, its output captured.
#pragma once

#include <string>
#include <vector>

#include "platform/wide_win32.h"

namespace wintest {

struct Ran {
  DWORD status = 0;
  bool timedOut = false;
  std::string out, err;
};

// Starts exe with the words (quoted by the C runtime's rules), waits up to
// timeoutMs, and returns its exit code and output. env empty: this process's
// own environment. Standard input is `input` through a pipe, or NUL when it is
// empty.
Ran run(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        const std::string& cwd = "", int timeoutMs = 60000, const std::string& input = "");

// The directory holding the test programs (orv.exe, argecho.exe, runlike.exe).
std::string programDir();
std::string program(const std::string& name);  // programDir()\name.exe

// This process's environment with NAME=value entries replaced or added.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void copyFile(const std::string& from, const std::string& to);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

}  // namespace wintest
