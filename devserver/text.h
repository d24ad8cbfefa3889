// Small text helpers of the stand-in service: percent coding, UTF-8 checks,
// white space as the client's .env reader sees it, and the dotenv writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// Decodes %XX escapes; '+' stays '+'. Empty optional for a broken escape.
std::optional<std::string> percentDecode(std::string_view s);
// Encodes every byte except ASCII letters, digits and - . _ ~ (upper-case hex).
std::string percentEncode(std::string_view s);

bool validUtf8(std::string_view s);

// Length in bytes of the Unicode white-space character at the start / end
// of s, or 0 when s does not begin / end with one.
size_t leadingSpaceLen(std::string_view s);
size_t trailingSpaceLen(std::string_view s);
std::string_view trimSpace(std::string_view s);

// Why a secret name cannot be written to a .env line and read back as the
// same name; empty when it can.
std::string invalidKeyReason(std::string_view key);

// One `KEY=value` line (without line end) that the client's .env reader
// reads back as exactly key and value; empty optional when the value holds a
// line feed, which no .env line can carry.
std::optional<std::string> dotenvLine(std::string_view key, std::string_view value);

// The whole dotenv export of an environment, one line per secret, each line
// ending in a line feed. Secrets that cannot be written are left out and named
// in a comment line instead.
std::string dotenvExport(const std::vector<std::pair<std::string, std::string>>& secrets);

std::string htmlEscape(std::string_view s);

}  // namespace devserver
