// The environment as text a shell evaluates: `secrets export --format shell`,
// `fish` and `powershell`.
#pragma once

#include <string>
#include <string_view>

#include "api/client.h"
#include "errs/error.h"

namespace cmd::secrets {

enum class ShellSyntax {
  Posix,       // sh, dash, bash, zsh: export NAME='value'
  Fish,        // set -gx NAME 'value'
  PowerShell,  // $env:NAME = 'value'
};

// A name every one of these shells accepts as a variable: a letter or
// underscore, then letters, digits and underscores (ASCII only).
bool isShellIdentifier(std::string_view name);

// One line per secret that sets it in the shell's environment, each value
// quoted so that the shell's evaluation sets exactly its bytes:
//   Posix       single quotes; a quote is closed, given escaped, and reopened.
//   Fish        single quotes, in which fish reads \' and \\ as escapes: both
//               given escaped.
//   PowerShell  printable ASCII in single quotes (a quote doubled); any other
//               character as [char]0xNNNN joined with +, so that the text is
//               ASCII whatever the console's code page, and a line feed in a
//               value survives a line-end conversion of the script.
// Fails, naming the secret, when a name is not a shell identifier, a value
// holds a NUL byte (which no environment variable can hold), or, for fish and
// PowerShell, which keep text as Unicode, a value is not valid UTF-8. The
// failure never quotes a value.
errs::Result<std::string> shellExports(const api::Secrets& secrets, ShellSyntax syntax);

}  // namespace cmd::secrets
