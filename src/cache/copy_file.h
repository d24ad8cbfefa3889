// One cached copy of an environment's secrets, as a file: encrypted and
// authenticated with AES-256-GCM under a key derived from the token that
// fetched it (HKDF-SHA256 with a random salt kept in the file). The
// authenticated data binds the format version, the service origin, the project,
// the environment and the fetch time, so a copy moved to another name, a
// changed time or any changed byte does not open.
//
// Layout (integers big-endian):
//   "ORVC"  version (1 byte)  salt (16)  nonce (12)  fetch time (8, seconds
//   since 1970)  token check (16)  ciphertext  tag (16)
// The plain text is a count (4 bytes) and, per secret, the name's length (4),
// the name, the value's length (4) and the value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace cache {

using Secrets = std::map<std::string, std::string>;

// What a copy belongs to: the service's origin, a project and an environment.
struct Scope {
  std::string origin;
  std::string project;
  std::string env;
};

struct Copy {
  Secrets secrets;
  int64_t fetchedAt = 0;  // seconds since 1970, UTC
};

inline constexpr uint8_t kFormatVersion = 1;
// The largest copy file read (an export is at most 64 MiB of JSON).
inline constexpr size_t kMaxFileSize = size_t{80} << 20;

// Why a file did not open. Carried as the payload of openCopy's failures.
enum class Unreadable {
  NotACopy,    // not this format or version, or cut short
  OtherToken,  // sealed with another token (a new login, ORV_TOKEN changed)
  Tampered,    // does not authenticate: changed, moved or swapped
};

// The file's bytes for a copy of secrets.
errs::Result<std::string> sealCopy(const Scope& scope, std::string_view token, const Copy& copy);
// The copy in file, when it was sealed for this scope with this token.
errs::Result<Copy> openCopy(const Scope& scope, std::string_view token, std::string_view file);
// Whether the file is a copy sealed with this token (whatever its scope).
bool sealedWith(std::string_view token, std::string_view file);
// The file name for a scope: the SHA-256 of its parts, in hexadecimal, so
// that names say nothing of the origin, project or environment.
errs::Result<std::string> fileName(const Scope& scope);

}  // namespace cache
