// ORV_FALLBACK and ORV_OFFLINE, and how ages are shown.
#include "cache/policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Policy, Durations) {
  // A duration is one or more number-unit pairs in s, m, h or d, lower case and with no spaces.
  // Zero, a bare number, a fraction, a sign or an unknown unit gives nullopt. The cap is 36500d,
  // which is 3,153,600,000 seconds; one day more is refused.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"30m", 1800},
      {"24h", 86400},
      {"7d", 604800},
      {"90s", 90},
      {"1h30m", 5400},
      {"1d12h", 129600},
      {"", std::nullopt},
      {"0m", std::nullopt},
      {"30", std::nullopt},
      {"m", std::nullopt},
      {"1w", std::nullopt},
      {"-5m", std::nullopt},
      {" 5m", std::nullopt},
      {"5m ", std::nullopt},
      {"5M", std::nullopt},
      {"1.5h", std::nullopt},
      {"99999999999999999999d", std::nullopt},
      {"36500d", 36500LL * 86400},
      {"36501d", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(cache::parseDuration(text), want) << text;
}

TEST(Policy, FromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    bool ok, keep, offline;
    int64_t maxAge;
  };
  // ORV_OFFLINE=1 alone gives maxAge 86400; an ORV_FALLBACK duration sets keep and overrides that
  // age. ORV_OFFLINE=0 and an empty ORV_FALLBACK act as unset.
  const Case cases[] = {
      {{}, true, false, false, 0},
      {{"ORV_FALLBACK="}, true, false, false, 0},
      {{"ORV_FALLBACK=24h"}, true, true, false, 86400},
      {{"ORV_OFFLINE=1"}, true, false, true, 86400},
      {{"ORV_OFFLINE=1", "ORV_FALLBACK=7d"}, true, true, true, 604800},
      {{"ORV_OFFLINE=0", "ORV_FALLBACK=30m"}, true, true, false, 1800},
      {{"ORV_FALLBACK=forever"}, false, false, false, 0},
      {{"ORV_OFFLINE=yes"}, false, false, false, 0},
  };
  for (const auto& c : cases) {
    auto p = cache::policyFrom(platform::Environ(c.env));
    ASSERT_EQ(bool(p), c.ok) << testing::PrintToString(c.env);
    if (!c.ok) continue;
    EXPECT_EQ(p->keep, c.keep);
    EXPECT_EQ(p->offline, c.offline);
    EXPECT_EQ(p->maxAge, c.maxAge);
    EXPECT_EQ(p->enabled(), c.keep || c.offline);
  }
  EXPECT_EQ(cache::policyFrom(platform::Environ({"ORV_FALLBACK=2 days"})).error().text(),
            "invalid ORV_FALLBACK \"2 days\": use a duration such as 30m, 24h or 7d");
  EXPECT_EQ(cache::policyFrom(platform::Environ({"ORV_OFFLINE=true"})).error().text(),
            "invalid ORV_OFFLINE \"true\": use 1 (or 0 to connect as usual)");
}

TEST(Policy, Ages) {
  // Ages show at most the two largest units and drop the rest: 12m59s shows as 12m and 2d3h59m as
  // 2d3h. A negative age shows as 0s.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},     {45, "45s"},
      {60, "1m"},    {12 * 60 + 59, "12m"},
      {3600, "1h"},  {3 * 3600 + 12 * 60 + 5, "3h12m"},
      {86400, "1d"}, {2 * 86400 + 3 * 3600 + 59 * 60, "2d3h"},
      {-5, "0s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(cache::formatAge(seconds), text) << seconds;
}

}  // namespace
