// The .env format: one NAME=value pair per line, with comments, blank lines,
// an optional "export " before the name and one level of surrounding quotes,
// and nothing more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "errs/error.h"

namespace cmd::secrets {

// The longest line accepted, in bytes before its line feed.
inline constexpr size_t kMaxDotenvLine = 65535;
// The largest .env file read; no real one comes near it.
inline constexpr size_t kMaxDotenvFile = size_t{16} << 20;

// The number of secret lines in an export: pieces between line feeds that,
// once trimmed of white space, are neither empty nor start with "#".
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

struct DotenvPair {
  std::string name;
  std::string value;
};

// What a .env text holds: each name once, with the value from its last line,
// in the order the names first appear; and the numbers (from 1) of the lines
// that were skipped for holding no "=".
struct Dotenv {
  std::vector<DotenvPair> pairs;
  std::vector<size_t> linesWithoutEquals;

  // The pairs as views, to send; valid while this object is unchanged.
  std::vector<api::SecretRef> refs() const;
  // The pairs as a map of copies.
  api::Secrets toSecrets() const;
};

// Reads the pairs of a .env text. The text must be UTF-8: a byte-order mark
// at its very start is skipped, a text in UTF-16 or UTF-32 (known by its
// byte-order mark) is refused naming its encoding, a line longer than
// kMaxDotenvLine is refused, and so is a line that is not valid UTF-8 or a NUL
// in a name or value, naming the line.
errs::Result<Dotenv> parseDotenvText(std::string_view text);

// Reads the .env file at path by the same rules; failures name it as shownAs
// (".env"). Only a regular file (links followed) of at most kMaxDotenvFile
// bytes is read: a pipe or a device is refused without waiting on it.
errs::Result<Dotenv> parseDotenv(const std::string& path, const std::string& shownAs);

}  // namespace cmd::secrets
