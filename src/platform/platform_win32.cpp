// Windows implementations of the platform interfaces. Text crosses to and from
// the system as UTF-16 and is UTF-8 everywhere else.
// rand_s: the system's random numbers, from the C runtime.
#define _CRT_RAND_S
#include <cstdlib>

#include "platform/wide_win32.h"

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace platform {

namespace win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace win

using win::narrow;
using win::widen;

Environ Environ::current() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.push_back(narrow(p));
    ::FreeEnvironmentStringsW(block);
  }
  return Environ(std::move(entries));
}

std::string envNameKey(std::string_view name) {
  std::wstring w = widen(name);
  if (!w.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), w.data(),
                    static_cast<int>(w.size()), nullptr, nullptr, 0);
  }
  return narrow(w);
}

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

char pathSeparator() { return '\\'; }

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// The root of a path: "C:\", "C:", "\\server\share\", "\" or "".
size_t rootLength(const std::string& p) {
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share
    size_t i = 2;
    for (int part = 0; part < 2 && i <= p.size(); ++part) {
      while (i < p.size() && !isSep(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    if (i < p.size()) ++i;
    return i;
  }
  if (p.size() >= 2 && p[1] == ':') return (p.size() >= 3 && isSep(p[2])) ? 3 : 2;
  if (!p.empty() && isSep(p[0])) return 1;
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& in) {
  if (in.empty()) return ".";
  const size_t rootLen = rootLength(in);
  std::string root = in.substr(0, rootLen);
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  return cleanParts(std::move(root), std::string_view(in).substr(rootLen), "\\/", '\\');
}

std::string dirName(const std::string& p) {
  size_t rootLen = rootLength(p);
  auto pos = p.find_last_of("\\/");
  if (pos == std::string::npos || pos + 1 < rootLen) {
    return rootLen ? cleanPath(p.substr(0, rootLen)) : ".";
  }
  if (pos < rootLen) return cleanPath(p.substr(0, rootLen));
  return cleanPath(p.substr(0, pos + 1));
}

errs::Result<std::string> currentDir() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return errs::fail("getwd: " + win::errorText(::GetLastError()));
  buf.resize(got);
  return narrow(buf);
}

errs::Result<std::string> homeDir(const Environ& env) {
  std::string home = env.get("USERPROFILE");
  if (home.empty()) return errs::fail("%userprofile% is not defined");
  return home;
}

errs::Result<std::string> cacheDir(const Environ& env) {
  const std::string local = env.get("LOCALAPPDATA");
  if (local.empty()) return errs::fail("%localappdata% is not defined");
  return joinPath(joinPath(local, "orv"), "cache");
}

bool isTerminal(int fd) {
  DWORD handleId = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE h = ::GetStdHandle(handleId);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  if (fd == 0) return true;
  // Styled text and the picker's frames need virtual-terminal processing; a
  // console without it is treated like a file, so text is printed plain.
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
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

uint32_t randomU32() {
  unsigned int v = 0;
  if (rand_s(&v) != 0) {
    // Only the names of temporary files depend on it; a clash draws again.
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    v = static_cast<unsigned int>(t.QuadPart ^ (t.QuadPart >> 32)) ^ ::GetCurrentProcessId();
  }
  return v;
}

}  // namespace platform

namespace platform {

// Nothing to set up: Windows has no signal for a write past a size limit.
void initProcess() {}

}  // namespace platform
