// POSIX file locks: a whole-file fcntl record lock on an open descriptor.
// (A process holds such a lock once, whichever of its descriptors took it, so
// the lock is taken through one FileLock at a time in a process.)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"
#include "platform/files.h"

namespace platform {

errs::Result<FileLock> FileLock::acquire(const std::string& path, Mode mode) {
  auto failed = [&path](int code) -> errs::Result<FileLock> {
    std::string text = "lock " + path + ": " + std::strerror(code);
    if (code == ENOENT) return tl::unexpected(errs::Error::withPayload(std::move(text), NotExist{}));
    return tl::unexpected(errs::Error(std::move(text)));
  };
  auto open = [&path](int flags) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = open(O_RDWR | O_CREAT);
  // A shared lock needs only reading (fcntl's read lock).
  if (fd < 0 && mode == Mode::Shared && (errno == EACCES || errno == EROFS)) fd = open(O_RDONLY);
  if (fd < 0) return failed(errno);
  FileLock lock(fd);  // closed on every path from here

  struct flock range {};
  range.l_type = mode == Mode::Shared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // the whole file, however long
  int rc;
  do {
    rc = ::fcntl(fd, F_SETLKW, &range);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed(errno);
  return lock;
}

void FileLock::release() noexcept {
  // Closing the descriptor releases the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace platform
