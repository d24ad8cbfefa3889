#include "config/toml_guard.h"

#include <array>
#include <cstdint>
#include <vector>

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
    if (c >= r.first && c <= r.last) return base(plane) + index + (c - r.first);
    index += r.last - r.first + 1;
  }
  return c;
}

// The inverse of moved for the characters of the plane's block.
char32_t movedBack(char32_t c, GuardPlane plane) {
  const char32_t b = base(plane);
  if (c < b || c >= b + hazardCount()) return c;
  char32_t i = c - b;
  for (const auto& r : kHazards) {
    char32_t size = r.last - r.first + 1;
    if (i < size) return r.first + i;
    i -= size;
  }
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Strict UTF-8 decoding; nullopt on any malformed sequence.
std::optional<std::vector<char32_t>> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t len;
    char32_t c, min;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < len) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += len;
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
  if (!chars) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : *chars) append(out, movedBack(c, plane));
  return out;
}

std::optional<std::string> restoreDecoded(std::string_view viaFifteen, std::string_view viaSixteen) {
  auto a = decodeUTF8(viaFifteen);
  auto b = decodeUTF8(viaSixteen);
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
