// Keeps the TOML reader away from a fault of its own (internal to config).
//
// toml++ 3.3 reaches an "unreachable" branch (undefined behaviour: a crash
// under the sanitizers, a wrong answer otherwise) when it asks whether certain
// non-ASCII characters are white space: U+00A1-U+0499, U+2C5E-U+2FFF,
// U+3001-U+3057 and U+FB26-U+FEFE, which includes accented Latin letters,
// Greek, Cyrillic and Hiragana. Before parsing, each of them is moved to a
// private-use character (in plane 15 or in plane 16), so the reader never
// meets one outside an escape sequence. Both sets mean the same to the TOML
// grammar: characters allowed in strings and comments, neither white space
// nor bare-key characters.
//
// A decoded string then mixes moved characters (written literally) with
// unmoved ones (written as \u escapes, or private-use characters written
// literally), so one parse cannot tell them apart. The document is parsed
// twice, once per plane: a character that differs between the two results
// was a hazardous one written literally and is moved back; one that agrees is
// taken as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config::detail {

enum class GuardPlane { Fifteen, Sixteen };

// The text with every hazardous character moved to the plane; nullopt when it
// is not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
std::optional<std::string> moveHazards(std::string_view text, GuardPlane plane);
// Moves the plane's characters back (for messages); invalid UTF-8 unchanged.
std::string moveBack(std::string_view text, GuardPlane plane);

// The original of a decoded string, from its two decodings (plane 15 first).
// Both are valid UTF-8 of the same length in characters; nullopt otherwise.
std::optional<std::string> restoreDecoded(std::string_view viaFifteen, std::string_view viaSixteen);

}  // namespace config::detail
