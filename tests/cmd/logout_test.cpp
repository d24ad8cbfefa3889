// `orv logout` in-process, with a scripted transport in place of the network.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "auth/token.h"
#include "cmd/commands.h"
#include "cmd/context.h"

namespace fs = std::filesystem;

namespace {

using Perform = std::function<tl::expected<net::Response, net::TransportError>(const net::Request&)>;

class ScriptedTransport : public net::Transport {
 public:
  explicit ScriptedTransport(Perform perform) : perform_(std::move(perform)) {}
  tl::expected<net::Response, net::TransportError> perform(const net::Request& req) override {
    return perform_(req);
  }

 private:
  Perform perform_;
};

class Logout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-logout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ctx_.env = platform::Environ({"HOME=" + root_});
    ctx_.cwd = root_;
    ctx_.transport = [this]() -> errs::Result<std::unique_ptr<net::Transport>> {
      return std::make_unique<ScriptedTransport>([this](const net::Request& req) {
        requests_.push_back(req);
        return reply_(req);
      });
    };
  }
  void TearDown() override { fs::remove_all(root_); }

  cli::Outcome logout(std::map<std::string, std::string> flags = {}) {
    flags.emplace("api-url", "https://api.orv.dev");
    flags.emplace("allow-insecure", "false");
    auto root = cmd::newRootCmd(ctx_);
    cli::Command* cmd = nullptr;
    for (auto& c : root->children())
      if (c->name() == "logout") cmd = c.get();
    cli::Call call(*cmd, {}, std::move(flags));
    return cmd->run()(call);
  }

  void loggedIn() {
    ASSERT_TRUE(auth::Save(ctx_.env, "tok-1"));
    ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://api.orv.dev:443"));
  }
  bool tokenPresent() const { return fs::exists(root_ + "/.orv/token"); }

  std::string root_;
  std::ostringstream out_, err_;
  cmd::Context ctx_{cmd::IOStreams{out_, err_}, {}, std::string(), {}, {}, {}, {}};
  std::vector<net::Request> requests_;
  Perform reply_ = [](const net::Request&) { return net::Response{204, ""}; };
};

TEST_F(Logout, RevokesTheSessionThenRemovesTheTokenAndItsOrigin) {
  loggedIn();
  // The token is still there while the service is asked.
  reply_ = [this](const net::Request&) {
    EXPECT_TRUE(tokenPresent());
    return net::Response{204, ""};
  };
  cli::Outcome o = logout();
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, "DELETE");
  EXPECT_EQ(requests_[0].url, "https://api.orv.dev/api/v1/auth/sessions/current");
  bool bearer = false;
  for (const auto& h : requests_[0].headers) bearer |= h.name == "Authorization" && h.value == "Bearer tok-1";
  EXPECT_TRUE(bearer);
  EXPECT_EQ(out_.str(), "Logged out.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(tokenPresent());
  EXPECT_FALSE(auth::LoadOrigin(ctx_.env));
}

TEST_F(Logout, WithoutATokenNothingIsAsked) {
  for (int i = 0; i < 2; ++i) {  // twice in a row
    out_.str("");
    cli::Outcome o = logout();
    ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
    EXPECT_EQ(out_.str(), "Logged out.\n");
  }
  // An unreadable token file reads as no token, and is removed if it can be.
  fs::create_directories(root_ + "/.orv/token");
  out_.str("");
  ASSERT_TRUE(std::holds_alternative<cli::Success>(logout()));
  EXPECT_EQ(out_.str(), "Logged out.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(requests_.empty());
}

TEST_F(Logout, RevocationFailuresWarnAndTheTokenGoesAnyway) {
  struct Case {
    const char* name;
    Perform reply;
    std::string apiURL;
    std::string warning;
  };
  const Case cases[] = {
      {"401", [](const net::Request&) { return net::Response{401, R"({"code":"unauthorized","message":"bad"})"}; },
       "https://api.orv.dev", "not authenticated. Run orv login"},
      {"403", [](const net::Request&) { return net::Response{403, R"({"message":"no"})"}; }, "https://api.orv.dev",
       "permission denied"},
      {"500", [](const net::Request&) { return net::Response{500, R"({"code":"x","message":"boom"})"}; },
       "https://api.orv.dev", "API error: boom"},
      {"unreachable, the address as given",
       [](const net::Request&) -> tl::expected<net::Response, net::TransportError> {
         return tl::unexpected(net::TransportError{net::TransportError::Kind::Connect, "Couldn't connect to server"});
       },
       "https://down.example//", "cannot connect to Orv API at https://down.example//"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loggedIn();
    out_.str("");
    err_.str("");
    reply_ = c.reply;
    cli::Outcome o = logout({{"api-url", c.apiURL}});
    ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
    EXPECT_EQ(err_.str(), "Warning: could not revoke session on server: " + c.warning + "\n");
    EXPECT_EQ(out_.str(), "Logged out.\n");
    EXPECT_FALSE(tokenPresent());
  }
}

TEST_F(Logout, AnInsecureAddressIsRefusedAndTheTokenKept) {
  loggedIn();
  cli::Outcome o = logout({{"api-url", "http://127.0.0.1:9"}});
  auto* fatal = std::get_if<cli::Fatal>(&o);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->message, "insecure base URL rejected (use --allow-insecure to override): http://127.0.0.1:9");
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(tokenPresent());
  EXPECT_EQ(out_.str(), "");

  // The flag the user typed is trusted even though the token's origin differs.
  o = logout({{"api-url", "http://127.0.0.1:9"}, {"allow-insecure", "true"}});
  ASSERT_TRUE(std::holds_alternative<cli::Success>(o));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, "http://127.0.0.1:9/api/v1/auth/sessions/current");
  EXPECT_FALSE(tokenPresent());
}

TEST_F(Logout, AProjectFileDoesNotChooseTheAddress) {
  loggedIn();
  std::ofstream(root_ + "/.orvfile") << "project = \"p\"\ndefaultEnv = \"dev\"\napiURL = \"https://other.example\"\n";
  ASSERT_TRUE(std::holds_alternative<cli::Success>(logout()));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, "https://api.orv.dev/api/v1/auth/sessions/current");
}

TEST_F(Logout, ATokenThatCannotBeRemovedIsAReturnedFailureAfterTheWarning) {
  loggedIn();
  reply_ = [this](const net::Request&) {
    // While the service is asked, the token file turns into a directory
    // with something in it, which no unlink removes (even for root).
    fs::remove(root_ + "/.orv/token");
    fs::create_directories(root_ + "/.orv/token/inside");
    return net::Response{401, "{}"};
  };
  cli::Outcome o = logout();
  auto* e = std::get_if<errs::Error>(&o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text().rfind("failed to clear local token: ", 0), 0u) << e->text();
  EXPECT_EQ(err_.str(), "Warning: could not revoke session on server: not authenticated. Run orv login\n");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
