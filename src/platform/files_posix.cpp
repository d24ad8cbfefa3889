// POSIX implementation of the file operations.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace platform {

namespace {

// "<op> <name>: <the system's text>"; a missing entry carries NotExist.
errs::Error osError(const std::string& op, const std::string& name, int code) {
  std::string text = op + " " + name + ": " + std::strerror(code);
  if (code == ENOENT) return errs::Error::withPayload(std::move(text), NotExist{});
  return errs::Error(std::move(text));
}

void closeQuietly(intptr_t& handle) {
  if (handle >= 0) {
    ::close(static_cast<int>(handle));
    handle = -1;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the result.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- temporary files removed when a signal ends the process ---------------------
// A temporary file can hold secrets (a pull's), in a directory where ignore
// rules for the real file do not cover it. When an interrupt, a hang-up, a
// termination or a quit signal ends the process while one exists, the
// handler removes it and then lets the signal end the process as it would
// have. A signal that was ignored when the process started stays ignored.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Zero-initialised at compile time (constinit): set up at start-up instead,
// the table would be written page by page by every command, used or not.
struct TrackedPath {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
constinit TrackedPath tracked[8];
std::once_flag handlersInstalled;

extern "C" void removeTrackedAndEnd(int sig) {
  const int savedErrno = errno;
  for (auto& t : tracked) {
    if (t.used.load()) ::unlink(t.path);
  }
  // The handler was reset to the default on entry; the signal, blocked while
  // the handler runs, ends the process once it returns.
  ::raise(sig);
  errno = savedErrno;
}

void installHandlers() {
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTrackedAndEnd;
    sigemptyset(&sa.sa_mask);
    for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Holds the ending signals back in this thread while it lives, so that a
// file is never created without being tracked.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void track(const std::string& path) {
  std::call_once(handlersInstalled, installHandlers);
  if (path.size() >= sizeof(tracked[0].path)) return;
  for (auto& t : tracked) {
    if (t.used.load()) continue;
    std::memcpy(t.path, path.c_str(), path.size() + 1);
    t.used.store(true);
    return;
  }
}

void untrack(const std::string& path) {
  for (auto& t : tracked) {
    if (t.used.load() && path == t.path) {
      t.used.store(false);
      return;
    }
  }
}

// Reads fd to its end. Past maxBytes it stops, sets overLimit and returns
// what it has.
errs::Result<std::string> readAll(int fd, const std::string& path, size_t maxBytes, bool& overLimit) {
  overLimit = false;
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::fail(osError("read", path, errno));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      overLimit = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<std::string> foreignOwner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return std::nullopt;
  std::string owner = "uid " + std::to_string(st.st_uid);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
    owner = std::string(found->pw_name) + " (" + owner + ")";
  }
  return owner;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

errs::Result<std::string> readFile(const std::string& path) {
  Fd fd(openRetry(path.c_str(), O_RDONLY));
  if (!fd.ok()) return errs::fail(osError("open", path, errno));
  bool overLimit = false;
  return readAll(fd.get(), path, std::string::npos, overLimit);
}

errs::Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errs::fail(osError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto st2 = makeDirs(parent, mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int code = errno;
    // Someone else made it meanwhile: fine when it is a directory.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errs::fail(osError("mkdir", path, code));
  }
  // The umask may have removed bits that were asked for.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errs::fail(osError("chmod", path, errno));
  return {};
}

errs::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errs::fail(osError("remove", path, errno));
  return {};
}

errs::Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return errs::fail(osError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return errs::fail(osError("read", path, code));
  return names;
}

int permissionBits(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// ---- InputFile ----------------------------------------------------------------

errs::Result<InputFile> InputFile::open(const std::string& path, std::string shownAs) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::fail(osError("open", shownAs, errno));
  return InputFile(fd, std::move(shownAs));
}

void InputFile::release() noexcept { closeQuietly(handle_); }

errs::Result<size_t> InputFile::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errs::fail(osError("read", shownAs_, errno));
  }
}

size_t InputFile::sizeHint() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<size_t>(st.st_size);
}

