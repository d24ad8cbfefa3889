#include "cmd/context.h"

#include <chrono>

#include "api/fallback_service.h"
#include "auth/token.h"
#include "auth/token_store.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/handle.h"
#include "net/address.h"
#include "text/text.h"

namespace cmd {

Step<config::Orvfile> lookupProject(Context& ctx) {
  // Whatever went wrong, the user is told the same thing.
  if (!ctx.cwd) return tl::unexpected(cli::Fatal{"No .orvfile found. Run orv init."});
  auto cfg = config::Read(*ctx.cwd);
  if (!cfg) {
    // A project file that is there but cannot be a real one (a link to a
    // device, a huge file) is named, not passed off as missing.
    if (cfg.error().as<config::Refused>()) return tl::unexpected(cli::Fatal{text::printable(cfg.error().text())});
    return tl::unexpected(cli::Fatal{"No .orvfile found. Run orv init."});
  }
  return std::move(*cfg);
}

// A variable that is set and not empty.
std::optional<std::string> setting(const Context& ctx, const std::string& name) {
  auto v = ctx.env.lookup(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::shared_ptr<auth::TokenStore> tokenStore(Context& ctx) {
  // A token from the environment (CI): the stored login is not read.
  if (auto fromEnv = auth::environmentStore(ctx.env)) return fromEnv;
  return ctx.tokens;
}

Step<auth::Credential> loadCredential(Context& ctx) {
  auto store = tokenStore(ctx);
  if (!store) return tl::unexpected(cli::Fatal{"Not authenticated. Run orv login."});
  auto credential = store->Load();
  if (!credential) return tl::unexpected(cli::Fatal{"Not authenticated. Run orv login."});
  // Said before any request, without the value: the transport would only
  // report that it cannot connect.
  if (credential->source == auth::Credential::Source::Environment && !text::isValidHeaderValue(credential->token)) {
    return tl::unexpected(cli::Fatal{
        "ORV_TOKEN holds a line end or another character that an HTTP header cannot carry; set it to the token alone"});
  }
  return std::move(*credential);
}

namespace {

// Where a token with no readable record of its origin may go: ORV_API_URL's
// origin when that is set, else the default address's (as for ORV_TOKEN).
std::string boundAddress(const Context& ctx) { return setting(ctx, "ORV_API_URL").value_or(kDefaultAPIURL); }

// A record of the token's origin that is there but cannot be read: the token
// is sent nowhere the user has not named.
cli::Fatal unreadableOrigin(const errs::Error& why) {
  return cli::Fatal{"cannot read which service your token belongs to (" + text::printable(why.text()) +
                    "); record it with orv login --with-token --api-url ADDRESS, or set ORV_API_URL"};
}

}  // namespace

// A project file comes from the directory tree (often a cloned repository) and
// names where the bearer token goes. When the token's origin is on record, the
// token is only sent there.
std::optional<cli::Fatal> checkTokenOrigin(Context& ctx, const auth::Credential& credential,
                                           const std::string& baseURL) {
  if (!credential.issuer) {
    // ORV_TOKEN, and a stored token with no readable record of its origin
    // (written by hand, say), belong to ORV_API_URL's origin, else the
    // default address's; fail-closed: an address without an origin matches
    // nothing.
    const bool fromEnv = credential.source == auth::Credential::Source::Environment;
    if (!fromEnv && credential.issuerUnreadable && !setting(ctx, "ORV_API_URL")) {
      return unreadableOrigin(*credential.issuerUnreadable);
    }
    const std::string bound = boundAddress(ctx);
    auto boundOrigin = net::originOf(bound);
    auto target = net::originOf(baseURL);
    if (boundOrigin && target && *target == *boundOrigin) return std::nullopt;
    const std::string named = "the project file names " + text::printable(baseURL) + " as its apiURL, but ";
    if (fromEnv) {
      return cli::Fatal{named + "ORV_TOKEN belongs to " + text::printable(bound) +
                        "; check the apiURL in the project file"};
    }
    return cli::Fatal{named + "your token has no readable record of its service and goes only to " + text::printable(bound) +
                      "; record the right one with orv login --with-token --api-url ADDRESS, or set ORV_API_URL"};
  }
  const auth::Issuer& issuer = *credential.issuer;
  auto target = net::originOf(baseURL);
  if (target && *target == issuer.origin) return std::nullopt;
  const std::string& tokenAddress = issuer.apiURL.empty() ? issuer.origin : issuer.apiURL;
  return cli::Fatal{"the project file names " + text::printable(baseURL) + " as its apiURL, but your token belongs to " +
                    text::printable(tokenAddress) + "; check the apiURL in the project file"};
}

Step<std::string> sessionAddress(Context& ctx, const cli::Call& call, Session purpose) {
  if (call.changed("api-url")) return call.stringFlag("api-url");
  const std::optional<std::string> fromEnv = setting(ctx, "ORV_API_URL");
  auto store = tokenStore(ctx);
  auto credential = store ? store->Load() : errs::Result<auth::Credential>(errs::fail("no token store"));
  // No token (the command says so next), or ORV_TOKEN, or a stored token with
  // no record of its origin: ORV_API_URL, else the default.
  const std::string unbound = fromEnv.value_or(call.stringFlag("api-url"));
  if (!credential || credential->source == auth::Credential::Source::Environment) return unbound;
  if (credential->issuer) {
    // The stored login's own address (only the origin, as older versions
    // recorded it); init lets ORV_API_URL choose another service.
    if (purpose == Session::Init && fromEnv) return *fromEnv;
    const auth::Issuer& issuer = *credential->issuer;
    return issuer.apiURL.empty() ? issuer.origin : issuer.apiURL;
  }
  if (credential->issuerUnreadable && !fromEnv) return tl::unexpected(unreadableOrigin(*credential->issuerUnreadable));
  return unbound;
}

Step<std::unique_ptr<api::Service>> newService(Context& ctx, const std::string& baseURL,
                                               const auth::Credential& credential, bool allowInsecure,
                                               AddressSource source) {
  if (!ctx.service) return tl::unexpected(cli::Fatal{"no service available"});
  auto service = ctx.service(api::ServiceSettings{baseURL, credential.token, allowInsecure});
  if (!service) return tl::unexpected(cli::Fatal{text::printable(service.error().text())});
  if (source == AddressSource::ProjectFile) {
    if (auto refused = checkTokenOrigin(ctx, credential, baseURL)) return tl::unexpected(std::move(*refused));
  }
  return std::move(*service);
}

ProjectOptions projectOptions(const cli::Call& call) {
  return ProjectOptions{.allowInsecure = call.boolFlag("allow-insecure"), .envOverride = call.stringFlag("env")};
}

namespace {

// The service behind the cache of the last secrets (ORV_FALLBACK, ORV_OFFLINE).
Step<std::unique_ptr<api::Service>> withFallback(Context& ctx, const cache::Policy& policy, const std::string& baseURL,
                                                 const auth::Credential& credential, bool allowInsecure,
                                                 std::unique_ptr<api::Service> service) {
  auto store = cache::Store::forUser(ctx.env);
  if (!store) {
    if (policy.offline) {
      return tl::unexpected(cli::Fatal{"ORV_OFFLINE is set, and no cached copy can be used: " +
                                       text::printable(store.error().text())});
    }
    return service;  // nowhere to keep copies: the service alone
  }
  api::FallbackOptions opts{
      .store = std::move(*store),
      .policy = policy,
      .origin = net::originOf(baseURL).value_or(baseURL),
      .token = credential.token,
      .now =
          [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
          },
      .notice =
          [&ctx](const std::string& line) {
            // One write for the line, so that it is not split among other output.
            ctx.io.err << text::printable(line) + '\n';
            ctx.io.err.flush();
          },
      .explain = [&ctx](const std::string& line) { ctx.fallbackNote = line; },
  };
  return std::unique_ptr<api::Service>(std::make_unique<api::FallbackService>(
      std::move(service), ctx.service, api::ServiceSettings{baseURL, credential.token, allowInsecure},
      std::move(opts)));
}

}  // namespace

tl::expected<ProjectSession, cli::Outcome> openProject(Context& ctx, const ProjectOptions& options) {
  // An unusable ORV_FALLBACK or ORV_OFFLINE is the user's mistake, shown with the usage.
  auto policy = cache::policyFrom(ctx.env);
  if (!policy) return tl::unexpected(cli::Outcome(std::move(policy.error())));
  auto cfg = lookupProject(ctx);
  if (!cfg) return tl::unexpected(cli::Outcome(std::move(cfg.error())));
  if (options.afterLookup) {
    if (auto ended = options.afterLookup(*cfg)) return tl::unexpected(std::move(*ended));
  }
  auto credential = loadCredential(ctx);
  if (!credential) return tl::unexpected(cli::Outcome(std::move(credential.error())));
  auto service = newService(ctx, cfg->APIURL, *credential, options.allowInsecure, AddressSource::ProjectFile);
  if (!service) return tl::unexpected(cli::Outcome(std::move(service.error())));
  if (policy->enabled()) {
    service = withFallback(ctx, *policy, cfg->APIURL, *credential, options.allowInsecure, std::move(*service));
    if (!service) return tl::unexpected(cli::Outcome(std::move(service.error())));
  }
  std::string env = chooseEnv(options.envOverride, *cfg);
  return ProjectSession{std::move(*cfg), std::move(*service), std::move(env)};
}

std::string chooseEnv(const std::string& override, const config::Orvfile& cfg) {
  return override.empty() ? cfg.DefaultEnv : override;
}

errs::Result<std::string> readInput(Context& ctx, size_t limit) {
  std::string data;
  if (!ctx.io.in) return data;
  std::streambuf* buf = ctx.io.in->rdbuf();
  if (!buf) return data;
  char chunk[16384];
  for (;;) {
    const std::streamsize n = buf->sgetn(chunk, sizeof chunk);
    if (n <= 0) break;
    if (data.size() + static_cast<size_t>(n) > limit) {
      return errs::fail("standard input holds more than " + std::to_string(limit / 1024) + " KiB");
    }
    data.append(chunk, static_cast<size_t>(n));
  }
  return data;
}

cli::Fatal serviceFailure(const Context& ctx, const errs::Error& err, const std::string& apiURL) {
  cli::Fatal fatal{text::printable(cmd::Handle(err, apiURL).text()), text::printable(ctx.fallbackNote)};
  // A CI user is told which token was refused, not sent to log in.
  if (const auto* refused = err.as<api::APIError>(); refused && refused->StatusCode == 401 && setting(ctx, "ORV_TOKEN")) {
    fatal.message = "not authenticated: the service refused the token from ORV_TOKEN";
  }
  if (ctx.env.get("ORV_DEBUG") == "1") {
    for (const errs::Error* e = &err; e; e = e->cause()) {
      if (const auto* failure = e->as<api::ConnectFailure>()) {
        if (!fatal.detail.empty()) fatal.detail += "; ";
        fatal.detail += text::printable(failure->cause);
        break;
      }
    }
  }
  return fatal;
}

}  // namespace cmd
