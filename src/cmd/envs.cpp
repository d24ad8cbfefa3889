#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
cli::Outcome runEnvs(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newEnvsCmd(Context& ctx) {
  return std::make_unique<cli::Command>("envs", "List environments for the current project", "",
                                        [&ctx](cli::Call& call) { return runEnvs(ctx, call); });
}

}  // namespace cmd
