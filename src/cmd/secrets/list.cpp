#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {
cli::Outcome runList(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newListCmd(Context& ctx) {
  return std::make_unique<cli::Command>("list", "List secret key names in the current environment", "",
                                        [&ctx](cli::Call& call) { return runList(ctx, call); });
}

}  // namespace cmd::secrets
