// POSIX streaming input and temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/fs.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Uses the strerror text only and attaches no payload.
errs::Error osError(const std::string& op, const std::string& name, int err) {
  return errs::Error(op + " " + name + ": " + std::strerror(err));
}

// A descriptor of zero or more is open, and -1 marks it closed.
void closeQuietly(intptr_t& handle) {
  if (handle >= 0) {
    ::close(static_cast<int>(handle));
    handle = -1;
  }
}

}  // namespace

// ---- InputFile ----------------------------------------------------------------

errs::Result<InputFile> InputFile::open(const std::string& path, std::string shownAs) {
  int fd;
  do {
    // Retried when a signal interrupts the open. O_CLOEXEC keeps the descriptor out of programs
    // started with exec.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::fail(osError("open", shownAs, errno));
  return InputFile(fd, std::move(shownAs));
}

// The source is left at -1, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), shownAs_(std::move(other.shownAs_)) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The self-check stops this object from closing the very descriptor it is about to take.
    closeQuietly(handle_);
    handle_ = other.handle_;
    shownAs_ = std::move(other.shownAs_);
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { closeQuietly(handle_); }

errs::Result<size_t> InputFile::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    // A return of zero means end of file. An interrupted read is retried rather than reported.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errs::fail(osError("read", shownAs_, errno));
  }
}

size_t InputFile::sizeHint() const {
  struct stat st {};
  // An fstat failure, a non-regular file or a negative size all give 0.
  if (::fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<size_t>(st.st_size);
}

// ---- TempFile -------------------------------------------------------------------

errs::Result<TempFile> TempFile::create(const std::string& dir, const std::string& prefix, int attempts) {
  // A write past the file-size limit (ulimit -f) must fail with EFBIG like any
  // other write failure, not kill the process before it can clean up.
  std::signal(SIGXFSZ, SIG_IGN);

  // Starts as EEXIST, so zero attempts fail as a name collision.
  int lastErr = EEXIST;
  std::string shown;
  for (int i = 0; i < attempts; ++i) {
    std::string name = prefix + std::to_string(randomU32());
    // The shown name is always relative to ".", whatever dir is. Prefix ".env.tmp" with number 123
    // gives "./.env.tmp123".
    shown = std::string(".") + pathSeparator() + name;
    std::string path = joinPath(dir, name);
    int fd;
    do {
      // O_CREAT|O_EXCL fails if the name exists, which makes creation exclusive. Mode 0600 allows
      // the owner only, further narrowed by the umask.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return TempFile(fd, dir, path, shown);
    lastErr = errno;
    // Only collisions are retried; any other error stops at once.
    if (lastErr != EEXIST) break;
  }
  return errs::fail(osError("open", shown, lastErr));
}

TempFile::TempFile(TempFile&& other) noexcept
    : handle_(other.handle_),
      owned_(other.owned_),
      dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      shownAs_(std::move(other.shownAs_)) {
  // The source gives up the descriptor and ownership, so only one object ever deletes the file.
  other.handle_ = -1;
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Any file this object still owns is closed and removed before it takes over the other's.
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
  // A closed object reports EBADF instead of writing to a stale descriptor.
  if (handle_ < 0) return errs::fail(osError("write", shownAs_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::fail(osError("write", shownAs_, errno));
    }
    // write may be partial, so the view advances by what was written and loops.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errs::Status TempFile::sync() {
  if (handle_ < 0) return errs::fail(osError("sync", shownAs_, EBADF));
  if (::fsync(static_cast<int>(handle_)) != 0) return errs::fail(osError("sync", shownAs_, errno));
  return {};
}

errs::Status TempFile::close() {
  if (handle_ < 0) return errs::fail(osError("close", shownAs_, EBADF));
  int fd = static_cast<int>(handle_);
  // Cleared first, so discard never closes this descriptor a second time.
  handle_ = -1;
  // The descriptor is released even when close reports a failure (and must
  // not be closed again: it may already belong to someone else).
  if (::close(fd) != 0 && errno != EINTR) return errs::fail(osError("close", shownAs_, errno));
  return {};
}

errs::Status TempFile::commitAs(const std::string& name) {
  std::string target = joinPath(dir_, name);
  // rename replaces the target as a single step when both names are on one filesystem. The message
  // shows the bare target name.
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return errs::fail(errs::Error("rename " + shownAs_ + " " + name + ": " + std::strerror(errno)));
  }
  owned_ = false;
  return {};
}

void TempFile::discard() {
  closeQuietly(handle_);
  // Unlinks only while the file is still owned and has a path.
  if (owned_ && !path_.empty()) ::unlink(path_.c_str());
  owned_ = false;
}

}  // namespace platform
