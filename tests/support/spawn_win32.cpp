/*
 * Starts child processes for the Windows tests with their standard streams redirected to pipes,
 * and supplies small file helpers and a temporary directory that removes itself. run joins exe and
 * args into one command line with joinCommandLine, builds a UTF-16 environment block when env is
 * given, and hands the child inheritable pipe ends. The parent keeps only the non-inherited read
 * ends and the input write end. Output and error are drained on their own threads while the
 * process is waited on, so a child that writes much to either stream does not stall on a full
 * pipe. TempDir creates its directory in the constructor and deletes it with removeTree in the
 * destructor.
 */
#include "support/spawn_win32.h"

#include <stdexcept>
#include <thread>

#include "platform/command_line.h"
#include "platform/environ.h"
#include "platform/random.h"

namespace wintest {

using platform::win::narrow;
using platform::win::widen;

namespace {

// Reads until ReadFile fails or returns zero bytes. For a pipe that happens once every write end
// is closed, which is why run closes its own copies of the write ends right after starting the
// child.
std::string drain(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// Depth-first: a directory's entries go before RemoveDirectoryW, which removes only empty
// directories. Attributes are reset to normal first so that read-only files can be deleted too.
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Following these would recurse into the directory itself or its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

Ran run(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& cwd, int timeoutMs, const std::string& input) {
  // bInheritHandle TRUE makes every handle created with sa inheritable. The parent's ends are then
  // made non-inheritable one by one, so the child holds only its own ends.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!::CreatePipe(&outR, &outW, &sa, 0) || !::CreatePipe(&errR, &errW, &sa, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  // With no input the child reads NUL and sees end of file at once. Otherwise the child reads from
  // a pipe whose write end stays with this process.
  HANDLE in = nullptr, inW = nullptr;
  if (input.empty()) {
    in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  } else {
    if (!::CreatePipe(&in, &inW, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
  }

  // exe is repeated as the first word so that the child's argv[0] is the program path.
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring line = widen(platform::win::joinCommandLine(words));
  // Each NAME=value ends with a NUL, and one more NUL ends the block. For example, {"A=1","B=2"}
  // becomes A=1\0B=2\0\0. With an empty env the block is left unused and the child inherits this
  // process's environment.
  std::wstring block;
  if (!env.empty()) {
    for (const auto& e : env) {
      block += widen(e);
      block += L'\0';
    }
    block += L'\0';
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  std::wstring wcwd = widen(cwd);
  // The command line is passed as a writable buffer because CreateProcessW may modify it.
  // Inheritance is on (TRUE) so the child receives the handles named in si.
  BOOL ok = ::CreateProcessW(widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             env.empty() ? nullptr : block.data(), cwd.empty() ? nullptr : wcwd.c_str(), &si, &pi);
  // Taken before the CloseHandle calls, which could overwrite the last error.
  DWORD startError = ::GetLastError();
  ::CloseHandle(outW);
  ::CloseHandle(errW);
  ::CloseHandle(in);
  if (!ok) {
    ::CloseHandle(outR);
    ::CloseHandle(errR);
    // inW is non-null only when an input pipe was made.
    if (inW) ::CloseHandle(inW);
    throw std::runtime_error("cannot start " + exe + ": " + platform::win::errorText(startError));
  }
  Ran r;
  // The input is written while the output is read, then its end closed.
  std::thread inWriter([&] {
    // No input pipe means the child already has NUL.
    if (!inW) return;
    DWORD n = 0;
    ::WriteFile(inW, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
    ::CloseHandle(inW);
  });
  // Both streams are read at the same time. Reading one to its end first would hang if the child
  // filled the other pipe and blocked.
  std::thread errReader([&] { r.err = drain(errR); });
  std::thread outReader([&] { r.out = drain(outR); });
  // On timeout the child is ended with exit code 99, then waited on again so that its exit code is
  // final before it is read. timedOut tells this case apart from a child that returned 99 itself.
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
    r.timedOut = true;
    ::TerminateProcess(pi.hProcess, 99);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(pi.hProcess, &r.status);
  // Joining before the handles are closed keeps the lambdas' references to r, inW, outR and errR
  // valid.
  inWriter.join();
  outReader.join();
  errReader.join();
  ::CloseHandle(outR);
  ::CloseHandle(errR);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return r;
}

// The path of the running test executable, cut at its last backslash.
std::string programDir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  std::string path = narrow(std::wstring_view(buf, n));
  return path.substr(0, path.find_last_of('\\'));
}

std::string program(const std::string& name) { return programDir() + "\\" + name + ".exe"; }

// Each change is split at its first '=', so a value may itself contain '='. For example, "A=b=c"
// sets A to "b=c".
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  platform::Environ env = platform::Environ::current();
  for (const auto& c : changes) {
    size_t eq = c.find('=');
    env.set(c.substr(0, eq), c.substr(eq + 1));
  }
  return env.entries();
}

void writeFile(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file. Share mode 0 keeps others from opening the file
  // while it is being written.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD n = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  ::CloseHandle(h);
}

std::string readFile(const std::string& path) {
  // Sharing read, write and delete lets the file be read while another program still holds it
  // open.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path);
  std::string out = drain(h);
  ::CloseHandle(h);
  return out;
}

bool fileExists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void copyFile(const std::string& from, const std::string& to) {
  if (!::CopyFileW(widen(from).c_str(), widen(to).c_str(), FALSE)) throw std::runtime_error("cannot copy " + from);
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // The name joins the temporary path, a fixed non-ASCII part, the process id and a random number,
  // so concurrent test processes get distinct directories. CreateDirectoryW fails instead of
  // reusing an existing directory, and that failure throws.
  std::wstring dir = std::wstring(base, n) + L"orv-J\u00f6rg-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(platform::randomU32());
  if (!::CreateDirectoryW(dir.c_str(), nullptr)) throw std::runtime_error("cannot create a temporary directory");
  path_ = narrow(dir);
}

// removeTree reports nothing, so a directory that cannot be fully removed is left behind silently.
TempDir::~TempDir() { removeTree(widen(path_)); }

}  // namespace wintest
