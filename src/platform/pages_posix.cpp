/*
 * Gives PageBuffer its memory on POSIX as private anonymous mappings, which read as zeros. A
 * request below 1 MiB is mapped at its exact size. A larger one is rounded up to whole 2 MiB
 * pages, placed on a 2 MiB boundary and advised toward huge pages. A buffer owns its mapping:
 * moving it hands the mapping over and leaves the source empty, and release (called by the
 * destructor and by move assignment) unmaps it and resets the buffer to empty.
 */
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/pages.h"

namespace platform {

namespace {

// 2 << 20 = 2097152 bytes; the threshold below is half of it, 1 MiB.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

errs::Result<PageBuffer> PageBuffer::allocate(size_t size) {
  // The empty buffer has a null data_, so release later unmaps nothing.
  if (size == 0) return PageBuffer();
  if (size < kHugePage / 2) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errs::fail(std::string("cannot allocate memory: ") + std::strerror(errno));
    return PageBuffer(static_cast<char*>(p), size);
  }
  // From a megabyte on, whole huge pages on a huge-page boundary: map one more
  // than needed, then give back what lies outside the aligned range.
  if (size > SIZE_MAX - 2 * kHugePage) return errs::fail("cannot allocate memory: too large");
  // Rounds up to a multiple of 2 MiB: a 3 MiB request becomes 4 MiB. The overflow guard above
  // keeps this sum, and rounded + kHugePage below, within size_t.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  // One extra huge page ensures that an aligned start with rounded bytes after it lies inside the
  // mapping, wherever the system places it.
  void* p = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return errs::fail(std::string("cannot allocate memory: ") + std::strerror(errno));
  char* raw = static_cast<char*>(p);
  // Rounds the address up to the next 2 MiB boundary: raw 0x7f0000100000 gives aligned
  // 0x7f0000200000, a 1 MiB head; an already aligned raw stays as it is.
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > raw) ::munmap(raw, static_cast<size_t>(aligned - raw));
  // The head and tail always add up to kHugePage: a 1 MiB head leaves a 1 MiB tail, and a zero
  // head leaves a 2 MiB tail.
  const size_t tail = static_cast<size_t>(raw + rounded + kHugePage - (aligned + rounded));
  if (tail > 0) ::munmap(aligned + rounded, tail);
#ifdef MADV_HUGEPAGE
  // A hint: refused or unsupported, the buffer simply keeps small pages.
  ::madvise(aligned, rounded, MADV_HUGEPAGE);
#endif
  // The size kept is the rounded one, so release unmaps exactly the aligned range left mapped;
  // callers see the rounded size, not the requested one.
  return PageBuffer(aligned, rounded);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // The self check keeps a self-move from unmapping the buffer's own memory.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
