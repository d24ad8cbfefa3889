// When cached copies are written and used: ORV_FALLBACK=DURATION keeps the
// last secrets fetched and allows copies up to that age when the service
// cannot be used; ORV_OFFLINE=1 uses only copies (up to ORV_FALLBACK's age, or
// a day) and makes no connection. Neither set: no copy is written or read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "platform/environ.h"

namespace cache {

struct Policy {
  bool keep = false;     // write copies after a fetch, use them on failure
  bool offline = false;  // use copies only, never connect
  int64_t maxAge = 0;    // seconds; a copy this old or older is not used
  bool enabled() const { return keep || offline; }
};

inline constexpr int64_t kOfflineDefaultAge = 24 * 3600;

// A positive duration in seconds: a number and a unit (s, m, h or d), or a
// sum of them ("1h30m"); nullopt for anything else.
std::optional<int64_t> parseDuration(std::string_view text);

// The policy of the environment; an unusable ORV_FALLBACK or ORV_OFFLINE is a
// failure that names the variable.
errs::Result<Policy> policyFrom(const platform::Environ& env);

// An age as people say it, to the two largest units: "45s", "12m", "3h12m",
// "2d3h".
std::string formatAge(int64_t seconds);

}  // namespace cache
