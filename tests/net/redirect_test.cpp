#include "net/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace rd = net::redirect;

TEST(Redirect, ParsesOnlyHttpAddresses) {
  auto a = rd::parse("HTTPS://API.Orv.test:8443/api/v1/x?y=1#frag");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "api.orv.test");
  EXPECT_EQ(a->port, 8443);
  EXPECT_EQ(a->target, "/api/v1/x?y=1");
  EXPECT_EQ(rd::format(*a), "https://api.orv.test:8443/api/v1/x?y=1");
  EXPECT_EQ(rd::parse("http://h")->target, "/");
  EXPECT_EQ(rd::parse("http://h:80/x")->port, 80);
  EXPECT_EQ(rd::format(*rd::parse("http://h:80/x")), "http://h/x");
  EXPECT_EQ(rd::parse("http://[::1]:9/x")->host, "[::1]");
  for (const char* bad : {"ftp://h/x", "h/x", "http://", "http://u:p@h/x", "http://h:0/", "http://h:99999/",
                          "http://h:8a/", "file:///etc/passwd"}) {
    EXPECT_FALSE(rd::parse(bad)) << bad;
  }
}

TEST(Redirect, FollowsEveryFormOfLocation) {
  const rd::Address from = *rd::parse("https://a.test/api/v1/projects?x=1");
  struct Case {
    std::string location, to;  // "" : not followed
  };
  const Case cases[] = {
      {"https://b.test/new", "https://b.test/new"},
      {"http://b.test:8080/new#f", "http://b.test:8080/new"},
      {"//c.test/x", "https://c.test/x"},
      {"/other?q=2", "https://a.test/other?q=2"},
      {"envs", "https://a.test/api/v1/envs"},
      {"?page=2", "https://a.test/api/v1/projects?page=2"},
      {"  /spaced  ", "https://a.test/spaced"},
      {"ftp://x.test/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto to = rd::follow(from, c.location);
    if (c.to.empty()) {
      EXPECT_FALSE(to) << c.location;
    } else {
      ASSERT_TRUE(to) << c.location;
      EXPECT_EQ(rd::format(*to), c.to) << c.location;
    }
  }
}

TEST(Redirect, TheTokenStaysWithItsOrigin) {
  const rd::Address a = *rd::parse("http://127.0.0.1:4000/x");
  EXPECT_TRUE(rd::sameOrigin(a, *rd::parse("http://127.0.0.1:4000/other")));
  for (const char* other : {"http://127.0.0.1:4001/x", "https://127.0.0.1:4000/x", "http://localhost:4000/x"}) {
    EXPECT_FALSE(rd::sameOrigin(a, *rd::parse(other))) << other;
  }
}

TEST(Redirect, MethodAfterARedirect) {
  struct Case {
    long status;
    std::string method, after;
  };
  const Case cases[] = {
      {301, "POST", "GET"}, {302, "POST", "GET"}, {303, "POST", "GET"},  {303, "PUT", "GET"},
      {303, "HEAD", "HEAD"}, {307, "POST", "POST"}, {308, "PUT", "PUT"}, {301, "DELETE", "DELETE"},
      {302, "GET", "GET"},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::methodAfter(c.status, c.method), c.after) << c.status << c.method;
  for (long s : {301L, 302L, 303L, 307L, 308L}) EXPECT_TRUE(rd::isRedirect(s)) << s;
  for (long s : {200L, 300L, 304L, 305L, 400L}) EXPECT_FALSE(rd::isRedirect(s)) << s;
}

}  // namespace
