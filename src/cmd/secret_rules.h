// What a secret's name and value must be for every command to hand them on
// unchanged: as an environment variable (run), and as a .env line that push
// reads back as pull wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cmd {

// Why the name cannot be an environment variable's name, or nothing: an empty
// name, or one holding "=", NUL, another control character or white space.
std::optional<std::string> envNameProblem(std::string_view name);

// Why set must refuse the pair, or nothing: a name that is no environment
// variable name, is not valid UTF-8, or would not read back from a .env line
// as itself (a leading "#" makes a comment, a leading U+FEFF a byte-order
// mark); a value that is not valid UTF-8 or holds NUL; or a pair whose .env
// line, quotes included, would be longer than push reads.
std::optional<std::string> settableProblem(std::string_view name, std::string_view value);

}  // namespace cmd
