// Files on top of the operating system: whole-file reads and replacements,
// streaming input, and the temporary file behind every replacement. Failures
// are worded "<op> <name>: <reason>", where <name> is the path, or the name the
// user knows the file by (".env", "./.env.tmp123"), and <reason> is the
// operating system's own text. A failure caused by a missing file or directory
// carries the NotExist payload, so callers can tell it apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace platform {

// Payload of a failure whose cause is a missing file or directory on the path.
struct NotExist {};
inline bool isNotExist(const errs::Error& e) { return e.as<NotExist>() != nullptr; }

// Payload of a readRegularFile failure for a file refused without reading it.
struct Refused {
  std::string reason;  // "not a regular file", "larger than 1048576 bytes"
};

// Whether the path names an existing entry of any kind, following symbolic
// links (a link that leads nowhere does not exist).
bool exists(const std::string& path);

// The owner of the entry at path (links followed) when it is neither the
// current user nor the administrator (root), as "name (uid N)"; nullopt when
// it is one of them or cannot be told. Windows: ownership is not checked, and
// this is always nullopt.
std::optional<std::string> foreignOwner(const std::string& path);

// Reads the whole file.
errs::Result<std::string> readFile(const std::string& path);
// Reads a file that must be a regular one (after following links) of at most
// maxBytes: a device, a pipe or a directory is refused without reading from it
// ("read <path>: not a regular file"), and so is a larger file ("read <path>:
// larger than <maxBytes> bytes"); both carry the Refused payload. The file is
// opened without waiting, so a pipe with no writer cannot hold the caller up.
// Failures name the file as shownAs when it is given.
errs::Result<std::string> readRegularFile(const std::string& path, size_t maxBytes, const std::string& shownAs = {});

// Creates the directory and any missing parents. Directories created here get
// exactly `mode`, whatever the umask; existing ones are left as they are.
errs::Status makeDirs(const std::string& path, unsigned mode);

struct WriteOptions {
  unsigned mode = 0666;     // permission bits of the new file
  bool exactMode = false;   // true: exactly `mode`; false: `mode` less the umask
};
// Replaces the file with data: written to a temporary file in the same
// directory, flushed to stable storage, and renamed over the old one. A failure
// leaves the old file as it was and removes the temporary file. The new file
// gets the options' mode whatever the old one had, and a symbolic link at the
// path is replaced, never written through.
errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts = {});

// Removes a file (a symbolic link itself, not what it leads to).
errs::Status removeFile(const std::string& path);

// The names in a directory (without "." and ".."), in no particular order.
errs::Result<std::vector<std::string>> listDir(const std::string& path);

// Permission bits of an entry (without following a final symbolic link), or -1.
int permissionBits(const std::string& path);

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
  // Closes the handle, if any, ignoring failures.
  void release() noexcept;
  intptr_t handle_ = -1;
  std::string shownAs_;
};

// A new file, created exclusively next to the file it is meant to replace.
// Until commitAs() has renamed it into place it is closed and removed on every
// path, including destruction.
class TempFile {
 public:
  // Creates dir/<prefix><random decimal u32>, drawing a new number while the
  // name is taken, at most `attempts` times in all. `mode` is asked for as a
  // plain create asks (the umask applies); the default is owner-only. In
  // failures the file is named under shownDir ("./.env.tmp123" by default).
  static errs::Result<TempFile> create(const std::string& dir, const std::string& prefix, int attempts,
                                       unsigned mode = 0600, const std::string& shownDir = ".");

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
  // Sets exactly these permission bits, whatever the umask.
  errs::Status setMode(unsigned mode);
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
  TempFile(intptr_t handle, std::string dir, std::string path, std::string shownAs, std::string shownDir)
      : handle_(handle),
        dir_(std::move(dir)),
        path_(std::move(path)),
        shownAs_(std::move(shownAs)),
        shownDir_(std::move(shownDir)) {}
  intptr_t handle_ = -1;
  bool owned_ = true;  // still ours to remove
  std::string dir_;
  std::string path_;
  std::string shownAs_;
  std::string shownDir_;
};

// The first half of writeFile: data written to a new temporary file in dir,
// flushed and closed, with the options' mode; ready for commitAs(name).
errs::Result<TempFile> writeTemp(const std::string& dir, const std::string& name, std::string_view data,
                                 WriteOptions opts);

}  // namespace platform
