// Streaming file input and the temporary file behind an atomic replacement.
// Failures are worded "<op> <name>: <reason>", where <name> is the name the
// user knows the file by (".env", "./.env.tmp123"), not the resolved path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace platform {

// A file opened for reading; closed by the destructor.
class InputFile {
 public:
  static errs::Result<InputFile> open(const std::string& path, std::string shownAs);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to n bytes; 0 means the end of the file.
  errs::Result<size_t> read(char* buf, size_t n);
  // The file's size when it was opened as a regular file, else 0: a hint for
  // sizing a buffer, since the file may still change.
  size_t sizeHint() const;

 private:
  InputFile(intptr_t handle, std::string shownAs) : handle_(handle), shownAs_(std::move(shownAs)) {}
  intptr_t handle_ = -1;
  std::string shownAs_;
};

// A new file, created exclusively and readable by its owner only, next to the
// file it is meant to replace. Until commitAs() has renamed it into place it
// is closed and removed on every path, including destruction.
class TempFile {
 public:
  // Creates dir/<prefix><random decimal u32>, drawing a new number while the
  // name is taken, at most `attempts` times in all.
  static errs::Result<TempFile> create(const std::string& dir, const std::string& prefix, int attempts);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // "./.env.tmp123": the name shown in failures.
  const std::string& shownAs() const { return shownAs_; }
  const std::string& path() const { return path_; }

  // Writes all of data (a failure leaves an unknown part written).
  errs::Status write(std::string_view data);
  // Flushes the contents to stable storage.
  errs::Status sync();
  // Closes the file; it stays on disk until commitAs() or destruction.
  errs::Status close();
  // Renames the closed file over dir/<name>, replacing what was there. After
  // success the file is no longer this object's to remove. Synced first, the
  // replacement is all or nothing: after a crash the name holds the old file or
  // the whole new one (the rename itself may not have reached the disk yet).
  errs::Status commitAs(const std::string& name);
  // Closes and removes the file, ignoring failures.
  void discard();

 private:
  TempFile(intptr_t handle, std::string dir, std::string path, std::string shownAs)
      : handle_(handle), dir_(std::move(dir)), path_(std::move(path)), shownAs_(std::move(shownAs)) {}
  intptr_t handle_ = -1;
  bool owned_ = true;  // still ours to remove
  std::string dir_;
  std::string path_;
  std::string shownAs_;
};

}  // namespace platform
