// Large zero-filled buffers straight from the system on Windows.
#include "platform/wide_win32.h"

#include "platform/pages.h"

namespace platform {

errs::Result<PageBuffer> PageBuffer::allocate(size_t size) {
  // Zero becomes one byte, so an empty request still gets a committed, zero-filled buffer, unlike
  // the empty buffer POSIX returns.
  if (size == 0) size = 1;
  void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) return errs::fail("out of memory: " + win::errorText(::GetLastError()));
  return PageBuffer(static_cast<char*>(p), size);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() {
  // MEM_RELEASE takes size 0 and the base address VirtualAlloc returned, which data_ always holds.
  if (data_) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
