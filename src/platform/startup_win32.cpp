// Start-up on Windows: the wide command line in UTF-8, binary standard
// streams with a UTF-8 console, and a notice when started from Explorer.
#include "platform/wide_win32.h"

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>

#include "platform/command_line.h"
#include "platform/startup.h"

namespace platform {

using win::narrow;

std::vector<std::string> arguments(int, char**) {
  // The C runtime's argv went through the ANSI code page; the wide command
  // line did not.
  std::vector<std::string> words = win::splitCommandLine(narrow(::GetCommandLineW()));
  words.erase(words.begin());
  return words;
}

void setUpStandardStreams() {
  // Bytes out exactly as written: a line feed stays a line feed in a pipe.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  // A console shows the UTF-8 that the program writes.
  ::SetConsoleOutputCP(CP_UTF8);
}

bool startedFromDesktop() {
  DWORD self = ::GetCurrentProcessId();
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.ok()) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  bool foundSelf = false;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      foundSelf = true;
      break;
    }
  }
  if (!foundSelf) return false;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    if (entry.th32ProcessID != parent) continue;
    // Byte for byte: letter case counts.
    if (narrow(entry.szExeFile) != "explorer.exe") return false;
    // Straight to the handle: the exact bytes, line feeds not turned into CR LF.
    static constexpr char kNotice[] = "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kNotice, sizeof kNotice - 1, &written, nullptr);
    ::Sleep(5000);
    return true;
  }
  return false;  // the parent is gone: nothing to say
}

}  // namespace platform
