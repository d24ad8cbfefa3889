// Windows implementation of the whole-file operations, through the
// wide-character file functions so that any user profile path works.
#include "platform/wide_win32.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace platform {

using win::widen;

namespace {

// Builds "<op> <path>: <system text>". A missing file or a missing directory on the way gets a
// NotExist payload, so callers can tell "absent" from other failures without matching text.
errs::Error osError(const char* op, const std::string& path, DWORD code) {
  std::string text = std::string(op) + " " + path + ": " + win::errorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return errs::Error::withPayload(std::move(text), NotExist{});
  }
  return errs::Error(std::move(text));
}

// Handles are kept as intptr_t so the shared header needs no Windows types. -1 marks "closed",
// which is the same value as INVALID_HANDLE_VALUE.
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t fromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

// Resets to -1 after closing, so a second call does nothing. A failure from CloseHandle is
// ignored.
void closeQuietly(intptr_t& handle) {
  if (handle != -1) {
    ::CloseHandle(asHandle(handle));
    handle = -1;
  }
}


// False both when the path cannot be queried and when it exists but is not a directory.
bool isDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// This platform reports no foreign owner, and the path is not looked at.
std::optional<std::string> foreignOwner(const std::string&) { return std::nullopt; }

// Any successful attribute lookup counts, whether for a file or a directory. A failure for any
// reason, access denied included, reads as absent.
bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

errs::Result<std::string> readFile(const std::string& path) {
  // These sharing flags let other processes keep reading, writing, renaming or deleting the file
  // while this handle is open.
  win::Handle h(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return errs::fail(osError("open", path, ::GetLastError()));
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      DWORD code = ::GetLastError();
      // A broken pipe means the writer of a pipe closed its end, so it is treated as end of input
      // rather than an error.
      if (code == ERROR_BROKEN_PIPE) break;
      return errs::fail(osError("read", path, code));
    }
    // A successful read of zero bytes marks end of file.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Directories are created parent-first by recursion on dirName. For "a/b/c" with none present, the
// calls go down to "a", create it, then "a/b", then "a/b/c". The mode is accepted but unused.
errs::Status makeDirs(const std::string& path, unsigned mode) {
  std::wstring w = widen(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    // An existing non-directory under this name fails with the ERROR_DIRECTORY text.
    return errs::fail(osError("mkdir", path, ERROR_DIRECTORY));
  }
  std::string parent = dirName(path);
  // Recursion stops when dirName returns the path itself or ".", so a root or a bare relative name
  // is not climbed further.
  if (parent != path && parent != ".") {
    if (auto st = makeDirs(parent, mode); !st) return st;
  }
  // Modes have no meaning here beyond what the profile's access rules give.
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD code = ::GetLastError();
    // Tolerates a directory that appeared between the attribute check and the create, for example
    // one made by another process. A file under that name still fails.
    if (code == ERROR_ALREADY_EXISTS && isDirectory(w)) return {};
    return errs::fail(osError("mkdir", path, code));
  }
  return {};
}

