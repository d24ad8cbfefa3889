// Constructors of the command records, one per source file.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/context.h"

namespace cmd {

// The public address of the hosted service, the default of --api-url.
inline constexpr const char* kDefaultAPIURL = "https://api.orv.dev";
// The version is the build's project version, set in one place (CMakeLists.txt).
inline constexpr const char* kVersionLine = "orv v" ORV_VERSION;

std::unique_ptr<cli::Command> newRootCmd(Context& ctx);
std::unique_ptr<cli::Command> newEnvsCmd(Context& ctx);
std::unique_ptr<cli::Command> newInitCmd(Context& ctx);
std::unique_ptr<cli::Command> newLoginCmd(Context& ctx);
std::unique_ptr<cli::Command> newLogoutCmd(Context& ctx);
std::unique_ptr<cli::Command> newRunCmd(Context& ctx);

namespace secrets {
std::unique_ptr<cli::Command> newSecretsCmd(Context& ctx);  // with pull, push, set, list, get, export
std::unique_ptr<cli::Command> newPullCmd(Context& ctx);
std::unique_ptr<cli::Command> newPushCmd(Context& ctx);
std::unique_ptr<cli::Command> newSetCmd(Context& ctx);
std::unique_ptr<cli::Command> newListCmd(Context& ctx);
std::unique_ptr<cli::Command> newGetCmd(Context& ctx);
std::unique_ptr<cli::Command> newExportCmd(Context& ctx);
}  // namespace secrets

}  // namespace cmd
