#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {
cli::Outcome runSet(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newSetCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("set KEY=value", "Set a single secret", "",
                                        [&ctx](cli::Call& call) { return runSet(ctx, call); });
  c->setExactArgs(1);
  return c;
}

}  // namespace cmd::secrets
