#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {
cli::Outcome runPull(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newPullCmd(Context& ctx) {
  return std::make_unique<cli::Command>("pull", "Pull secrets and write them atomically to .env", "",
                                        [&ctx](cli::Call& call) { return runPull(ctx, call); });
}

}  // namespace cmd::secrets
