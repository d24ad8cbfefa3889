// The HTTP client of this platform: libcurl (loaded at first use) on POSIX
// systems, WinHTTP on Windows. Both follow the same rules: at most ten
// redirects, and only within the request's origin (a redirect to another
// origin, https to plain http included, fails before anything goes there), a
// Content-Length that must be one number, certificates always checked, no
// time-outs, no retries.
#pragma once

#include <memory>

#include "errs/error.h"
#include "net/net.h"

namespace net {

// A new client. Fails when the platform's HTTP library cannot be loaded.
errs::Result<std::unique_ptr<net::Transport>> newHttpTransport();

}  // namespace net
