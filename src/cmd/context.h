// The context every command receives, built once in main from named fields:
// streams with their terminal flags, environment, working directory, the
// service factory, the token store, the loopback server, browser opener and
// picker. Tests build their own with captured streams and fakes.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "api/service.h"
#include "auth/token_store.h"
#include "cli/outcome.h"
#include "config/orvfile.h"
#include "errs/error.h"
#include "net/listener.h"
#include "net/net.h"
#include "platform/environ.h"
#include "ui/picker.h"
#include "ui/style.h"

namespace cli {
class Call;
}

namespace cmd {

struct IOStreams {
  std::ostream& out;
  std::ostream& err;
  bool stdoutIsTerminal = false;
  bool stdinIsTerminal = false;
  std::istream* in = &std::cin;  // read only by the commands that take input from it
};

struct Context {
  IOStreams io;
  platform::Environ env;
  errs::Result<std::string> cwd;  // the working directory, or why it is unknown
  // Makes the service a command talks to (in main, api::Client over the
  // platform's HTTP client). A cache or a test's fake may stand in its place.
  api::ServiceFactory service;
  // The stored login (in main, the files under ~/.orv). ORV_TOKEN, when set,
  // is read in its place (tokenStore below).
  std::shared_ptr<auth::TokenStore> tokens;
  // The loopback server used by login.
  std::function<errs::Result<std::unique_ptr<net::LoopbackServer>>(const std::string& path, net::Handler,
                                                                     size_t maxBody)>
      listenLoopback;
  // Fails when no browser could be started (the login then waits all the same).
  std::function<errs::Status(const std::string& url)> openBrowser;
  std::function<errs::Result<std::string>(const std::string& title, const std::vector<ui::ListItem>&)> pick;
  // One line typed at the terminal, not echoed (a secret at a prompt).
  std::function<errs::Result<std::string>(size_t limit)> readHiddenLine;

  // Why no cached copy stood in for a failed request, when the cache of the
  // last secrets had one to offer (the line after the failure).
  std::string fallbackNote{};

  ui::Styler styler() const { return ui::Styler(ui::colorEnabled(env, io.stdoutIsTerminal)); }
};

// ---- the shared steps of project commands ----------------------------------------
// Each returns the value or the fatal report that ends the command.
template <class T>
using Step = tl::expected<T, cli::Fatal>;

// "No .orvfile found. Run orv init."
Step<config::Orvfile> lookupProject(Context& ctx);

// The store a command reads its token from: ORV_TOKEN (read only) when set,
// else the stored login.
std::shared_ptr<auth::TokenStore> tokenStore(Context& ctx);
// The token and its issuer; "Not authenticated. Run orv login." when none.
Step<auth::Credential> loadCredential(Context& ctx);

// Where the base address came from: a project file (checked against the origin
// the token was issued for) or a flag the user typed (trusted).
enum class AddressSource { ProjectFile, UserFlag };
// The service for baseURL with the credential's token; the factory's own
// failure text ends the command. For a project-file address the token's
// origin is checked too (checkTokenOrigin), before any request.
Step<std::unique_ptr<api::Service>> newService(Context& ctx, const std::string& baseURL,
                                               const auth::Credential& credential, bool allowInsecure,
                                               AddressSource source);
// The refusal to send the token to an origin other than the one it was issued
// for; nothing when no origin is on record or the origins agree.
std::optional<cli::Fatal> checkTokenOrigin(Context& ctx, const auth::Credential& credential,
                                           const std::string& baseURL);

// The address that init and logout talk to (and init writes into the project
// file). Only the project file is untrusted; flags and variables are the
// user's own. --api-url when given; else, for ORV_TOKEN or a stored token
// with no record of its origin, ORV_API_URL or the flag's default; else the
// address the stored token was issued for (its origin, for older records),
// which init lets ORV_API_URL override. A record that is there but cannot be
// read is a refusal unless ORV_API_URL names the service.
enum class Session { Init, Logout };
Step<std::string> sessionAddress(Context& ctx, const cli::Call& call, Session purpose);

// The prologue of every command that works on the project: project lookup,
// the command's own check (if any), token load, service construction from the
// project file's address, environment choice.
struct ProjectOptions {
  bool allowInsecure = false;
  std::string envOverride;  // --env (ORV_ENV for run); empty: the project file's default
  // Runs after the project lookup and before the token load; an outcome it
  // returns ends the command (push reads .env here).
  std::function<std::optional<cli::Outcome>(const config::Orvfile&)> afterLookup;
};
// --allow-insecure and --env.
ProjectOptions projectOptions(const cli::Call& call);

struct ProjectSession {
  config::Orvfile cfg;
  std::unique_ptr<api::Service> service;
  std::string env;  // the environment chosen
};
tl::expected<ProjectSession, cli::Outcome> openProject(Context& ctx, const ProjectOptions& options);

// --env (or ORV_ENV) when not empty, else the project file's default.
std::string chooseEnv(const std::string& override, const config::Orvfile& cfg);

// All of standard input, up to limit bytes; more than that is a failure.
errs::Result<std::string> readInput(Context& ctx, size_t limit);
// The most a token or a secret value read from standard input may hold.
inline constexpr size_t kMaxInput = 1 << 20;

// A failed service call: Handle's translation as a fatal report.
// With ORV_DEBUG=1, a connection failure also gives the transport's own cause
// on a second line.
cli::Fatal serviceFailure(const Context& ctx, const errs::Error& err, const std::string& apiURL);

}  // namespace cmd
