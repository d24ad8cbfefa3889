#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/secrets/dotenv.h"
#include "platform/platform.h"

namespace cmd::secrets {

namespace {

cli::Outcome runPush(Context& ctx, cli::Call& call) {
  bool allowInsecure = call.boolFlag("allow-insecure");
  std::string envOverride = call.stringFlag("env");

  auto cfg = lookupProject(ctx);
  if (!cfg) return cfg.error();

  // Read before the token, so a missing .env reads the same with or without one.
  auto secrets = parseDotenv(platform::joinPath(ctx.cwd.value_or(""), ".env"), ".env");
  if (!secrets) return errs::Error::wrap("failed to parse .env: ", secrets.error());

  auto client = projectClient(ctx, *cfg, allowInsecure);
  if (!client) return client.error();
  std::string env = chooseEnv(envOverride, *cfg);

  auto result = client->ImportSecrets(cfg->Project, env, secrets->pairs());
  if (!result) return serviceFailure(ctx, result.error(), cfg->APIURL);

  ctx.io.out << "Pushed " << result->Created + result->Updated << " secrets (" << result->Created << " created, "
             << result->Updated << " updated).\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newPushCmd(Context& ctx) {
  return std::make_unique<cli::Command>("push", "Push secrets from local .env file to the vault", "",
                                        [&ctx](cli::Call& call) { return runPush(ctx, call); });
}

}  // namespace cmd::secrets
