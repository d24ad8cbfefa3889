#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
cli::Outcome runLogout(Context& ctx, cli::Call& call) {
  (void)ctx;
  (void)call;
  return notImplemented();
}
}  // namespace

std::unique_ptr<cli::Command> newLogoutCmd(Context& ctx) {
  return std::make_unique<cli::Command>("logout", "Revoke the current session and remove local credentials", "",
                                        [&ctx](cli::Call& call) { return runLogout(ctx, call); });
}

}  // namespace cmd
