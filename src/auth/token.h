// The token store: the bearer token in ~/.orv/token, owner-only.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"
#include "platform/environ.h"

namespace auth {

// $HOME/.orv/token ("$HOME is not defined" when HOME is unset or empty).
errs::Result<std::string> tokenPath(const platform::Environ& env);
// Where a token was issued: the origin it may be sent to, and the login's
// --api-url as the user typed it.
struct Issuer {
  std::string origin;  // canonical (net::originOf), or the address itself when it has none
  std::string apiURL;  // empty when an older version recorded the origin alone
};
// The issuer of a login's token, from the --api-url the login used.
Issuer issuerOf(const std::string& apiURL);

// Saves the token (its exact bytes; directory 0700, file owner-only) and, when
// given, where it was issued; without an issuer the token has no origin on
// record. Both are written to temporary files first, so a failed write leaves
// the old token and origin as they were. Then the old token goes, the new
// origin (or none) takes the old one's place, and the new token comes last: no
// moment leaves a token on disk beside an origin that is not its own.
errs::Status Save(const platform::Environ& env, const std::string& token,
                  const std::optional<Issuer>& issuer = std::nullopt);
// The token, unchanged; "not authenticated. Run orv login" when there is none.
errs::Result<std::string> Load(const platform::Environ& env);
// Removes the token and its recorded origin; a missing file is no failure.
errs::Status Clear(const platform::Environ& env);
// Save, Clear, SaveOrigin and LoadLogin hold a lock (~/.orv/token.lock) while
// they change or read the pair, so that a login saving at the same moment as
// another is never seen half done, and never leaves one's token beside the
// other's origin.

// Where the stored token was issued, kept in ~/.orv/token-origin beside the
// token: the origin (scheme://host:port) on the first line, the login's
// --api-url after it. Absent for tokens saved by hand, or without an issuer.
std::optional<Issuer> LoadIssuer(const platform::Environ& env);
// The same, telling an origin file that is there but cannot be read (a
// directory, unreadable, oversized) from none: nullopt when there is no file
// or it is empty, a failure when it exists and cannot be read.
errs::Result<std::optional<Issuer>> ReadIssuer(const platform::Environ& env);
// The token with the record of where it was issued, read together under the
// lock: the token as Load gives it (a failure when there is none), and the
// record as ReadIssuer gives it.
struct StoredLogin {
  std::string token;
  errs::Result<std::optional<Issuer>> issuer;
};
errs::Result<StoredLogin> LoadLogin(const platform::Environ& env);
// The origin alone (LoadIssuer's).
std::optional<std::string> LoadOrigin(const platform::Environ& env);
// Records an origin for the stored token (no --api-url): for setting up tests
// and tools; a login records both with Save.
errs::Status SaveOrigin(const platform::Environ& env, const std::string& origin);

}  // namespace auth
