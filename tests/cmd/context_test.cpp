/*
 * Exercises the helpers that the project commands run before and after talking to the service.
 * These helpers find and parse the project file, load the stored or environment token, and decide
 * whether that token may go to an address. They also build the service client, choose the session
 * address for init and logout, and turn service failures into the text a user sees. Each test
 * mutates the fixture's ctx_ between calls (environment, token store, working directory or service
 * factory), so later expectations in a test depend on the state that earlier steps left behind.
 */
#include "cmd/context.h"


#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "auth/token.h"
#include "cli/command.h"
#include "support/command_fixture.h"
#include "support/stub_service.h"

namespace fs = std::filesystem;

namespace {

class ContextSteps : public support::CommandTest {
 protected:
  // Every call writes the same path, so a later write in a test replaces the earlier contents.
  void writeProjectFile(const std::string& content) { dir_.write("work/.orvfile", content); }
};

TEST_F(ContextSteps, ProjectLookupFindsTheFileAbove) {
  writeProjectFile("project = \"p1\"\ndefaultEnv = \"dev\"\napiURL = \"https://api.orv.dev/\"\n");
  // The trailing slash in apiURL is kept exactly as written in the file.
  auto cfg = cmd::lookupProject(ctx_);
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->Project, "p1");
  EXPECT_EQ(cfg->APIURL, "https://api.orv.dev/");
}

TEST_F(ContextSteps, ProjectLookupFailuresAllReadTheSame) {
  const std::string want = "No .orvfile found. Run orv init.";
  // The no-file-anywhere case is checked only when no project file sits at the root or in /tmp,
  // because one found there would make the lookup succeed.
  if (!fs::exists("/.orvfile") && !fs::exists("/tmp/.orvfile")) {
    EXPECT_EQ(cmd::lookupProject(ctx_).error().message, want);  // none anywhere
  }
  // Malformed TOML, a project key of the wrong type and an unreadable working directory all give
  // the same text as a missing file, so the message alone cannot tell the causes apart.
  writeProjectFile("project = [");  // not TOML
  EXPECT_EQ(cmd::lookupProject(ctx_).error().message, want);
  writeProjectFile("project = 7");  // wrong type
  EXPECT_EQ(cmd::lookupProject(ctx_).error().message, want);
  // Replacing cwd with an error makes the lookup fail before any file could be read.
  ctx_.cwd = tl::unexpected(errs::Error("getwd: no such file or directory"));
  EXPECT_EQ(cmd::lookupProject(ctx_).error().message, want);
}

TEST_F(ContextSteps, TokenLoad) {
  const std::string want = "Not authenticated. Run orv login.";
  EXPECT_EQ(cmd::loadCredential(ctx_).error().message, want);  // no file

  // An empty saved token counts as present; only a missing or unreadable store gives the
  // not-authenticated text.
  ASSERT_TRUE(auth::Save(ctx_.env, ""));
  auto empty = cmd::loadCredential(ctx_);
  ASSERT_TRUE(empty);  // an empty token goes on
  EXPECT_EQ(empty->token, "");

  // The trailing newline survives the round trip, so loading does no trimming.
  ASSERT_TRUE(auth::Save(ctx_.env, "tok\n"));
  EXPECT_EQ(cmd::loadCredential(ctx_)->token, "tok\n");

  // ORV_TOKEN stands in for the stored login.
  ctx_.env.set("ORV_TOKEN", "from-env");
  // While ORV_TOKEN is set it wins over the saved "tok\n" and is reported with the Environment
  // source.
  EXPECT_EQ(cmd::loadCredential(ctx_)->token, "from-env");
  EXPECT_EQ(cmd::loadCredential(ctx_)->source, auth::Credential::Source::Environment);
  ctx_.env.unset("ORV_TOKEN");

  fs::remove(home() + "/.orv/token");
  // With a directory at the token path the read fails, and that is reported like a missing file.
  fs::create_directory(home() + "/.orv/token");  // unreadable as a file
  EXPECT_EQ(cmd::loadCredential(ctx_).error().message, want);

  ctx_.env = platform::Environ({"HOME="});
  // The file store is rebuilt because the old one was made from the previous environment; with
  // HOME empty the load fails with the same text.
  ctx_.tokens = auth::fileStore(ctx_.env);
  EXPECT_EQ(cmd::loadCredential(ctx_).error().message, want);
}

