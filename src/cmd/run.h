// Pieces of `run` that are worth testing on their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "errs/error.h"

namespace cmd {

// The inherited entries in their order, then one NAME=value entry per secret,
// reduced to one entry per name (names compared as the system does): the last
// entry of a name wins and stays at its place, so a secret replaces an
// inherited variable and a name inherited twice reaches the child once.
std::vector<std::string> buildChildEnv(const std::vector<std::string>& inherited, const api::Secrets& secrets);

}  // namespace cmd
