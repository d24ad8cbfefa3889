// The token store: the bearer token in ~/.orv/token, owner-only.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"
#include "platform/platform.h"

namespace auth {

// $HOME/.orv/token ("$HOME is not defined" when HOME is unset or empty).
errs::Result<std::string> tokenPath(const platform::Environ& env);
// Writes exactly the token's bytes (directory 0700, file 0600 when created).
// A recorded origin from an earlier login is removed first, so a token is
// never paired with an origin it was not issued for; record the new one with
// SaveOrigin afterwards.
errs::Status Save(const platform::Environ& env, const std::string& token);
// The token, unchanged; "not authenticated. Run orv login" when there is none.
errs::Result<std::string> Load(const platform::Environ& env);
// Removes the token and its recorded origin; a missing file is no failure.
errs::Status Clear(const platform::Environ& env);

// The origin (scheme://host:port) the stored token was issued for, kept in
// ~/.orv/token-origin beside the token. Absent for tokens saved by older
// versions or by hand.
errs::Status SaveOrigin(const platform::Environ& env, const std::string& origin);
std::optional<std::string> LoadOrigin(const platform::Environ& env);
// Lower-cased scheme and host with an explicit port ("https://api.orv.dev:443")
// for an http or https address; nullopt for anything else or anything unusual
// (user information, percent-escapes, spaces or control characters).
std::optional<std::string> originOf(const std::string& url);

}  // namespace auth
