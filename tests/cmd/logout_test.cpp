// `orv logout` in-process, with the fake service in place of the network.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace fs = std::filesystem;

namespace {

using Perform = support::FakeService::Handler;

// The revoke endpoint. SetUp scripts it to answer 204, so each test starts with a server that
// accepts revocation, and the logout helper aims here unless a test passes its own api-url.
const std::string kRevoke = "https://api.orv.dev/api/v1/auth/sessions/current";

// Fixture for `orv logout`, built on support::CommandTest, which provides ctx_, the captured out_
// and err_ streams, the scripted service_ and home().
class Logout : public support::CommandTest {
 protected:
  void SetUp() override { service_->reply("DELETE", kRevoke, 204, ""); }

  cli::Outcome logout(std::map<std::string, std::string> flags = {}) {
    flags.emplace("api-url", "https://api.orv.dev");
    flags.emplace("allow-insecure", "false");
    return run("logout", {}, std::move(flags));
  }

  // Stores a token and the origin it belongs to, which is the state logout must revoke on the
  // server and then clear locally. ASSERT_TRUE only ends this helper on failure, not the calling
  // test.
  void loggedIn() {
    ASSERT_TRUE(auth::Save(ctx_.env, "tok-1"));
    ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://api.orv.dev:443"));
  }
  // Tests only that the path exists, so it also reports true when the token path has become a
  // directory.
  bool tokenPresent() const { return fs::exists(home() + "/.orv/token"); }
  const std::vector<net::Request>& requests() const { return service_->requests; }
};

// The revoke handler checks the token from inside the request, which pins the order: first revoke
// on the server, then delete locally.
TEST_F(Logout, RevokesTheSessionThenRemovesTheTokenAndItsOrigin) {
  loggedIn();
  // The token is still there while the service is asked.
  service_->handle("DELETE", kRevoke, [this](const net::Request&) -> support::Answer {
    EXPECT_TRUE(tokenPresent());
    return net::Response{204, ""};
  });
  cli::Outcome o = logout();
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].method, "DELETE");
  EXPECT_EQ(requests()[0].url, "https://api.orv.dev/api/v1/auth/sessions/current");
  bool bearer = false;
  // bearer becomes true only if some header is exactly Authorization with "Bearer tok-1", the
  // value stored by loggedIn.
  for (const auto& h : requests()[0].headers) bearer |= h.name == "Authorization" && h.value == "Bearer tok-1";
  EXPECT_TRUE(bearer);
  EXPECT_EQ(out_.str(), "Logged out.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(tokenPresent());
  // A falsy LoadOrigin shows that the origin was cleared together with the token.
  EXPECT_FALSE(auth::LoadOrigin(ctx_.env));
}

TEST_F(Logout, WithoutATokenNothingIsAsked) {
  // The second run has nothing left to remove, yet it must still succeed with the same message.
  for (int i = 0; i < 2; ++i) {  // twice in a row
    out_.str("");
    cli::Outcome o = logout();
    ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
    EXPECT_EQ(out_.str(), "Logged out.\n");
  }
  // An unreadable token file reads as no token, and is removed if it can be.
  fs::create_directories(home() + "/.orv/token");
  out_.str("");
  ASSERT_TRUE(std::holds_alternative<cli::Success>(logout()));
  EXPECT_EQ(out_.str(), "Logged out.\n");
  EXPECT_EQ(err_.str(), "");
  // None of the three runs sent a request, including the run where the token path was a directory.
  EXPECT_TRUE(requests().empty());
}

