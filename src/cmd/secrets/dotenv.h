// The .env format: one NAME=value pair per line, with comments, blank lines
// and one level of surrounding quotes, and nothing more.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "errs/error.h"

namespace cmd::secrets {

// The longest line accepted, in bytes before its line feed.
inline constexpr size_t kMaxDotenvLine = 65535;

// Removes leading and trailing Unicode white space (U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) encoded in UTF-8. Bytes that are not part of such a character,
// including invalid UTF-8, are never removed.
std::string_view trimSpace(std::string_view s);

// The number of secret lines in an export: pieces between line feeds that,
// once trimmed, are neither empty nor start with "#".
size_t countSecretLines(std::string_view text);

// countSecretLines over a text that arrives in pieces, cut anywhere.
class SecretLineCounter {
 public:
  void add(std::string_view piece);
  // The count once the whole text has arrived.
  size_t finish();

 private:
  size_t count_ = 0;
  std::string partial_;  // the last line so far, its line feed still to come
};

// The pairs of a .env text: each name once, with the value from its last
// line, in the order the names first appear. Names and values are views into
// the text, which the object owns, so they stay valid when it moves.
class Dotenv {
 public:
  using Pair = api::SecretRef;

  std::span<const Pair> pairs() const { return pairs_; }
  size_t size() const { return pairs_.size(); }
  // The pairs as a map of copies (for tests and small uses).
  api::Secrets toSecrets() const;

 private:
  friend errs::Result<Dotenv> readPairs(std::vector<char> text);
  std::vector<char> text_;  // a vector's buffer stays put when it moves
  std::vector<Pair> pairs_;
};

// Reads the pairs of a .env text already in memory. The text must be UTF-8:
// a byte-order mark at its very start is skipped, a text in UTF-16 or UTF-32
// (known by its byte-order mark) is refused naming its encoding, and a line
// that is not valid UTF-8, or a NUL in a name or value, is refused naming the
// line.
errs::Result<Dotenv> parseDotenvText(std::string_view text);

// Reads the .env file at path by the same rules; failures name it as shownAs
// (".env"). Reading stops at the first line that is too long, so a file that
// never ends (a link to a device) fails at once.
errs::Result<Dotenv> parseDotenv(const std::string& path, const std::string& shownAs);

}  // namespace cmd::secrets
