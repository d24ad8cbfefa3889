// Starting programs on Windows: the browser through the command interpreter,
// and the program of `run`, which this process waits for and whose exit code
// it ends with.
#include "platform/wide_win32.h"

#include <cstdio>
#include <iostream>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

using win::narrow;
using win::widen;

namespace {

std::string systemCommandInterpreter() {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "cmd.exe";
  return narrow(std::wstring_view(dir, n)) + "\\cmd.exe";
}

// The environment block: NAME=value\0 ... \0, in UTF-16.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += widen(e);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

BOOL WINAPI keepRunning(DWORD type) {
  // Ctrl+C and Ctrl+Break reach the child as well; this process waits for the
  // child to end and then ends with its status.
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

bool isExistingFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool sameFile(const std::string& a, const std::string& b) {
  auto info = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& out) {
    win::Handle h(::CreateFileW(widen(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.ok() && ::GetFileInformationByHandle(h.get(), &out);
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!info(a, x) || !info(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

errs::Status openBrowser(const std::string& url, const Environ&) {
  std::string cmdExe = systemCommandInterpreter();
  std::wstring line = widen(win::browserCommandLine(cmdExe, url));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(widen(cmdExe).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return errs::fail("cannot start " + cmdExe + ": " + win::errorText(::GetLastError()));
  }
  // `start` hands the address to the default browser and ends at once; a
  // failure ends it as quickly.
  ::CloseHandle(pi.hThread);
  DWORD code = 0;
  const bool ended = ::WaitForSingleObject(pi.hProcess, 1000) == WAIT_OBJECT_0;
  const bool known = ended && ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  if (known && code != 0) return errs::fail("the browser could not be started (start exited with status " +
                                            std::to_string(code) + ")");
  return {};
}

errs::Result<std::string> findProgram(const std::string& word, const Environ& env) {
  win::ProgramSearch search;
  search.path = env.get("PATH");
  search.pathext = env.get("PATHEXT");
  auto cwd = currentDir();
  if (!cwd) return tl::unexpected(cwd.error());
  search.cwd = *cwd;
  search.noDefaultCurrentDirectory = env.lookup("NoDefaultCurrentDirectoryInExePath").has_value();
  search.isFile = isExistingFile;
  search.sameFile = sameFile;
  return win::findProgramIn(word, search);
}

errs::Error execProgram(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env) {
  for (const auto& e : env) {
    if (e.find('\0') != std::string::npos) return errs::Error("an environment entry holds NUL");
  }
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return errs::Error("an argument holds NUL");
  }
  std::string application = path;
  std::string line;
  if (win::isBatchFile(path)) {
    // Batch files run in the interpreter, which would read &, |, % and ^ in
    // their arguments: quoted for it, or not started at all.
    application = systemCommandInterpreter();
    std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    auto built = win::batchCommandLine(application, path, args);
    if (!built) return built.error();
    line = *built;
  } else {
    line = win::joinCommandLine(argv.empty() ? std::vector<std::string>{path} : argv);
  }

  std::wstring wline = widen(line);
  std::wstring block = environmentBlock(env);

  // The child gets this process's own standard handles.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE stdHandles[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                   ::GetStdHandle(STD_ERROR_HANDLE)};
  for (HANDLE h : stdHandles) {
    if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  si.hStdInput = stdHandles[0];
  si.hStdOutput = stdHandles[1];
  si.hStdError = stdHandles[2];

  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);

  ::SetConsoleCtrlHandler(keepRunning, TRUE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(widen(application).c_str(), wline.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi)) {
    DWORD code = ::GetLastError();
    ::SetConsoleCtrlHandler(keepRunning, FALSE);
    return errs::Error(win::errorText(code));
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  if (!::GetExitCodeProcess(pi.hProcess, &status)) status = 1;
  ::CloseHandle(pi.hProcess);
  // The child's full 32-bit exit code.
  ::ExitProcess(status);
}

// Nothing to set up: Windows has no signal for a write past a size limit.
void initProcess() {}

}  // namespace platform
