// Keeps the TOML reader away from a fault of its own (internal to config).
//
// toml++ 3.3 reaches an "unreachable" branch (undefined behaviour: a crash
// under the sanitizers, a wrong answer otherwise) when it asks whether certain
// non-ASCII characters are white space: U+00A1-U+0499, U+2C5E-U+2FFF,
// U+3001-U+3057 and U+FB26-U+FEFE, which includes accented Latin letters,
// Greek, Cyrillic and Hiragana. Before parsing, each of them is swapped with a
// private-use character (of plane 15 or of plane 16), so the reader never
// meets one outside an escape sequence. The swap is its own inverse, and both
// sets mean the same to the TOML grammar: characters allowed in strings and
// comments, neither white space nor bare-key characters.
//
// A decoded string mixes swapped characters (written literally) with
// unswapped ones (written as \u escapes), so one parse cannot tell them apart.
// The document is parsed twice, once per plane: a character that differs
// between the two results was written literally and is swapped back; one
// that agrees is taken as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config::detail {

enum class SwapPlane { Fifteen, Sixteen };

// The text with every hazardous character swapped; nullopt when it is not
// valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::string> swapHazards(std::string_view text, SwapPlane plane);

// The original of a decoded string, from its two decodings (plane 15 first).
// Both are valid UTF-8 of the same length in characters; nullopt otherwise.
std::optional<std::string> restoreDecoded(std::string_view viaFifteen, std::string_view viaSixteen);

}  // namespace config::detail
