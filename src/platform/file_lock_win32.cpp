// Windows file locks: LockFileEx over the whole file, on a handle that lets
// others open, rename and delete the file meanwhile.
#include "platform/wide_win32.h"

#include "platform/file_lock.h"
#include "platform/files.h"

namespace platform {

errs::Result<FileLock> FileLock::acquire(const std::string& path, Mode mode) {
  auto failed = [&path](DWORD code) -> errs::Result<FileLock> {
    std::string text = "lock " + path + ": " + win::errorText(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return tl::unexpected(errs::Error::withPayload(std::move(text), NotExist{}));
    }
    return tl::unexpected(errs::Error(std::move(text)));
  };
  const std::wstring wide = win::widen(path);
  auto open = [&wide](DWORD access, DWORD disposition) {
    return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = open(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE && mode == Mode::Shared &&
      (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_WRITE_PROTECT)) {
    h = open(GENERIC_READ, OPEN_EXISTING);  // a shared lock needs only reading
  }
  if (h == INVALID_HANDLE_VALUE) return failed(::GetLastError());
  FileLock lock(reinterpret_cast<intptr_t>(h));  // closed on every path from here

  OVERLAPPED at{};
  const DWORD flags = mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return failed(::GetLastError());
  return lock;
}

void FileLock::release() noexcept {
  // Closing the handle releases the lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace platform
