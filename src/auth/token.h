// The token store: the bearer token in ~/.orv/token, owner-only.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"
#include "platform/platform.h"

namespace auth {

errs::Result<std::string> tokenPath(const platform::Environ& env);
errs::Status Save(const platform::Environ& env, const std::string& token);
errs::Result<std::string> Load(const platform::Environ& env);
errs::Status Clear(const platform::Environ& env);

// The origin (scheme://host[:port]) the stored token was issued for, kept in a
// file beside the token. Absent for tokens saved by older versions or by hand.
errs::Status SaveOrigin(const platform::Environ& env, const std::string& origin);
std::optional<std::string> LoadOrigin(const platform::Environ& env);
// Lower-cased scheme and host with an explicit port ("https://api.orv.dev:443").
std::optional<std::string> originOf(const std::string& url);

}  // namespace auth
