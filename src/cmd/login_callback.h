// The loopback callback of login, apart from any socket: what a request to
// /callback answers, and the token (or the failure) it hands to the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "net/listener.h"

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
  // At most one of the two: the token, or "no token received in callback".
  // Neither for a request refused as not coming from the login (403): the
  // login keeps waiting.
  std::optional<std::string> token;
  std::optional<errs::Error> failure;
};

// Whether a request may come from the login: it carries the origin of
// apiURL, or no Origin and, where the browser names them, the fetch mode
// "navigate" and the destination "document". Another page can neither post
// to the callback nor load it as a frame, image or script; what is left is a
// top-level navigation to the exact port while a login waits.
bool fromTheLogin(const net::ServerRequest& req, const std::string& apiURL);

CallbackOutcome handleCallback(const net::ServerRequest& req, const std::string& apiURL);

}  // namespace cmd
