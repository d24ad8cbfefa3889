/*
 * Pins down net's address handling: parsing into scheme, lowercased host, port and target,
 * formatting back, reducing an address to its origin, comparing origins, resolving a redirect's
 * Location, and checking a client's base address. Each table pairs an input with its only accepted
 * result, and std::nullopt or an empty string means the input is refused. Refused inputs include
 * userinfo, backslashes, percent-escapes outside the path, whitespace, non-ASCII bytes, other
 * schemes and out-of-range ports.
 */
#include "net/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Address, ParsesTheAddressesOfTheService) {
  // Scheme and host are lowercased, the fragment is dropped and the query stays in target.
  auto a = net::parseAddress("HTTPS://API.Orv.test:8443/api/v1/x?y=1#frag");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "api.orv.test");
  EXPECT_EQ(a->port, 8443);
  EXPECT_EQ(a->target, "/api/v1/x?y=1");
  EXPECT_EQ(net::formatAddress(*a), "https://api.orv.test:8443/api/v1/x?y=1");
  // An empty path becomes "/", and http's default port 80 is left out when formatting.
  EXPECT_EQ(net::parseAddress("http://h")->target, "/");
  EXPECT_EQ(net::formatAddress(*net::parseAddress("http://h:80/x")), "http://h/x");
  // An IPv6 host keeps its brackets.
  EXPECT_EQ(net::parseAddress("http://[::1]:9/x")->host, "[::1]");
  // A percent-escape in the path is the path's own business.
  EXPECT_EQ(net::parseAddress("https://h/a%2Fb")->target, "/a%2Fb");
}

// Every user of addresses (the origin binding, the
// insecure check, redirects, the login) decides by this one table.
TEST(Address, OriginsAndWhatHasNone) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://api.orv.dev", "https://api.orv.dev:443"},
      {"https://api.orv.dev/", "https://api.orv.dev:443"},
      {"HTTPS://API.Orv.DEV:443/x?y#z", "https://api.orv.dev:443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost:80"},
      {"http://localhost:", "http://localhost:80"},
      {"https://h:0443", "https://h:443"},
      {"http://[::1]:9000/api", "http://[::1]:9000"},
      {"https://[::1]", "https://[::1]:443"},
      {"https://evil.example?@api.orv.dev", "https://evil.example:443"},
      {"https://evil.example#@api.orv.dev", "https://evil.example:443"},
      // Nothing that different parsers could read differently.
      {"https://api.orv.dev@evil.example", std::nullopt},
      {"https://user:pw@api.orv.dev", std::nullopt},
      {"https://api.orv.dev%2eevil.example", std::nullopt},
      {"https://%61pi.orv.dev", std::nullopt},
      {"https://api.orv.dev\\@evil.example", std::nullopt},
      {"https://api.orv.dev\\.evil.example/", std::nullopt},
      {"https://evil.example/\\api.orv.dev", std::nullopt},
      {"https://api.orv.dev evil", std::nullopt},
      {" https://api.orv.dev", std::nullopt},
      {"https://api.orv.dev/a b", std::nullopt},
      {"https://api.orv.dev\n", std::nullopt},
      {"https://api.orv.dev\t", std::nullopt},
      {"https://api.orv.d\xc3\xa9v", std::nullopt},
      {"ftp://api.orv.dev", std::nullopt},
      {"api.orv.dev", std::nullopt},
      {"http:/api.orv.dev", std::nullopt},
      {"http:api.orv.dev", std::nullopt},
      {"https:\\\\api.orv.dev", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://h:65536", std::nullopt},
      {"https://h:0", std::nullopt},
      {"https://h:44a", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://[zz]", std::nullopt},
      {"https://[]", std::nullopt},
  };
  // Comparing optionals means a refusal must come back as nullopt, not as an empty origin.
  for (const auto& [url, want] : cases) EXPECT_EQ(net::originOf(url), want) << url;
}

