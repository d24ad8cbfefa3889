// Addresses of the service: the one parser that decides scheme, host, port and
// origin for the insecure check, the token's origin binding, redirects and the
// login. It accepts less than a browser or libcurl would: whatever two parsers
// could read differently (a backslash, a space, a percent sign in the host,
// user information) is refused, so that no other parser can be led to a host
// other than the one decided here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace net {

struct Address {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  int port = 0;        // explicit, or the scheme's default
  std::string target;  // path and query, "/" at least; never a fragment
};

// An absolute address: "http" or "https" in any letter case, "://", a host
// (letters, digits, '-', '.', '_', or a bracketed IPv6 literal), an optional
// port from 1 to 65535, then an optional path and query; a fragment is
// dropped. nullopt for anything else, and for any space, control character or
// backslash anywhere in it.
std::optional<Address> parseAddress(std::string_view url);

// scheme://host[:port]target, the port left out when it is the default.
std::string formatAddress(const Address& a);

// "scheme://host:port", the port always written: the form in which origins
// are recorded and compared.
std::string originOf(const Address& a);
// The origin of an address that parseAddress accepts; nullopt otherwise.
std::optional<std::string> originOf(std::string_view url);

// Same scheme, host and port.
bool sameOrigin(const Address& a, const Address& b);

// Where a redirect's Location leads from `from`: an absolute address,
// scheme-relative ("//host/x"), absolute-path ("/x"), query ("?x") or relative
// ("x"). The fragment is dropped. nullopt when it leads to no address that
// parseAddress would accept.
std::optional<Address> resolveLocation(const Address& from, std::string_view location);

// The check every command makes of the service's base address before any
// request: "https://" (any letter case) and a host, or "http://" and a host
// when plain HTTP is allowed; a path may follow, a query or fragment may not.
// An empty address (or one of slashes alone) fails with "cannot connect to Orv API at ", as a request
// to it would; "http://..." without permission with the insecure-address
// refusal; anything else with a message naming the address (made printable).
errs::Status checkBaseAddress(const std::string& url, bool allowInsecure);

}  // namespace net
