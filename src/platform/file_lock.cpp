/*
 * Moves and destruction of FileLock; release() comes from each platform, and -1 marks no open
 * handle.
 */
#include "platform/file_lock.h"

namespace platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace platform