TEST_F(ContextSteps, TokenGoesOnlyToTheOriginItWasIssuedFor) {
  // checkTokenOrigin returns nothing when the token may go to the URL and a message when it may
  // not, so EXPECT_FALSE means allowed.
  auto check = [this](const std::string& url) { return cmd::checkTokenOrigin(ctx_, *ctx_.tokens->Load(), url); };
  // No origin on record (a hand-written file): the default address, or
  // ORV_API_URL's, as for ORV_TOKEN.
  ASSERT_TRUE(auth::Save(ctx_.env, "tok"));
  // With no origin on record, only the default address is allowed; unparsable text is refused with
  // the same message as a foreign host.
  EXPECT_FALSE(check("https://api.orv.dev/"));
  for (const char* other : {"https://evil.example", "not a url"}) {
    auto r = check(other);
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->message, "the project file names " + std::string(other) +
                              " as its apiURL, but your token has no readable record of its service and goes only "
                              "to https://api.orv.dev; record the right one with orv login --with-token --api-url "
                              "ADDRESS, or set ORV_API_URL");
  }
  // ORV_API_URL replaces the default as the one allowed address, so the default itself is refused
  // while the variable is set.
  ctx_.env.set("ORV_API_URL", "https://evil.example");
  EXPECT_FALSE(check("https://evil.example"));
  EXPECT_TRUE(check("https://api.orv.dev"));
  ctx_.env.unset("ORV_API_URL");

  ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://api.orv.dev:443"));
  // With an origin on record, scheme and host compare without case, an absent port matches 443,
  // and trailing slashes are ignored, so all three spellings pass.
  for (const char* same : {"https://api.orv.dev", "https://api.orv.dev/", "HTTPS://API.ORV.DEV:443//"}) {
    EXPECT_FALSE(check(same)) << same;
  }

  auto refused = check("https://evil.example");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message,
            "the project file names https://evil.example as its apiURL, but your token belongs to "
            "https://api.orv.dev:443; check the apiURL in the project file");

  // Each near miss differs in only one part: scheme, port, a host suffix, or userinfo before the
  // real host. Every refusal names the recorded origin.
  for (const char* other : {"http://api.orv.dev", "https://api.orv.dev:8443", "https://api.orv.dev.evil.example",
                            "https://api.orv.dev@evil.example", "garbage"}) {
    auto r = check(other);
    ASSERT_TRUE(r) << other;
    EXPECT_NE(r->message.find("https://api.orv.dev:443"), std::string::npos) << r->message;
  }
}

TEST_F(ContextSteps, ClientConstruction) {
  int transports = 0;
  // The factory counts its calls and always fails, so a count of zero at the end shows that no
  // transport was made, whether a service was built or refused.
  ctx_.service = api::clientFactory([&transports]() -> errs::Result<std::unique_ptr<net::Transport>> {
    ++transports;
    return errs::fail("no network in this test");
  });
  ASSERT_TRUE(auth::Save(ctx_.env, "tok"));
  auto newService = [this](const std::string& url, bool allowInsecure, cmd::AddressSource source) {
    return cmd::newService(ctx_, url, *ctx_.tokens->Load(), allowInsecure, source);
  };

  // The scheme check ignores case, and the message repeats the URL as given.
  auto insecure = newService("HTTP://api.orv.dev/", false, cmd::AddressSource::UserFlag);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().message,
            "insecure base URL rejected (use --allow-insecure to override): HTTP://api.orv.dev/");

  EXPECT_TRUE(newService("https://api.orv.dev/", false, cmd::AddressSource::ProjectFile));

  // With an origin on record, a project file may not send the token elsewhere,
  // while an address the user typed is trusted.
  ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://api.orv.dev:443"));
  EXPECT_TRUE(newService("https://api.orv.dev", false, cmd::AddressSource::ProjectFile));
  // allowInsecure does not lift the origin check for a project-file address; the same address is
  // accepted below when it comes from the user's flag.
  auto refused = newService("http://127.0.0.1:9/", true, cmd::AddressSource::ProjectFile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the project file names http://127.0.0.1:9/ as its apiURL, but your token belongs to "
            "https://api.orv.dev:443; check the apiURL in the project file");
  EXPECT_TRUE(newService("http://127.0.0.1:9/", true, cmd::AddressSource::UserFlag));
  EXPECT_EQ(transports, 0);  // nothing was sent
}

