/*
 * Checks that platform::Library loads a shared object by name, looks up a function into a typed
 * pointer, and words its errors in a fixed way.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

namespace {

TEST(Library, LoadsByNameAndFindsFunctionsOrSaysWhatIsMissing) {
  auto missing = platform::Library::open("libnothing-orv-needs.so.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("cannot load libnothing-orv-needs.so.9: ", 0), 0u) << missing.error().text();

  auto libc = platform::Library::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().text();
  size_t (*length)(const char*) = nullptr;
  // function sets the pointer on success, so length can be called directly afterwards.
  ASSERT_TRUE(libc->function("strlen", length));
  EXPECT_EQ(length("four"), 4u);
  void (*none)() = nullptr;
  EXPECT_FALSE(libc->function("orv_no_such_function", none));
  // A failed lookup leaves the pointer null.
  EXPECT_EQ(none, nullptr);
  // lacksFunction takes an optional reason and appends it in parentheses.
  EXPECT_EQ(libc->lacksFunction().text(), "libc.so.6 lacks a function orv needs");
  EXPECT_EQ(libc->lacksFunction("libc 2.36 or later is required").text(),
            "libc.so.6 lacks a function orv needs (libc 2.36 or later is required)");
}

}  // namespace
