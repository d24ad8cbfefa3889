// Windows implementation of the whole-file operations, through the
// wide-character file functions so that any user profile path works.
#include "platform/wide_win32.h"

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

using win::widen;

namespace {

errs::Error osError(const char* op, const std::string& path, DWORD code) {
  std::string text = std::string(op) + " " + path + ": " + win::errorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return errs::Error::withPayload(std::move(text), NotExist{});
  }
  return errs::Error(std::move(text));
}

bool isDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

errs::Status writeAll(HANDLE h, std::string_view data, const char* op, const std::string& path) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!::WriteFile(h, data.data(), chunk, &done, nullptr)) return errs::fail(osError(op, path, ::GetLastError()));
    data.remove_prefix(done);
  }
  return {};
}

}  // namespace

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

errs::Result<std::string> readFile(const std::string& path) {
  win::Handle h(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return errs::fail(osError("open", path, ::GetLastError()));
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;
      return errs::fail(osError("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

errs::Status makeDirs(const std::string& path, unsigned mode) {
  std::wstring w = widen(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return errs::fail(osError("mkdir", path, ERROR_DIRECTORY));
  }
  std::string parent = dirName(path);
  if (parent != path && parent != ".") {
    if (auto st = makeDirs(parent, mode); !st) return st;
  }
  // Modes have no meaning here beyond what the profile's access rules give.
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && isDirectory(w)) return {};
    return errs::fail(osError("mkdir", path, code));
  }
  return {};
}

errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts) {
  std::wstring w = widen(path);
  // A file made without write permission in its mode is made read-only.
  DWORD attrs = (opts.mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  win::Handle h(::CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attrs, nullptr));
  if (!h.ok()) return errs::fail(osError("open", path, ::GetLastError()));
  if (auto st = writeAll(h.get(), data, "write", path); !st) return st;
  if (!::CloseHandle(h.release())) return errs::fail(osError("close", path, ::GetLastError()));
  return {};
}

errs::Status removeFile(const std::string& path) {
  if (!::DeleteFileW(widen(path).c_str())) return errs::fail(osError("remove", path, ::GetLastError()));
  return {};
}

int permissionBits(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return -1;
  int bits = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) bits |= 0111;
  return bits;
}

}  // namespace platform