TEST(Address, SameOrigin) {
  const auto a = *net::parseAddress("http://127.0.0.1:4000/x");
  EXPECT_TRUE(net::sameOrigin(a, *net::parseAddress("HTTP://127.0.0.1:4000/other")));
  for (const char* other : {"http://127.0.0.1:4001/x", "https://127.0.0.1:4000/x", "http://localhost:4000/x"}) {
    EXPECT_FALSE(net::sameOrigin(a, *net::parseAddress(other))) << other;
  }
}

TEST(Address, ResolvesEveryFormOfLocation) {
  // Relative references resolve against this base. "envs" replaces the last path segment,
  // "?page=2" keeps the path, and "//c.test" keeps https. Surrounding spaces are trimmed and
  // fragments are dropped.
  const auto from = *net::parseAddress("https://a.test/api/v1/projects?x=1");
  // An empty expected string means resolveLocation returns nothing.
  const std::pair<std::string, std::string> cases[] = {  // "": leads nowhere
      {"https://b.test/new", "https://b.test/new"},
      {"http://b.test:8080/new#f", "http://b.test:8080/new"},
      {"//c.test/x", "https://c.test/x"},
      {"/other?q=2", "https://a.test/other?q=2"},
      {"envs", "https://a.test/api/v1/envs"},
      {"?page=2", "https://a.test/api/v1/projects?page=2"},
      {"  /spaced  ", "https://a.test/spaced"},
      {"ftp://x.test/", ""},
      {"javascript:alert(1)", ""},
      {"/\\evil.test/x", ""},
      {"\\\\evil.test/x", ""},
      {"/a b", ""},
      {"//user@evil.test/", ""},
      {"", ""},
  };
  for (const auto& [location, to] : cases) {
    auto got = net::resolveLocation(from, location);
    if (to.empty()) {
      EXPECT_FALSE(got) << location;
    } else {
      ASSERT_TRUE(got) << location;
      EXPECT_EQ(net::formatAddress(*got), to) << location;
    }
  }
}

TEST(Address, TheBaseAddressCheck) {
  // The prefixes that each failure text must start with.
  const char* invalid = "invalid API address ";
  const char* insecure = "insecure base URL rejected (use --allow-insecure to override): ";
  struct Case {
    std::string url;
    bool allowInsecure;
    std::string failure;  // "" : accepted; else how the failure begins
  };
  const Case cases[] = {
      {"https://api.orv.dev", false, ""},
      {"HTTPS://api.orv.dev/prefix/", false, ""},
      {"http://127.0.0.1:8080", true, ""},
      {"hTTp://127.0.0.1:8080", true, ""},
      {"http://127.0.0.1:8080", false, insecure},
      {"HTTP://127.0.0.1:8080", false, insecure},
      {"http://", false, insecure},
      {"http://", true, invalid},
      {"", false, "cannot connect to Orv API at "},
      {"", true, "cannot connect to Orv API at "},
      {"http:/127.0.0.1:8080", false, invalid},
      {"http:/127.0.0.1:8080", true, invalid},
      {"hTTp:/127.0.0.1:8080", true, invalid},
      {"https:/api.orv.dev", false, invalid},
      {"https:api.orv.dev", false, invalid},
      {"api.orv.dev", false, invalid},
      {"//api.orv.dev", false, invalid},
      {"ftp://api.orv.dev", true, invalid},
      {"file:///etc", true, invalid},
      {"https://api.orv.dev?x=1", false, invalid},
      {"https://api.orv.dev/#x", false, invalid},
      {"https://api.orv.dev\\@evil.example", false, invalid},
      {"https://api.orv.dev%2F", false, invalid},
  };
  for (const auto& c : cases) {
    auto st = net::checkBaseAddress(c.url, c.allowInsecure);
    if (c.failure.empty()) {
      EXPECT_TRUE(st) << c.url << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.url;
      // Only the prefix is compared; the rest of the text is not checked.
      EXPECT_EQ(st.error().text().substr(0, c.failure.size()), c.failure) << c.url << ": " << st.error().text();
    }
  }
}

}  // namespace
