#include "cmd/context.h"

#include "auth/token.h"
#include "auth/token_store.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/handle.h"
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
  return std::move(*credential);
}

// A project file comes from the directory tree (often a cloned repository) and
// names where the bearer token goes. When the token's origin is on record, the
// token is only sent there.
std::optional<cli::Fatal> checkTokenOrigin(Context& ctx, const auth::Credential& credential,
                                           const std::string& baseURL) {
  if (credential.source == auth::Credential::Source::Environment) {
    // ORV_TOKEN belongs to ORV_API_URL's origin, else the default address's;
    // fail-closed: an address without an origin matches nothing.
    const std::string bound = setting(ctx, "ORV_API_URL").value_or(kDefaultAPIURL);
    auto boundOrigin = auth::originOf(bound);
    auto target = auth::originOf(baseURL);
    if (boundOrigin && target && *target == *boundOrigin) return std::nullopt;
    return cli::Fatal{"the project file names " + text::printable(baseURL) +
                      " as its apiURL, but ORV_TOKEN belongs to " + text::printable(bound) +
                      "; check the apiURL in the project file"};
  }
  if (!credential.issuer) return std::nullopt;
  const auth::Issuer& issuer = *credential.issuer;
  auto target = auth::originOf(baseURL);
  if (target && *target == issuer.origin) return std::nullopt;
  const std::string& tokenAddress = issuer.apiURL.empty() ? issuer.origin : issuer.apiURL;
  return cli::Fatal{"the project file names " + text::printable(baseURL) + " as its apiURL, but your token belongs to " +
                    text::printable(tokenAddress) + "; check the apiURL in the project file"};
}

std::string sessionAddress(Context& ctx, const cli::Call& call) {
  if (call.changed("api-url")) return call.stringFlag("api-url");
  if (auto fromEnv = setting(ctx, "ORV_API_URL")) return *fromEnv;
  if (ctx.tokens) {
    if (auto stored = ctx.tokens->Load(); stored && stored->issuer && !stored->issuer->apiURL.empty()) {
      return stored->issuer->apiURL;
    }
  }
  return call.stringFlag("api-url");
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

tl::expected<ProjectSession, cli::Outcome> openProject(Context& ctx, const ProjectOptions& options) {
  auto cfg = lookupProject(ctx);
  if (!cfg) return tl::unexpected(cli::Outcome(std::move(cfg.error())));
  if (options.afterLookup) {
    if (auto ended = options.afterLookup(*cfg)) return tl::unexpected(std::move(*ended));
  }
  auto credential = loadCredential(ctx);
  if (!credential) return tl::unexpected(cli::Outcome(std::move(credential.error())));
  auto service = newService(ctx, cfg->APIURL, *credential, options.allowInsecure, AddressSource::ProjectFile);
  if (!service) return tl::unexpected(cli::Outcome(std::move(service.error())));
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
  cli::Fatal fatal{text::printable(cmd::Handle(err, apiURL).text()), {}};
  if (ctx.env.get("ORV_DEBUG") == "1") {
    for (const errs::Error* e = &err; e; e = e->cause()) {
      if (const auto* failure = e->as<api::ConnectFailure>()) {
        fatal.detail = text::printable(failure->cause);
        break;
      }
    }
  }
  return fatal;
}

}  // namespace cmd
