// The .env format: one NAME=value pair per line, with comments, blank lines
// and one level of surrounding quotes, and nothing more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Incremental reader: feed the text in pieces of any size, then finish().
// The result does not depend on where the pieces are cut.
class DotenvParser {
 public:
  errs::Status feed(std::string_view chunk);
  errs::Status finish();
  api::Secrets& secrets() { return secrets_; }

 private:
  void line(std::string_view text);
  errs::Error tooLong() const;

  api::Secrets secrets_;
  std::string pending_;  // the start of a line not yet ended
  size_t lineNo_ = 0;    // lines completed so far
  bool failed_ = false;
};

// Reads the pairs of a .env text already in memory.
errs::Result<api::Secrets> parseDotenvText(std::string_view text);

// Reads the .env file at path; failures name it as shownAs (".env").
errs::Result<api::Secrets> parseDotenv(const std::string& path, const std::string& shownAs);

}  // namespace cmd::secrets
