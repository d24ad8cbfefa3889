// Pieces of `run` that are worth testing on their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "cli/outcome.h"
#include "errs/error.h"

namespace cmd {

// The inherited entries in their order, then one NAME=value entry per secret,
// reduced to one entry per name (names compared as the system does): the last
// entry of a name wins and stays at its place, so a secret replaces an
// inherited variable and a name inherited twice reaches the child once.
std::vector<std::string> buildChildEnv(const std::vector<std::string>& inherited, const api::Secrets& secrets);

// What run says when the program cannot be started: one line naming the
// program word and the cause. When the word is one of orv's own flags, a
// second line says that run reads no flags and what to use instead.
cli::Fatal cannotRun(const std::string& word, const std::string& cause);

}  // namespace cmd
