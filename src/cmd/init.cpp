#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
cli::Outcome runInit(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newInitCmd(Context& ctx) {
  return std::make_unique<cli::Command>("init", "Initialize a .orvfile file in the current directory", "",
                                        [&ctx](cli::Call& call) { return runInit(ctx, call); });
}

}  // namespace cmd
