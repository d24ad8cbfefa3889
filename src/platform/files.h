// Small whole-file operations on top of the operating system, with failures
// worded as "<op> <path>: <reason>". A failure caused by a missing file or
// directory carries the NotExist payload, so callers can tell it apart.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"

namespace platform {

// Payload of a failure whose cause is a missing file or directory on the path.
struct NotExist {};
inline bool isNotExist(const errs::Error& e) { return e.as<NotExist>() != nullptr; }

// Whether the path names an existing entry of any kind, following symbolic
// links (a link that leads nowhere does not exist).
bool exists(const std::string& path);

// Reads the whole file.
errs::Result<std::string> readFile(const std::string& path);

// Creates the directory and any missing parents. Directories created here get
// exactly `mode`, whatever the umask; existing ones are left as they are.
errs::Status makeDirs(const std::string& path, unsigned mode);

struct WriteOptions {
  unsigned mode = 0666;     // permission bits of a newly created file
  bool exactMode = false;   // true: a new file gets exactly `mode`, ignoring the umask
};
// Creates or truncates the file and writes data to it. Not atomic: a failure
// after the truncation leaves a short file.
errs::Status writeFile(const std::string& path, std::string_view data, WriteOptions opts = {});

// Removes a file.
errs::Status removeFile(const std::string& path);

// Permission bits of an entry (without following a final symbolic link), or -1.
int permissionBits(const std::string& path);

}  // namespace platform
