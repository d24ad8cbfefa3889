// The redirect rules of the HTTP clients: which replies are redirects and
// which method and body go on. Where a redirect leads is decided by
// net/address.h; a client follows it only within the origin of its request
// (at most kMaxRedirects times), and fails on a redirect anywhere else.
#pragma once

#include <string>

namespace net::redirect {

inline constexpr int kMaxRedirects = 10;

// Whether the status is a redirect that is followed.
bool isRedirect(long status);

// The method used after a redirect with this status: 303 turns every method
// but HEAD into GET, 301 and 302 turn POST into GET; the body goes along only
// when the method stays.
std::string methodAfter(long status, const std::string& method);

}  // namespace net::redirect
