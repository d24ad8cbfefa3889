#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {
cli::Outcome runPush(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newPushCmd(Context& ctx) {
  return std::make_unique<cli::Command>("push", "Push secrets from local .env file to the vault", "",
                                        [&ctx](cli::Call& call) { return runPush(ctx, call); });
}

}  // namespace cmd::secrets
