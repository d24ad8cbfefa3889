#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/secrets/dotenv.h"
#include "platform/paths.h"

namespace cmd::secrets {

namespace {

cli::Outcome runPush(Context& ctx, cli::Call& call) {
  // .env is read before the token, so a missing .env reads the same with or
  // without one.
  std::optional<Dotenv> secrets;
  ProjectOptions options = projectOptions(call);
  options.afterLookup = [&](const config::Orvfile&) -> std::optional<cli::Outcome> {
    auto parsed = parseDotenv(platform::joinPath(ctx.cwd.value_or(""), ".env"), ".env");
    if (!parsed) return errs::Error::wrap("failed to parse .env: ", parsed.error());
    // A line without "=" is no pair; it is skipped, but not in silence.
    for (size_t lineNo : parsed->linesWithoutEquals) {
      ctx.io.err << "warning: line " << lineNo << " of .env has no \"=\"; it was skipped\n";
    }
    secrets = std::move(*parsed);
    return std::nullopt;
  };
  auto p = openProject(ctx, options);
  if (!p) return std::move(p.error());

  auto result = p->service->ImportSecrets(p->cfg.Project, p->env, secrets->refs());
  if (!result) return serviceFailure(ctx, result.error(), p->cfg.APIURL);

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