// ---- TempFile -------------------------------------------------------------------

errs::Result<TempFile> TempFile::create(const std::string& dir, const std::string& prefix, int attempts,
                                       unsigned mode, const std::string& shownDir) {
  int lastErr = EEXIST;
  std::string shown;
  for (int i = 0; i < attempts; ++i) {
    std::string name = prefix + std::to_string(randomU32());
    shown = shownDir + pathSeparator() + name;
    std::string path = joinPath(dir, name);
    EndingSignalsBlocked blocked;
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      track(path);
      return TempFile(fd, dir, path, shown, shownDir);
    }
    lastErr = errno;
    if (lastErr != EEXIST) break;
  }
  return errs::fail(osError("open", shown, lastErr));
}

errs::Status TempFile::write(std::string_view data) {
  if (handle_ < 0) return errs::fail(osError("write", shownAs_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::fail(osError("write", shownAs_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errs::Status TempFile::setMode(unsigned mode) {
  if (handle_ < 0) return errs::fail(osError("chmod", shownAs_, EBADF));
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) {
    return errs::fail(osError("chmod", shownAs_, errno));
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
  handle_ = -1;
  // The descriptor is released even when close reports a failure (and must
  // not be closed again: it may already belong to someone else).
  if (::close(fd) != 0 && errno != EINTR) return errs::fail(osError("close", shownAs_, errno));
  return {};
}

errs::Status TempFile::commitAs(const std::string& name) {
  std::string target = joinPath(dir_, name);
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const std::string shownTarget = shownDir_ == "." ? name : shownDir_ + pathSeparator() + name;
    return errs::fail(osError("rename", shownAs_ + " " + shownTarget, errno));
  }
  owned_ = false;
  untrack(path_);
  return {};
}

void TempFile::discard() {
  closeQuietly(handle_);
  if (owned_ && !path_.empty()) {
    ::unlink(path_.c_str());
    untrack(path_);
  }
  owned_ = false;
}


// ---- reads and replacements --------------------------------------------------------

errs::Result<std::string> readRegularFile(const std::string& path, size_t maxBytes, const std::string& shownAs) {
  const std::string& shown = shownAs.empty() ? path : shownAs;
  // Opened without waiting, so that a pipe with no writer cannot hold us up;
  // what is not a regular file is refused before anything is read from it.
  Fd fd(openRetry(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd.ok()) return errs::fail(osError("open", shown, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errs::fail(osError("stat", shown, errno));
  auto refuse = [&shown](std::string reason) {
    std::string text = "read " + shown + ": " + reason;
    return errs::fail(errs::Error::withPayload(std::move(text), Refused{std::move(reason)}));
  };
  // A directory fails as reading it would.
  if (S_ISDIR(st.st_mode)) return errs::fail(osError("read", shown, EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return refuse(tooLarge);
  // The file may grow while it is read.
  bool overLimit = false;
  auto out = readAll(fd.get(), shown, maxBytes, overLimit);
  if (out && overLimit) return refuse(tooLarge);
  return out;
}

errs::Result<TempFile> writeTemp(const std::string& dir, const std::string& name, std::string_view data,
                                 WriteOptions opts) {
  auto tmp = TempFile::create(dir, name + ".tmp", 100, opts.mode, dir);
  if (!tmp) return tmp;
  if (opts.exactMode) {
    if (auto st = tmp->setMode(opts.mode); !st) return tl::unexpected(st.error());
  }
  if (auto st = tmp->write(data); !st) return tl::unexpected(st.error());
  if (auto st = tmp->sync(); !st) return tl::unexpected(st.error());
  if (auto st = tmp->close(); !st) return tl::unexpected(st.error());
  return tmp;
}

errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  auto tmp = writeTemp(dirName(path), name, data, opts);
  if (!tmp) return tl::unexpected(tmp.error());
  return tmp->commitAs(name);
}

}  // namespace platform
