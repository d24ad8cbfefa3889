/*
 * Helpers for how the client's .env reader sees text: white space is found by decoding UTF-8 at
 * either end of a string and checking the code point against a fixed set. The trimming, key checks
 * and dotenv writer are built on those two end checks, so all of them agree on what counts as
 * space. Percent coding and UTF-8 validation pass straight through to the shared text library.
 */
#include "text.h"

#include <cstdint>

#include "text/text.h"

namespace devserver {

namespace {

// The code points the .env reader treats as white space, ASCII controls included; anything else,
// even a valid character, is not space here.
bool isSpaceCodePoint(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Wraps text::decode so callers get the code point as uint32_t; the returned byte count is what
// callers compare, with 0 taken as no character.
size_t decodeAt(std::string_view s, size_t i, uint32_t& cp) {
  char32_t c = 0;
  const size_t n = text::decode(s, i, c);
  cp = static_cast<uint32_t>(c);
  return n;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s) { return text::percentDecode(s, false); }

std::string percentEncode(std::string_view s) { return text::percentEncode(s); }

bool validUtf8(std::string_view s) { return text::isValidUtf8(s); }

size_t leadingSpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  uint32_t cp;
  const size_t n = decodeAt(s, 0, cp);
  return n != 0 && isSpaceCodePoint(cp) ? n : 0;
}

size_t trailingSpaceLen(std::string_view s) {
  // Try the possible sequence lengths ending at the last byte.
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    uint32_t cp;
    const size_t start = s.size() - len;
    if (decodeAt(s, start, cp) == len) return isSpaceCodePoint(cp) ? len : 0;
  }
  return 0;
}

// Loops at each end so runs of several space characters, mixed widths included, are all removed.
std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpaceLen(s)) s.remove_prefix(n);
  while (size_t n = trailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

// Checks run in order and the first failing one gives the reason. The '#' check reads front() only
// after ruling out an empty name.
std::string invalidKeyReason(std::string_view key) {
  if (!validUtf8(key)) return "secret name is not valid UTF-8";
  if (key.find('\n') != std::string_view::npos || key.find('\r') != std::string_view::npos)
    return "secret name must not contain a line break";
  if (key.find('=') != std::string_view::npos) return "secret name must not contain '='";
  if (!key.empty() && key.front() == '#') return "secret name must not begin with '#'";
  if (leadingSpaceLen(key) != 0 || trailingSpaceLen(key) != 0)
    return "secret name must not begin or end with white space";
  return "";
}

// Only a line feed is refused; a carriage return is written as it is.
std::optional<std::string> dotenvLine(std::string_view key, std::string_view value) {
  if (value.find('\n') != std::string_view::npos) return std::nullopt;
  const bool quotedLooking = value.size() >= 2 && value.front() == value.back() &&
                             (value.front() == '"' || value.front() == '\'');
  // The reader trims white space around the value and then removes one pair
  // of matching quotes; a value wrapped in double quotes survives both.
  const bool wrap = quotedLooking || leadingSpaceLen(value) != 0 || trailingSpaceLen(value) != 0;
  // Example: value 'x' with its single quotes, or " a", is written as KEY="'x'" or KEY=" a"; the
  // reader's trim and one-pair unquote give back the value exactly.
  std::string line(key);
  line += '=';
  if (wrap) line += '"';
  line += value;
  if (wrap) line += '"';
  return line;
}

std::string dotenvExport(const std::vector<std::pair<std::string, std::string>>& secrets) {
  std::string out;
  for (const auto& [key, value] : secrets) {
    // The comment line does not name this key, since an invalid name may hold a line break that
    // would start a new line.
    if (!invalidKeyReason(key).empty()) {
      out += "# a secret whose name cannot be written to a .env line is left out (use the json format)\n";
    } else if (auto line = dotenvLine(key, value)) {
      out += *line + '\n';
    } else {
      out += "# " + key + " is left out: its value spans several lines (use the json format)\n";
    }
  }
  return out;
}

// Works byte by byte; the escaped characters are all ASCII, so multi-byte UTF-8 sequences pass
// through unchanged.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace devserver
