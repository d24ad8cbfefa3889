// Words in the command framework's messages: quoting of user words, and edit
// distance for suggestions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli::words {

// A word in double quotes with escapes, safe to print whatever its bytes:
// quote, backslash and control characters escaped, invalid UTF-8 bytes as \xNN,
// invisible characters as \uNNNN.
std::string quote(std::string_view s);
// The first character of s (a whole UTF-8 sequence when valid) in single quotes,
// escaped the same way.
std::string quoteLetter(std::string_view s);
// A word in backquotes when it can be shown raw that way, else quote(s).
std::string backquote(std::string_view s);
// "[`a` `b`]"
std::string backquoteList(const std::vector<std::string>& words);

// Levenshtein distance of the ASCII-lower-cased byte strings, or limit+1 when it
// exceeds limit (cheap for long words).
std::size_t distanceIgnoringCase(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace cli::words
