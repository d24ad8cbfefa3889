/*
 * Builds the orv command tree: a root command with its subcommands, three persistent flags
 * (api-url, allow-insecure, env) inherited by every subcommand, and the framework's own commands
 * added last. Each command's closure holds the shared Context by reference, so ctx must outlive
 * the returned tree.
 */
#include "cli/command.h"
#include "cmd/commands.h"

namespace cmd {

namespace {
std::unique_ptr<cli::Command> newVersionCmd(Context& ctx) {
  return std::make_unique<cli::Command>("version", "Print the version number", "", [&ctx](cli::Call&) -> cli::Outcome {
    ctx.io.out << kVersionLine << '\n';
    return cli::Success{};
  });
}
}  // namespace

std::unique_ptr<cli::Command> newRootCmd(Context& ctx) {
  // The secrets group is filled before anything is added to the root.
  auto secretsCmd = secrets::newSecretsCmd(ctx);

  auto root = std::make_unique<cli::Command>("orv", "Orv \u2014 secrets manager CLI",
                                             "Orv is an open-source secrets manager for developer teams.");
  root->add(newEnvsCmd(ctx));
  root->add(newInitCmd(ctx));
  root->add(newLoginCmd(ctx));
  root->add(newLogoutCmd(ctx));
  root->addPersistentFlag({"api-url", cli::FlagType::String, kDefaultAPIURL, "Orv API base URL"});
  root->addPersistentFlag({"allow-insecure", cli::FlagType::Bool, "false", "Allow HTTP (non-TLS) API connections"});
  root->addPersistentFlag({"env", cli::FlagType::String, "", "Override the default environment from .orvfile"});
  root->add(newVersionCmd(ctx));
  // The secrets group built at the top is moved in here, so the local unique_ptr is empty after
  // this line.
  root->add(std::move(secretsCmd));
  root->add(newRunCmd(ctx));
  cli::addFrameworkCommands(*root);
  return root;
}

}  // namespace cmd
