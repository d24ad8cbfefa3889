// An advisory lock on a file, for processes that change a group of files
// together: each takes the lock around its change, and a reader around its
// read, so that none sees the group half changed. The lock file holds
// nothing; it is created owner-only when missing and left in place.
#pragma once

#include <cstdint>
#include <string>

#include "errs/error.h"

namespace platform {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Opens path (creating it when missing) and waits until the lock is held:
  // shared locks exclude only an exclusive one. A shared lock is also taken on
  // a lock file that can be read but not written (a read-only directory).
  // Failures are worded "lock <path>: <reason>"; they carry NotExist (files.h)
  // when the directory is missing, or for a shared lock, when the file is
  // missing and cannot be created: then nobody can hold the lock.
  static errs::Result<FileLock> acquire(const std::string& path, Mode mode);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock and closes the file.
  ~FileLock();

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release() noexcept;
  intptr_t handle_ = -1;
};

}  // namespace platform
