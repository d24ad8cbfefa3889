// The project file `.orvfile`: binds a directory tree to a project.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace config {

struct Orvfile {
  std::string Project;     // "project"
  std::string DefaultEnv;  // "defaultEnv"
  std::string APIURL;      // "apiURL"
};

// No real project file comes near this size; a larger one is not read.
inline constexpr size_t kMaxFileSize = 1024 * 1024;

// Payload of a Read failure for a project file found but refused unread: not a
// regular file (a link to a device, a pipe), or larger than kMaxFileSize.
struct Refused {};

// Searches upward from cwd for `.orvfile` and decodes it.
errs::Result<Orvfile> Read(const std::string& cwd);
// Writes `.orvfile` in cwd, byte for byte in the fixed form.
errs::Status Write(const std::string& cwd, const std::string& project, const std::string& defaultEnv,
                   const std::string& apiURL);

// Decodes a document (exposed for tests and fuzzing).
errs::Result<Orvfile> decode(std::string_view document);
std::string encode(const Orvfile& f);

}  // namespace config
