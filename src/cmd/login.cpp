#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
cli::Outcome runLogin(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newLoginCmd(Context& ctx) {
  return std::make_unique<cli::Command>("login", "Authenticate with the Orv API", "",
                                        [&ctx](cli::Call& call) { return runLogin(ctx, call); });
}

}  // namespace cmd
