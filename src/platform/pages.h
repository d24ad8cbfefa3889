// Memory for large buffers taken straight from the system. Pages cost nothing
// until touched, and a buffer of megabytes is backed by huge pages where the
// system allows it, so filling it takes a few page faults instead of one per
// 4 KiB: on a virtual machine that is most of the time spent reading a big file.
#pragma once

#include <cstddef>

#include "errs/error.h"

namespace platform {

class PageBuffer {
 public:
  PageBuffer() = default;
  // A zero-filled buffer of at least `size` bytes (size() tells how many).
  static errs::Result<PageBuffer> allocate(size_t size);

  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  PageBuffer(char* data, size_t size) : data_(data), size_(size) {}
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
