/*
 * Checks that requireLibcurl accepts version numbers at or above a floor and rejects older ones
 * with a fixed text; the text names the version string passed in, not the number.
 */
#include "net/libcurl_version.h"

#include <gtest/gtest.h>

namespace {

TEST(LibcurlVersion, SevenEightyFiveOrLater) {
  EXPECT_TRUE(net::requireLibcurl(0x075500, "7.85.0"));
  EXPECT_TRUE(net::requireLibcurl(0x075801, "7.88.1"));
  EXPECT_TRUE(net::requireLibcurl(0x080000, "8.0.0"));
  for (const unsigned old : {0x074e00u, 0x0754ffu, 0x071d00u}) {
    auto st = net::requireLibcurl(old, "7.78.0");
    ASSERT_FALSE(st) << std::hex << old;
    EXPECT_EQ(st.error().text(), "libcurl 7.78.0 is too old: orv needs libcurl 7.85 or later");
  }
}

}  // namespace
