// The redirect rules of an HTTP client that follows redirects itself: where a
// Location leads, which method and body go there, and whether the
// Authorization header may go along.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net::redirect {

struct Address {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case
  int port = 0;        // explicit or the scheme's default
  std::string target;  // path and query, "/" at least
};

// Splits an absolute http(s) address; nullopt for anything else.
std::optional<Address> parse(std::string_view url);
std::string format(const Address& a);

// The address a Location header value leads to from `from`: absolute,
// scheme-relative ("//host/x"), absolute-path ("/x") or relative ("x").
// The fragment is dropped. nullopt when it is no http(s) address.
std::optional<Address> follow(const Address& from, std::string_view location);

// Same scheme, host and port.
bool sameOrigin(const Address& a, const Address& b);

// Whether the status is a redirect that is followed.
bool isRedirect(long status);

// The method used after a redirect with this status: 303 turns every method
// but HEAD into GET, 301 and 302 turn POST into GET; the body goes along only
// when the method stays.
std::string methodAfter(long status, const std::string& method);

}  // namespace net::redirect
