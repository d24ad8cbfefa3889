/*
 * Checks the redirect helpers against fixed tables. In the listed cases, methodAfter turns POST
 * into GET after 301 and 302 and turns POST and PUT into GET after 303, keeping HEAD; otherwise it
 * keeps the method. isRedirect is true for 301, 302, 303, 307 and 308 and false for 200, 300, 304,
 * 305 and 400.
 */
#include "net/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace rd = net::redirect;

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