// init and logout: the user's flag, else where the token was issued, else the
// flag's default; a project file plays no part.
TEST_F(ContextSteps, SessionAddressPrefersTheUsersFlagThenTheTokensIssuer) {
  cli::Command cmd("init", "", "", [](cli::Call&) { return cli::Outcome{cli::Success{}}; });
  const std::map<std::string, std::string> values{{"api-url", "https://api.orv.dev"}};
  // defaulted carries api-url only as a value with no flag marked as given, while typed marks
  // api-url as given by the user.
  cli::Call defaulted(cmd, {}, values, std::set<std::string>{});
  cli::Call typed(cmd, {}, {{"api-url", "https://typed.example/"}}, std::set<std::string>{"api-url"});
  // The project file names a third address that never appears in any result.
  projectFile("project = \"p\"\ndefaultEnv = \"d\"\napiURL = \"https://repo.example\"\n");

  auto address = [&](const cli::Call& call, cmd::Session purpose) {
    auto a = cmd::sessionAddress(ctx_, call, purpose);
    return a ? *a : "refused: " + a.error().message;
  };
  for (auto purpose : {cmd::Session::Init, cmd::Session::Logout}) {
    ASSERT_TRUE(auth::Save(ctx_.env, "tok"));  // no issuer on record
    EXPECT_EQ(address(defaulted, purpose), "https://api.orv.dev");
    // A recorded origin without an issuer replaces the flag's default, but not a typed value.
    ASSERT_TRUE(auth::SaveOrigin(ctx_.env, "https://old.example:443"));  // an origin alone, as older versions kept
    EXPECT_EQ(address(defaulted, purpose), "https://old.example:443");

    // The issuer keeps the port and path, so the full base is returned rather than just the
    // origin.
    ASSERT_TRUE(auth::Save(ctx_.env, "tok", auth::issuerOf("http://127.0.0.1:8080/base/")));
    EXPECT_EQ(address(defaulted, purpose), "http://127.0.0.1:8080/base/");
    EXPECT_EQ(address(typed, purpose), "https://typed.example/");
  }
  // ORV_API_URL picks init's service, but logout revokes where the token was issued.
  ctx_.env.set("ORV_API_URL", "https://env.example");
  EXPECT_EQ(address(defaulted, cmd::Session::Init), "https://env.example");
  EXPECT_EQ(address(defaulted, cmd::Session::Logout), "http://127.0.0.1:8080/base/");
  // The Save with an issuer also recorded an origin, which is scheme, host and port with the path
  // dropped.
  EXPECT_EQ(auth::LoadOrigin(ctx_.env), "http://127.0.0.1:8080");
}

