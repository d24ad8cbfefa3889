/*
 * Checks a secret's name and value against what run and a .env round trip can carry, returning the
 * reason for the first problem found, or nullopt when all checks pass. settableProblem runs
 * envNameProblem and then adds UTF-8, .env-reading and line-length checks.
 */
#include "cmd/secret_rules.h"

#include "cli/words.h"
#include "cmd/secrets/dotenv.h"
#include "text/text.h"

namespace cmd {

std::optional<std::string> envNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find('=') != std::string_view::npos) return "it holds \"=\"";
  if (name.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = text::next(name, i);
    if (text::isControl(cp)) return "it holds a control character";
    if (text::isWhiteSpace(cp)) return "it holds white space";
  }
  return std::nullopt;
}

std::optional<std::string> settableProblem(std::string_view name, std::string_view value) {
  const std::string shown = cli::words::quote(name);
  if (!text::isValidUtf8(name)) return "the secret name " + shown + " is not valid UTF-8";
  if (auto why = envNameProblem(name)) {
    return "the secret name " + shown + " cannot be an environment variable name: " + *why;
  }
  // The name is known to be non-empty here, because envNameProblem refuses an empty name.
  if (name[0] == '#') return "the secret name " + shown + " begins with \"#\", which .env reads as a comment";
  if (text::startsWith(name, "\xEF\xBB\xBF")) {
    return "the secret name " + shown + " begins with U+FEFF, which .env reads as a byte-order mark";
  }
  if (!text::isValidUtf8(value)) return "the value is not valid UTF-8";
  if (value.find('\0') != std::string_view::npos) return "the value holds a NUL byte";
  // NAME="value": the longest form the line can take.
  const size_t line = name.size() + value.size() + 3;
  if (line > secrets::kMaxDotenvLine) {
    return "the value is too long: a .env line holds at most " + std::to_string(secrets::kMaxDotenvLine) +
           " bytes, and NAME=\"value\" would take " + std::to_string(line);
  }
  return std::nullopt;
}

}  // namespace cmd
