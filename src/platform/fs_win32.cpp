// Windows streaming input and temporary files. The replacement of a file is a
// flush (FlushFileBuffers) followed by a move with replace-existing and
// write-through.
#include "platform/wide_win32.h"

#include "platform/fs.h"
#include "platform/platform.h"

namespace platform {

using win::widen;

namespace {

// Builds "<op> <name>: <system text>" with no payload attached.
errs::Error osError(const std::string& op, const std::string& name, DWORD code) {
  return errs::Error(op + " " + name + ": " + win::errorText(code));
}

// Handles are stored as intptr_t. -1 marks "closed" and equals INVALID_HANDLE_VALUE.
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t fromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

// Resets to -1, so repeated calls do nothing; a close failure is ignored.
void closeQuietly(intptr_t& handle) {
  if (handle != -1) {
    ::CloseHandle(asHandle(handle));
    handle = -1;
  }
}

}  // namespace

// ---- InputFile ----------------------------------------------------------------

errs::Result<InputFile> InputFile::open(const std::string& path, std::string shownAs) {
  // The sharing flags let others read, write or delete the file meanwhile. Sequential scan is a
  // caching hint.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errs::fail(osError("open", shownAs, ::GetLastError()));
  return InputFile(fromHandle(h), std::move(shownAs));
}

// The source is left at -1, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), shownAs_(std::move(other.shownAs_)) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The self-check keeps this from closing the handle it is about to take.
    closeQuietly(handle_);
    handle_ = other.handle_;
    shownAs_ = std::move(other.shownAs_);
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { closeQuietly(handle_); }

errs::Result<size_t> InputFile::read(char* buf, size_t n) {
  // ReadFile takes a DWORD count, so a request over 1 GiB is cut to 1 GiB and the caller loops.
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buf, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    // A closed pipe and end of file both read as 0 bytes, the end signal.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
    return errs::fail(osError("read", shownAs_, code));
  }
  return static_cast<size_t>(got);
}

size_t InputFile::sizeHint() const {
  // Only disk files report a size; pipes and devices give 0.
  if (::GetFileType(asHandle(handle_)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(asHandle(handle_), &size) || size.QuadPart < 0) return 0;
  return static_cast<size_t>(size.QuadPart);
}

// ---- TempFile -------------------------------------------------------------------

errs::Result<TempFile> TempFile::create(const std::string& dir, const std::string& prefix, int attempts) {
  // Starts as "file exists", so zero attempts fail as a collision.
  DWORD lastErr = ERROR_FILE_EXISTS;
  std::string shown;
  for (int i = 0; i < attempts; ++i) {
    std::string name = prefix + std::to_string(randomU32());
    // Shown relative to ".": prefix ".env.tmp" with number 123 gives "." plus the separator plus
    // ".env.tmp123".
    shown = std::string(".") + pathSeparator() + name;
    std::string path = joinPath(dir, name);
    // CREATE_NEW makes creation exclusive. Sharing only for reading stops other handles writing or
    // deleting the file while it is open.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile(fromHandle(h), dir, path, shown);
    lastErr = ::GetLastError();
    // Only collisions draw a new name; other errors stop at once.
    if (lastErr != ERROR_FILE_EXISTS && lastErr != ERROR_ALREADY_EXISTS) break;
  }
  return errs::fail(osError("open", shown, lastErr));
}

TempFile::TempFile(TempFile&& other) noexcept
    : handle_(other.handle_),
      owned_(other.owned_),
      dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      shownAs_(std::move(other.shownAs_)) {
  // The source loses the handle and ownership, so only one object deletes the file.
  other.handle_ = -1;
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Removes any file still owned here before taking over the other's.
    discard();
    handle_ = other.handle_;
    owned_ = other.owned_;
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    shownAs_ = std::move(other.shownAs_);
    other.handle_ = -1;
    other.owned_ = false;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

errs::Status TempFile::write(std::string_view data) {
  // A closed object reports ERROR_INVALID_HANDLE instead of using a stale handle.
  if (handle_ == -1) return errs::fail(osError("write", shownAs_, ERROR_INVALID_HANDLE));
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!::WriteFile(asHandle(handle_), data.data(), chunk, &done, nullptr)) {
      return errs::fail(osError("write", shownAs_, ::GetLastError()));
    }
    // WriteFile may write less than chunk; the loop continues from the first unwritten byte.
    data.remove_prefix(done);
  }
  return {};
}

errs::Status TempFile::sync() {
  if (handle_ == -1) return errs::fail(osError("sync", shownAs_, ERROR_INVALID_HANDLE));
  if (!::FlushFileBuffers(asHandle(handle_))) return errs::fail(osError("sync", shownAs_, ::GetLastError()));
  return {};
}

errs::Status TempFile::close() {
  if (handle_ == -1) return errs::fail(osError("close", shownAs_, ERROR_INVALID_HANDLE));
  HANDLE h = asHandle(handle_);
  // Cleared first, so discard never closes this handle a second time.
  handle_ = -1;
  if (!::CloseHandle(h)) return errs::fail(osError("close", shownAs_, ::GetLastError()));
  return {};
}

errs::Status TempFile::commitAs(const std::string& name) {
  std::string target = joinPath(dir_, name);
  // Write-through returns only once the move is flushed. Replace-existing overwrites the old
  // target.
  if (!::MoveFileExW(widen(path_).c_str(), widen(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return errs::fail(errs::Error("rename " + shownAs_ + " " + name + ": " + win::errorText(::GetLastError())));
  }
  // Renamed into place, the file is no longer this object's to delete.
  owned_ = false;
  return {};
}

void TempFile::discard() {
  closeQuietly(handle_);
  // Deletes only while still owned and only if a path is set.
  if (owned_ && !path_.empty()) ::DeleteFileW(widen(path_).c_str());
  owned_ = false;
}

}  // namespace platform
