// Secrets written to standard output: the shell form of an environment.
#pragma once

#include <string>
#include <string_view>

#include "api/client.h"
#include "errs/error.h"

namespace cmd::secrets {

// A name a POSIX shell accepts as a variable: a letter or underscore, then
// letters, digits and underscores (ASCII only).
bool isShellIdentifier(std::string_view name);

// One `export NAME='value'` line per secret, each value single-quoted so that
// a shell's eval sets exactly its bytes. Fails, naming the secret, when a name
// is not a shell identifier or a value holds a NUL byte (which no shell
// variable can hold); the failure never quotes a value.
errs::Result<std::string> shellExports(const api::Secrets& secrets);

}  // namespace cmd::secrets
