// The parts of the file operations that are the same on every system.
#include "platform/files.h"

#include <utility>

namespace platform {

TempFile::TempFile(TempFile&& other) noexcept
    : handle_(other.handle_),
      owned_(other.owned_),
      dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      shownAs_(std::move(other.shownAs_)),
      shownDir_(std::move(other.shownDir_)) {
  other.handle_ = -1;
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = other.handle_;
    owned_ = other.owned_;
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    shownAs_ = std::move(other.shownAs_);
    shownDir_ = std::move(other.shownDir_);
    other.handle_ = -1;
    other.owned_ = false;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

}  // namespace platform
