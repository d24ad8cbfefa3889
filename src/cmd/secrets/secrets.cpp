/*
 * Builds the "secrets" command group and attaches its six subcommands, each made from the same
 * shared Context, in the order they are added.
 */
#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd::secrets {

std::unique_ptr<cli::Command> newSecretsCmd(Context& ctx) {
  auto group = std::make_unique<cli::Command>("secrets", "Manage secrets in the vault");
  group->add(newPullCmd(ctx));
  group->add(newPushCmd(ctx));
  group->add(newSetCmd(ctx));
  group->add(newListCmd(ctx));
  group->add(newGetCmd(ctx));
  group->add(newExportCmd(ctx));
  return group;
}

}  // namespace cmd::secrets
