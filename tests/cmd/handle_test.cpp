/*
 * Checks cmd::Handle, which maps a failure and a base URL to the text shown to the user. It
 * recognises a failure by the record attached to the error, not by the error's text. API replies
 * map by status, connect failures are recognised even when wrapped and then name the given URL,
 * and anything else, including an absent error, passes through as it was.
 */
#include "cmd/handle.h"

#include <gtest/gtest.h>

#include "api/client.h"

namespace {

errs::Error unreachable(const std::string& base, const std::string& cause = "Connection refused") {
  // The attached ConnectFailure record is what Handle recognises; the text alone is not enough.
  return errs::Error::withPayload("cannot connect to Orv API at " + base, api::ConnectFailure{cause});
}

errs::Error apiError(int64_t status, std::string code, std::string message) {
  api::APIError rec{status, code, message};
  // The text has the same shape as a real reply's, so the look-alike cases below show that only
  // the APIError record counts.
  return errs::Error::withPayload("API error " + std::to_string(status) + " (" + code + "): " + message, rec);
}

TEST(Handle, TranslatesServiceFailures) {
  const std::string url = "https://api.orv.dev/";
  const std::pair<errs::Error, std::string> cases[] = {
      {apiError(401, "unauthorized", "bad token"), "not authenticated. Run orv login"},
      {apiError(403, "forbidden", "read-only"), "permission denied"},
      {apiError(500, "internal", "boom"), "API error: boom"},
      {apiError(404, "not_found", ""), "API error: "},
      {apiError(400, "", "bad \"env\""), "API error: bad \"env\""},
      // An unreachable service, known by its record, also inside another failure.
      {unreachable("https://other"), "cannot connect to Orv API at " + url},
      {errs::Error::wrap("x: ", unreachable("https://other")), "cannot connect to Orv API at " + url},
      // Texts that merely look like a service failure are left alone.
      {errs::Error("not authenticated. Run orv login"), "not authenticated. Run orv login"},
      {errs::Error("API error 401 (unauthorized): no"), "API error 401 (unauthorized): no"},
      {errs::Error("cannot connect to orv api"), "cannot connect to orv api"},
      {errs::Error("x: cannot connect to Orv API at https://other"), "x: cannot connect to Orv API at https://other"},
      {errs::Error("decoding reply: unexpected end"), "decoding reply: unexpected end"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(cmd::Handle(in, url).text(), want) << in.text();
  }
}

// Translated errors start afresh: the original chain and record are gone.
TEST(Handle, TranslationsCarryNoCause) {
  auto out = cmd::Handle(apiError(401, "u", "m"), "u");
  EXPECT_EQ(out.cause(), nullptr);
  EXPECT_EQ(out.as<api::APIError>(), nullptr);
  auto conn = cmd::Handle(errs::Error::wrap("outer: ", unreachable("x")), "y");
  EXPECT_EQ(conn.text(), "cannot connect to Orv API at y");
  EXPECT_EQ(conn.cause(), nullptr);
}

TEST(Handle, OnlyTheFailureItselfIsRecognisedAsAReply) {
  // A failure that wraps a reply record is not one itself.
  auto wrapped = errs::Error::wrap("while listing: ", apiError(401, "u", "m"));
  auto out = cmd::Handle(wrapped, "u");
  EXPECT_EQ(out.text(), "while listing: API error 401 (u): m");
  ASSERT_NE(out.cause(), nullptr);  // passed on unchanged
}

TEST(Handle, OtherFailuresPassUnchangedAndNothingStaysNothing) {
  auto cause = errs::Error("root");
  auto err = errs::Error::wrap("outer: ", cause);
  auto out = cmd::Handle(err, "u");
  EXPECT_EQ(out.text(), "outer: root");
  ASSERT_NE(out.cause(), nullptr);
  EXPECT_EQ(out.cause()->text(), "root");

  // An empty optional stays empty, and a present error is translated.
  EXPECT_FALSE(cmd::Handle(std::optional<errs::Error>(), "u"));
  auto some = cmd::Handle(std::optional<errs::Error>(apiError(403, "", "")), "u");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->text(), "permission denied");
}

}  // namespace
