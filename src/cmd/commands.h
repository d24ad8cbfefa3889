// Constructors of the command records, one per source file.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/context.h"

namespace cmd {

// The public address of the hosted service, the default of --api-url.
inline constexpr const char* kDefaultAPIURL = "https://api.orv.dev";
// The paragraph of run's, get's and export's help on the cache of the last secrets.
inline constexpr const char* kFallbackHelp =
    "When the service is down:\n"
    "  ORV_FALLBACK=24h  keep the secrets that run, secrets get and secrets export fetch, encrypted\n"
    "                    with a key from your token, and use them when the service cannot be\n"
    "                    reached or answers 429 or 5xx, while they are younger than 24h (or 30m,\n"
    "                    7d, 1h30m...); a line on standard error says so\n"
    "  ORV_OFFLINE=1     use only the kept secrets (up to ORV_FALLBACK's age, else 24h) and never\n"
    "                    connect\n"
    "The .env text (--format dotenv, secrets pull) is the service's own and is never kept.\n";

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
