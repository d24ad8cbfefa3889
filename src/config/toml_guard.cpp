/*
 * Implements the character moves for the guarded TOML reading. Each hazardous code point gets an
 * index by counting through kHazards in order, and that index is added to the plane's base
 * (U+F0000 or U+100000); movedBack reverses the count. moveHazards and moveBack map every code
 * point of a strictly decoded text, and restoreDecoded compares the two plane readings character
 * by character.
 */
#include "config/toml_guard.h"

#include <array>
#include <cstdint>
#include <vector>

#include "text/text.h"

namespace config::detail {

namespace {

struct Range {
  char32_t first, last;
};
constexpr std::array<Range, 4> kHazards = {{
    {0x00A1, 0x0499},
    {0x2C5E, 0x2FFF},
    {0x3001, 0x3057},
    {0xFB26, 0xFEFE},
}};

// The size of the block a plane receives: 1017 + 930 + 87 + 985 = 3019 code points.
constexpr char32_t hazardCount() {
  char32_t n = 0;
  for (const auto& r : kHazards) n += r.last - r.first + 1;
  return n;
}

constexpr char32_t base(GuardPlane p) { return p == GuardPlane::Fifteen ? 0xF0000 : 0x100000; }

// A hazardous character moves to its place in the plane; all others stay.
char32_t moved(char32_t c, GuardPlane plane) {
  char32_t index = 0;
  for (const auto& r : kHazards) {
    // Indexes run on across the ranges: U+3001 comes after 1017 + 930 earlier entries, so in plane
    // 15 it becomes 0xF0000 + 1947 = U+F079B.
    if (c >= r.first && c <= r.last) return base(plane) + index + (c - r.first);
    index += r.last - r.first + 1;
  }
  return c;
}

// The inverse of moved for the characters of the plane's block.
char32_t movedBack(char32_t c, GuardPlane plane) {
  const char32_t b = base(plane);
  // A code point outside the plane's block is returned unchanged, including any private-use
  // character past the block.
  if (c < b || c >= b + hazardCount()) return c;
  char32_t i = c - b;
  for (const auto& r : kHazards) {
    char32_t size = r.last - r.first + 1;
    if (i < size) return r.first + i;
    i -= size;
  }
  return c;
}

void append(std::string& out, char32_t c) { text::appendUtf8(out, c); }

// Strict UTF-8 decoding; nullopt on any malformed sequence.
std::optional<std::vector<char32_t>> decodeUTF8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t n = text::decode(s, i, c);
    if (n == 0) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

std::optional<std::string> moveHazards(std::string_view text, GuardPlane plane) {
  auto chars = decodeUTF8(text);
  if (!chars) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 8);
  for (char32_t c : *chars) append(out, moved(c, plane));
  return out;
}

std::string moveBack(std::string_view text, GuardPlane plane) {
  auto chars = decodeUTF8(text);
  // Used for messages, so invalid text comes back unchanged rather than failing.
  if (!chars) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : *chars) append(out, movedBack(c, plane));
  return out;
}

std::optional<std::string> restoreDecoded(std::string_view viaFifteen, std::string_view viaSixteen) {
  auto a = decodeUTF8(viaFifteen);
  auto b = decodeUTF8(viaSixteen);
  // Strings of different lengths in characters cannot be paired position by position, so they give
  // nullopt.
  if (!a || !b || a->size() != b->size()) return std::nullopt;
  std::string out;
  out.reserve(viaFifteen.size());
  for (size_t i = 0; i < a->size(); ++i) {
    char32_t c = (*a)[i];
    append(out, c == (*b)[i] ? c : movedBack(c, GuardPlane::Fifteen));
  }
  return out;
}

}  // namespace config::detail
