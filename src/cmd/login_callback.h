// The loopback callback of login, apart from any socket: what a request to
// /callback answers, and the token (or the failure) it hands to the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "net/net.h"

namespace cmd {

// The largest request body the callback accepts.
inline constexpr size_t kMaxCallbackBody = 64 * 1024;

// The token a callback request carries: a string under "token" in a JSON
// object body (that exact member first, else one named so in any letter case),
// else the first "token" query parameter, percent-decoded. Empty when neither
// holds one.
std::string callbackToken(std::string_view body, std::string_view rawQuery);

// The first value of `name` in a query string, decoded as a form value
// ("+" is a space); pairs that do not decode are skipped.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name);

struct CallbackOutcome {
  net::ServerReply reply;
  // Exactly one of the two: the token, or "no token received in callback".
  std::optional<std::string> token;
  std::optional<errs::Error> failure;
};

CallbackOutcome handleCallback(const net::ServerRequest& req);

}  // namespace cmd