// The prologue hands a project command the service made for the project file's
// address, and any service's failures read as the client's do.
TEST_F(ContextSteps, ProjectCommandsUseTheContextsServiceAndItsFailures) {
  support::StubServices stubs;
  // The stub factory records each service made and each call, so the test can read the base URL,
  // token and insecure flag that the prologue passed.
  ctx_.service = stubs.factory();
  projectFile("https://api.orv.dev/", "dev");
  saveToken("tok", "https://api.orv.dev");

  stubs.answers->keys = std::vector<api::SecretKey>{{"A", "staging"}};
  EXPECT_TRUE(succeeded(run("secrets list", {}, {{"env", "staging"}, {"allow-insecure", "true"}})));
  ASSERT_EQ(stubs.made->size(), 1u);
  EXPECT_EQ(stubs.made->front().baseURL, "https://api.orv.dev/");
  EXPECT_EQ(stubs.made->front().token, "tok");
  EXPECT_TRUE(stubs.made->front().allowInsecure);
  // The env flag overrides the file's "dev", and the project ID p1 comes from the project file.
  EXPECT_EQ(*stubs.calls, std::vector<std::string>{"ListKeys p1 staging"});

  // Whichever command meets a failure, it must show the same text. The connect failure names the
  // project file's address, not the one carried inside the failure.
  const struct {
    errs::Error failure;
    std::string shown;
  } cases[] = {
      {api::refusal(api::APIError{401, "unauthorized", "bad token"}), "not authenticated. Run orv login"},
      {api::refusal(api::APIError{403, "", ""}), "permission denied"},
      {api::refusal(api::APIError{500, "e", "broke"}), "API error: broke"},
      {api::cannotConnect("https://elsewhere", "offline"), "cannot connect to Orv API at https://api.orv.dev/"},
      {errs::Error("the cache is damaged"), "the cache is damaged"},
  };
  for (const auto& c : cases) {
    // Only the stub's export answer is set to fail, and both get and pull are expected to report
    // it.
    stubs.answers->exported = tl::unexpected(c.failure);
    EXPECT_EQ(fatalText(run("secrets get", {"A"})), c.shown) << c.failure.text();
    EXPECT_EQ(fatalText(run("secrets pull", {})), c.shown) << c.failure.text();
  }
}

TEST(ContextChoices, EnvironmentOverrideWhenNotEmpty) {
  config::Orvfile cfg{"p", "dev", "u"};
  // An empty flag falls back to defaultEnv, a non-empty flag wins, and with both empty the result
  // is empty.
  EXPECT_EQ(cmd::chooseEnv("", cfg), "dev");
  EXPECT_EQ(cmd::chooseEnv("prod", cfg), "prod");
  EXPECT_EQ(cmd::chooseEnv("", config::Orvfile{}), "");
}

TEST_F(ContextSteps, ServiceFailureIsTheTranslatedText) {
  const auto connect =
      errs::Error::withPayload("cannot connect to Orv API at https://x", api::ConnectFailure{"Could not resolve host: x\x1b"});
  // The base inside the failure is replaced by the URL passed in, which keeps its trailing slash.
  EXPECT_EQ(cmd::serviceFailure(ctx_, connect, "https://x/").message, "cannot connect to Orv API at https://x/");
  auto api = cmd::serviceFailure(
      ctx_, errs::Error::withPayload("API error 500 (e): m", api::APIError{500, "e", "m"}), "https://x");
  // An API error shows only its message after "API error: ", dropping the status and code.
  EXPECT_EQ(api.message, "API error: m");
  EXPECT_EQ(cmd::serviceFailure(ctx_, errs::Error("decode: bad"), "u").message, "decode: bad");

  // ORV_DEBUG=1 adds the transport's own cause, made printable, on a second
  // line, to connection failures only; any other value adds nothing.
  for (const char* value : {"", "0", "true", "1 "}) {
    // Only exactly "1" turns the detail on; "true", "0", empty and "1 " with a space leave it off.
    ctx_.env.set("ORV_DEBUG", value);
    auto fatal = cmd::serviceFailure(ctx_, connect, "https://x/");
    EXPECT_EQ(fatal.message, "cannot connect to Orv API at https://x/");
    EXPECT_EQ(fatal.detail, "");
  }
  ctx_.env.set("ORV_DEBUG", "1");
  for (const auto& err : {connect, errs::Error::wrap("while listing: ", connect)}) {
    auto fatal = cmd::serviceFailure(ctx_, err, "https://x/");
    EXPECT_EQ(fatal.message, "cannot connect to Orv API at https://x/");
    // The detail is found even when the connect failure is wrapped, and the cause's trailing
    // escape byte becomes U+FFFD.
    EXPECT_EQ(fatal.detail, "Could not resolve host: x\uFFFD");
  }
  auto other = cmd::serviceFailure(ctx_, errs::Error("decode: bad"), "u");
  EXPECT_EQ(other.message, "decode: bad");
  // A failure that is not a connection failure gets no detail even with debugging on.
  EXPECT_EQ(other.detail, "");
}

}  // namespace
