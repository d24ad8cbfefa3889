// The parts of the file operations that are the same on every system: the
// moves and destructors of the file objects.
#include "platform/files.h"

#include <utility>

namespace platform {

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), shownAs_(std::move(other.shownAs_)) {
  other.handle_ = -1;
}

// The self check keeps a self-move from closing the handle it would then keep; release() closes
// any old handle first.
InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    shownAs_ = std::move(other.shownAs_);
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { release(); }

// Ownership passes with the handle, so the moved-from object's destructor neither closes nor
// removes the file.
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

// discard() closes this object's file and removes it while it is still owned, before the other's
// file and its duty to remove it are taken over.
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
