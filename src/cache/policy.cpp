/*
 * Turns the ORV_FALLBACK and ORV_OFFLINE variables into a Policy, and formats ages for messages.
 * policyFrom reads ORV_FALLBACK through parseDuration, which sets keep and maxAge. It then reads
 * ORV_OFFLINE, which sets offline and, only when no fallback age was given, the one-day default
 * age. A malformed value of either variable is returned as a failure rather than ignored.
 * formatAge stands apart from the other two.
 */
#include "cache/policy.h"

#include "text/text.h"

namespace cache {

std::optional<int64_t> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The limit is checked after every digit and after every term, so n * unit and total stay far
  // from int64 overflow: n is at most about 3.15e9, and even times 86400 that fits with room to
  // spare.
  constexpr int64_t kLimit = int64_t{100} * 365 * 86400;  // a century is plenty
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    int64_t n = 0;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      if (n > kLimit) return std::nullopt;
      ++i;
    }
    if (i == start || i == text.size()) return std::nullopt;  // a number needs a unit after it
    int64_t unit = 0;
    switch (text[i]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return std::nullopt;
    }
    ++i;
    total += n * unit;
    if (total > kLimit) return std::nullopt;
  }
  // Reached only when every number was zero, as in "0s" or "0h0m"; a zero duration is refused.
  if (total <= 0) return std::nullopt;
  return total;
}

errs::Result<Policy> policyFrom(const platform::Environ& env) {
  Policy p;
  const std::string fallback = env.get("ORV_FALLBACK");
  if (!fallback.empty()) {
    auto age = parseDuration(fallback);
    if (!age) {
      return errs::fail("invalid ORV_FALLBACK \"" + text::printable(fallback) +
                        "\": use a duration such as 30m, 24h or 7d");
    }
    p.keep = true;
    p.maxAge = *age;
  }
  const std::string offline = env.get("ORV_OFFLINE");
  if (offline == "1") {
    p.offline = true;
    // ORV_FALLBACK's age wins when both are set: ORV_FALLBACK=7d with ORV_OFFLINE=1 keeps maxAge
    // at 604800.
    if (!p.keep) p.maxAge = kOfflineDefaultAge;
  } else if (!offline.empty() && offline != "0") {
    return errs::fail("invalid ORV_OFFLINE \"" + text::printable(offline) + "\": use 1 (or 0 to connect as usual)");
  }
  return p;
}

std::string formatAge(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 93784 seconds gives d=1, h=2, m=3, s=4 and prints "1d2h"; the second unit is left out when it
  // is zero, so 7200 prints "2h".
  const int64_t d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (d > 0) return std::to_string(d) + "d" + (h > 0 ? std::to_string(h) + "h" : "");
  if (h > 0) return std::to_string(h) + "h" + (m > 0 ? std::to_string(m) + "m" : "");
  if (m > 0) return std::to_string(m) + "m";
  return std::to_string(s) + "s";
}

}  // namespace cache
