#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
cli::Outcome runRun(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newRunCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("run -- <command> [args...]", "Run a command with secrets injected into the environment", "",
                                        [&ctx](cli::Call& call) { return runRun(ctx, call); });
  c->setDisableFlagParsing(true);
  return c;
}

}  // namespace cmd