// Each case scripts a different failing reply. Logout must still succeed, write one warning line
// built from the failure to err_, print "Logged out." and delete the token.
TEST_F(Logout, RevocationFailuresWarnAndTheTokenGoesAnyway) {
  struct Case {
    const char* name;
    Perform reply;
    std::string apiURL;
    std::string warning;
  };
  const Case cases[] = {
      {"401", [](const net::Request&) -> support::Answer { return net::Response{401, R"({"code":"unauthorized","message":"bad"})"}; },
       "https://api.orv.dev", "not authenticated. Run orv login"},
      {"403", [](const net::Request&) -> support::Answer { return net::Response{403, R"({"message":"no"})"}; }, "https://api.orv.dev",
       "permission denied"},
      {"500", [](const net::Request&) -> support::Answer { return net::Response{500, R"({"code":"x","message":"boom"})"}; },
       "https://api.orv.dev", "API error: boom"},
      {"unreachable, the address as given",
       [](const net::Request&) -> support::Answer {
         // A transport failure rather than an HTTP status. Its warning quotes the api-url exactly
         // as typed, trailing slashes included.
         return tl::unexpected(net::TransportError{net::TransportError::Kind::Connect, "Couldn't connect to server"});
       },
       "https://down.example//", "cannot connect to Orv API at https://down.example//"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token is saved again on each pass because the previous case deleted it.
    loggedIn();
    out_.str("");
    err_.str("");
    // Trailing slashes are stripped to get the URL the command actually requests. An api-url
    // ending in "//" is registered without them, while the expected warning keeps them.
    std::string base = c.apiURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    service_->handle("DELETE", base + "/api/v1/auth/sessions/current", c.reply);
    cli::Outcome o = logout({{"api-url", c.apiURL}});
    ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
    EXPECT_EQ(err_.str(), "Warning: could not revoke session on server: " + c.warning + "\n");
    EXPECT_EQ(out_.str(), "Logged out.\n");
    EXPECT_FALSE(tokenPresent());
  }
}

// Without allow-insecure, a plain-http address is a Fatal outcome raised before any request, and
// the token stays on disk.
TEST_F(Logout, AnInsecureAddressIsRefusedAndTheTokenKept) {
  loggedIn();
  cli::Outcome o = logout({{"api-url", "http://127.0.0.1:9"}});
  auto* fatal = std::get_if<cli::Fatal>(&o);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->message, "insecure base URL rejected (use --allow-insecure to override): http://127.0.0.1:9");
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(tokenPresent());
  EXPECT_EQ(out_.str(), "");

  // The flag the user typed is trusted even though the token's origin differs.
  service_->reply("DELETE", "http://127.0.0.1:9/api/v1/auth/sessions/current", 204, "");
  // The stored origin is https on port 443, yet the request goes to the plain-http address given
  // by the flag.
  o = logout({{"api-url", "http://127.0.0.1:9"}, {"allow-insecure", "true"}});
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].url, "http://127.0.0.1:9/api/v1/auth/sessions/current");
  EXPECT_FALSE(tokenPresent());
}

// The project file names another API URL, but logout still requests the address from its api-url
// flag.
TEST_F(Logout, AProjectFileDoesNotChooseTheAddress) {
  loggedIn();
  projectFile("https://other.example", "dev", "p");
  ASSERT_TRUE(std::holds_alternative<cli::Success>(logout()));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].url, "https://api.orv.dev/api/v1/auth/sessions/current");
}

// A failed revoke warns, and a failed local removal then becomes a returned errs::Error. "Logged
// out." is never printed in that case.
TEST_F(Logout, ATokenThatCannotBeRemovedIsAReturnedFailureAfterTheWarning) {
  loggedIn();
  service_->handle("DELETE", kRevoke, [this](const net::Request&) -> support::Answer {
    // While the service is asked, the token file turns into a directory
    // with something in it, which no unlink removes (even for root).
    fs::remove(home() + "/.orv/token");
    fs::create_directories(home() + "/.orv/token/inside");
    return net::Response{401, "{}"};
  });
  cli::Outcome o = logout();
  auto* e = std::get_if<errs::Error>(&o);
  ASSERT_TRUE(e);
  // rfind with position 0 tests for a prefix: it returns 0 only when the text starts with that
  // string.
  EXPECT_EQ(e->text().rfind("failed to clear local token: ", 0), 0u) << e->text();
  EXPECT_EQ(err_.str(), "Warning: could not revoke session on server: not authenticated. Run orv login\n");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
