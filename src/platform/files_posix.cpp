// POSIX implementation of the whole-file operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

namespace {

errs::Error osError(const char* op, const std::string& path, int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text = std::string(op) + " " + path + ": " + reason;
  if (code == ENOENT) return errs::Error::withPayload(std::move(text), NotExist{});
  return errs::Error(std::move(text));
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

}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

errs::Result<std::string> readFile(const std::string& path) {
  Fd fd(openRetry(path.c_str(), O_RDONLY));
  if (!fd.ok()) return errs::fail(osError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::fail(osError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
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

errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts) {
  const mode_t mode = static_cast<mode_t>(opts.mode);
  bool created = false;
  int raw = -1;
  if (opts.exactMode) {
    raw = openRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    created = raw >= 0;
    if (raw < 0 && errno == EEXIST) raw = openRetry(path.c_str(), O_WRONLY | O_TRUNC);
  } else {
    raw = openRetry(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
  }
  Fd fd(raw);
  if (!fd.ok()) return errs::fail(osError("open", path, errno));
  if (created && ::fchmod(fd.get(), mode) != 0) return errs::fail(osError("chmod", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::fail(osError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  if (fd.close() != 0) return errs::fail(osError("close", path, errno));
  return {};
}

errs::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errs::fail(osError("remove", path, errno));
  return {};
}

int permissionBits(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace platform
