#include "cmd/context.h"

#include "auth/token.h"
#include "cmd/handle.h"

namespace cmd {

Step<config::Orvfile> lookupProject(Context& ctx) {
  // Whatever went wrong, the user is told the same thing.
  if (!ctx.cwd) return tl::unexpected(cli::Fatal{"No .orvfile found. Run orv init."});
  auto cfg = config::Read(*ctx.cwd);
  if (!cfg) return tl::unexpected(cli::Fatal{"No .orvfile found. Run orv init."});
  return std::move(*cfg);
}

Step<std::string> loadToken(Context& ctx) {
  auto token = auth::Load(ctx.env);
  if (!token) return tl::unexpected(cli::Fatal{"Not authenticated. Run orv login."});
  return std::move(*token);
}

// A project file comes from the directory tree (often a cloned repository) and
// names where the bearer token goes. When the token's origin is on record, the
// token is only sent there.
std::optional<cli::Fatal> checkTokenOrigin(Context& ctx, const std::string& baseURL) {
  auto recorded = auth::LoadOrigin(ctx.env);
  if (!recorded) return std::nullopt;
  auto target = auth::originOf(baseURL);
  if (target && *target == *recorded) return std::nullopt;
  if (!target) {
    return cli::Fatal{"the project file's apiURL " + baseURL +
                      " is not an address your token can be sent to; your token was issued for " + *recorded};
  }
  return cli::Fatal{"the project file points at " + *target + ", but your token was issued for " + *recorded +
                    "; run orv login --api-url " + baseURL + " to use it there"};
}

Step<api::Client> newClient(Context& ctx, const std::string& baseURL, const std::string& token, bool allowInsecure,
                            AddressSource source) {
  auto client = api::Client::New(baseURL, token, allowInsecure, ctx.transport);
  if (!client) return tl::unexpected(cli::Fatal{client.error().text()});
  if (source == AddressSource::ProjectFile) {
    if (auto refused = checkTokenOrigin(ctx, baseURL)) return tl::unexpected(std::move(*refused));
  }
  return std::move(*client);
}

Step<api::Client> projectClient(Context& ctx, const config::Orvfile& cfg, bool allowInsecure) {
  auto token = loadToken(ctx);
  if (!token) return tl::unexpected(std::move(token.error()));
  return newClient(ctx, cfg.APIURL, *token, allowInsecure, AddressSource::ProjectFile);
}

std::string chooseEnv(const std::string& override, const config::Orvfile& cfg) {
  return override.empty() ? cfg.DefaultEnv : override;
}

cli::Fatal serviceFailure(const errs::Error& err, const std::string& apiURL) {
  return cli::Fatal{cmd::Handle(err, apiURL).text()};
}

}  // namespace cmd