// shownAs is the name used in messages. An empty shownAs falls back to the path itself.
errs::Result<std::string> readRegularFile(const std::string& path, size_t maxBytes, const std::string& shownAs) {
  const std::string& shown = shownAs.empty() ? path : shownAs;
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory as well. A directory therefore
  // gets past the open and is reported below as ERROR_DIRECTORY, not as an open failure.
  win::Handle h(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return errs::fail(osError("open", shown, ::GetLastError()));
  // Refusals carry a Refused payload holding the bare reason, so callers can tell a policy refusal
  // from an OS error.
  auto refuse = [&shown](std::string reason) {
    std::string text = "read " + shown + ": " + reason;
    return errs::fail(errs::Error::withPayload(std::move(text), Refused{std::move(reason)}));
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return errs::fail(osError("stat", shown, ::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return errs::fail(osError("read", shown, ERROR_DIRECTORY));
  // Pipes, consoles and other character devices are not disk files and are refused before any
  // read.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  // The size is joined from two 32-bit halves: high 1, low 16 gives 4294967312.
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Checked before anything is read, so an oversized file costs no reads.
  if (size > maxBytes) return refuse(tooLarge);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return errs::fail(osError("read", shown, ::GetLastError()));
    if (n == 0) break;
    // The file may grow while it is read.
    if (n > maxBytes - out.size()) return refuse(tooLarge);
    out.append(buf, n);
  }
  return out;
}

// Creates "<name>.tmp<random>" in dir, trying up to 100 names. It then writes, syncs and closes in
// that order, so the file is complete on disk and closed before any rename. On failure the
// TempFile is dropped, and its destructor removes the file.
errs::Result<TempFile> writeTemp(const std::string& dir, const std::string& name, std::string_view data,
                                 WriteOptions opts) {
  // dir serves both as the directory and as the prefix shown in messages.
  auto tmp = TempFile::create(dir, name + ".tmp", 100, opts.mode, dir);
  if (!tmp) return tmp;
  if (auto st = tmp->write(data); !st) return tl::unexpected(st.error());
  if (auto st = tmp->sync(); !st) return tl::unexpected(st.error());
  if (auto st = tmp->close(); !st) return tl::unexpected(st.error());
  return tmp;
}

errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts) {
  // The name is the text after the last slash or backslash. With no separator, npos + 1 wraps to 0
  // and the whole path is kept: "cfg\\.env" gives ".env", and ".env" stays ".env".
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  // The temporary file is created beside the target, so the rename stays inside one directory and
  // one volume.
  auto tmp = writeTemp(dirName(path), name, data, opts);
  if (!tmp) return tl::unexpected(tmp.error());
  // If the commit fails, tmp still owns the file, and its destructor deletes it.
  return tmp->commitAs(name);
}

errs::Status removeFile(const std::string& path) {
  // DeleteFileW removes files; a directory path fails and is reported as a remove error.
  if (!::DeleteFileW(widen(path).c_str())) return errs::fail(osError("remove", path, ::GetLastError()));
  return {};
}

errs::Result<std::vector<std::string>> listDir(const std::string& path) {
  WIN32_FIND_DATAW found;
  // The "*" pattern matches every entry in the directory.
  HANDLE h = ::FindFirstFileW(widen(joinPath(path, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return errs::fail(osError("open", path, ::GetLastError()));
  std::vector<std::string> names;
  do {
    const std::string name = win::narrow(found.cFileName);
    // The "." and ".." entries are dropped, so only real entries are returned.
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(h, &found));
  // The error is read before FindClose so that FindClose cannot overwrite it. Only
  // ERROR_NO_MORE_FILES is a normal end.
  const DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return errs::fail(osError("read", path, code));
  return names;
}

// Maps attributes to Unix-style bits: -1 when the attributes cannot be read, 0444 when read-only,
// 0666 otherwise, plus 0111 for directories. A read-only directory therefore gives 0555.
int permissionBits(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return -1;
  int bits = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) bits |= 0111;
  return bits;
}

// ---- InputFile ----------------------------------------------------------------

errs::Result<InputFile> InputFile::open(const std::string& path, std::string shownAs) {
  // The sequential-scan flag hints the cache for front-to-back reading. Failures name the file by
  // shownAs, not by path.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errs::fail(osError("open", shownAs, ::GetLastError()));
  return InputFile(fromHandle(h), std::move(shownAs));
}

void InputFile::release() noexcept { closeQuietly(handle_); }

errs::Result<size_t> InputFile::read(char* buf, size_t n) {
  // ReadFile takes a DWORD count, so each request is capped at 1 GiB. For n of 5 GiB, want is 1
  // GiB and the caller must loop.
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buf, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    // A closed pipe and end of file both come back as 0 bytes, the end-of-input signal.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
    return errs::fail(osError("read", shownAs_, code));
  }
  return static_cast<size_t>(got);
}

size_t InputFile::sizeHint() const {
  // Pipes and devices have no meaningful size, so they report 0.
  if (::GetFileType(asHandle(handle_)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(asHandle(handle_), &size) || size.QuadPart < 0) return 0;
  return static_cast<size_t>(size.QuadPart);
}

// ---- TempFile -------------------------------------------------------------------

errs::Result<TempFile> TempFile::create(const std::string& dir, const std::string& prefix, int attempts,
                                       unsigned mode, const std::string& shownDir) {
  // lastErr starts as "file exists", so with attempts of zero or less the failure reads as a name
  // collision with an empty name.
  DWORD lastErr = ERROR_FILE_EXISTS;
  std::string shown;
  for (int i = 0; i < attempts; ++i) {
    std::string name = prefix + std::to_string(randomU32());
    shown = shownDir + pathSeparator() + name;
    std::string path = joinPath(dir, name);
    // A mode without the owner's write permission makes the file read-only.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY, nullptr);
    // CREATE_NEW fails when the name already exists, which keeps creation exclusive. A file
    // created without the owner-write bit (0200) in mode is marked read-only.
    if (h != INVALID_HANDLE_VALUE) return TempFile(fromHandle(h), dir, path, shown, shownDir);
    lastErr = ::GetLastError();
    // Only name collisions draw a new number; any other error ends the attempts at once.
    if (lastErr != ERROR_FILE_EXISTS && lastErr != ERROR_ALREADY_EXISTS) break;
  }
  return errs::fail(osError("open", shown, lastErr));
}

errs::Status TempFile::write(std::string_view data) {
  // Once closed, the object reports ERROR_INVALID_HANDLE instead of using a dead handle.
  if (handle_ == -1) return errs::fail(osError("write", shownAs_, ERROR_INVALID_HANDLE));
  while (!data.empty()) {
    // Each WriteFile call is capped at 1 GiB because its count is a DWORD.
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!::WriteFile(asHandle(handle_), data.data(), chunk, &done, nullptr)) {
      return errs::fail(osError("write", shownAs_, ::GetLastError()));
    }
    // done may be less than chunk, so the loop resumes from the first unwritten byte.
    data.remove_prefix(done);
  }
  return {};
}

// Permission bits mean only "read-only or not" here, and the file stays
// writable by this handle either way.
errs::Status TempFile::setMode(unsigned) {
  // Only checks that the file is still open; no attribute is changed.
  if (handle_ == -1) return errs::fail(osError("chmod", shownAs_, ERROR_INVALID_HANDLE));
  return {};
}

errs::Status TempFile::sync() {
  if (handle_ == -1) return errs::fail(osError("sync", shownAs_, ERROR_INVALID_HANDLE));
  // FlushFileBuffers pushes the file's buffered data to the disk.
  if (!::FlushFileBuffers(asHandle(handle_))) return errs::fail(osError("sync", shownAs_, ::GetLastError()));
  return {};
}

errs::Status TempFile::close() {
  if (handle_ == -1) return errs::fail(osError("close", shownAs_, ERROR_INVALID_HANDLE));
  HANDLE h = asHandle(handle_);
  // Cleared before CloseHandle, so after a failed close discard does not close the handle a second
  // time.
  handle_ = -1;
  if (!::CloseHandle(h)) return errs::fail(osError("close", shownAs_, ::GetLastError()));
  return {};
}

errs::Status TempFile::commitAs(const std::string& name) {
  std::string target = joinPath(dir_, name);
  // With write-through, MoveFileExW returns only after the move has been flushed. Replace-existing
  // lets it overwrite the old target.
  if (!::MoveFileExW(widen(path_).c_str(), widen(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Messages name the target relative to the shown directory: shownDir_ "." gives just ".env",
    // and "cfg" gives "cfg", the separator, then ".env".
    const std::string shownTarget = shownDir_ == "." ? name : shownDir_ + pathSeparator() + name;
    return errs::fail(osError("rename", shownAs_ + " " + shownTarget, ::GetLastError()));
  }
  // After the rename the file lives under the target name and must not be deleted by discard.
  owned_ = false;
  return {};
}

void TempFile::discard() {
  closeQuietly(handle_);
  // Deletes only while the file is still owned. An empty path_ also skips deletion.
  if (owned_ && !path_.empty()) ::DeleteFileW(widen(path_).c_str());
  owned_ = false;
}

}  // namespace platform
