/*
 * Checks api::parseExportJSON, which turns an export reply into Secrets when the reply is a JSON
 * object of string or null members, or JSON null. The first test shows the accepted forms and how
 * duplicates and nulls come out. The second pins the exact error text for everything else. That
 * text names only a byte position, or a member and its JSON kind, and never quotes the reply.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/reply.h"

namespace {

using Secrets = api::Secrets;

TEST(ExportReply, ObjectOfStrings) {
  struct Case {
    std::string reply;
    Secrets want;
  } cases[] = {
      {R"({"A":"1","B":"x y"})", {{"A", "1"}, {"B", "x y"}}},
      {R"({"A":null})", {{"A", ""}}},
      {"null", {}},
      {" {} ", {}},
      {R"({"A":"1","A":"2"})", {{"A", "2"}}},
      {R"({"A":"2","B":"x","A":null})", {{"A", ""}, {"B", "x"}}},
      {R"({"a":"1","A":"2"})", {{"a", "1"}, {"A", "2"}}},
      {R"({"A":"x\u0000y"})", {{"A", std::string("x\0y", 3)}}},
      {R"({"\u00e9":"\ud83d\ude00"})", {{"\xC3\xA9", "\xF0\x9F\x98\x80"}}},
  };
  for (const auto& c : cases) {
    auto got = api::parseExportJSON(c.reply);
    ASSERT_TRUE(got) << c.reply << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.reply;
  }
}

TEST(ExportReply, AnythingElseFailsWithoutQuotingTheReply) {
  struct Case {
    std::string reply, want;
  } cases[] = {
      {"", "invalid JSON at byte 1"},
      {"not json", "invalid JSON at byte 2"},
      {R"({"A":"sup3rs3cret)", "invalid JSON at byte 18"},
      {R"({"A":"1"} trailing)", "invalid JSON at byte 13"},
      {R"(["A","1"])", "expected a JSON object, got an array"},
      {"42", "expected a JSON object, got a number"},
      {R"("A=1")", "expected a JSON object, got a string"},
      {"true", "expected a JSON object, got a boolean"},
      {R"({"A":1})", "member \"A\" is a number, expected a string"},
      {R"({"A":"s3cret","B":{"C":"s3cret"}})", "member \"B\" is an object, expected a string"},
      {R"({"A":["s3cret"]})", "member \"A\" is an array, expected a string"},
      {R"({"A":false})", "member \"A\" is a boolean, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = api::parseExportJSON(c.reply);
    ASSERT_FALSE(got) << c.reply;
    EXPECT_EQ(got.error().text(), c.want) << c.reply;
  }
}

}  // namespace
