// The .env rules written the slow and obvious way, for checking the reader:
// the text is split into lines first, each check runs over all of them in
// turn, characters are decoded from their bit patterns, and names are found
// by a linear search.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dotenv_model {

struct Outcome {
  std::string failure;  // empty on success
  std::vector<std::pair<std::string, std::string>> pairs;
  // 1-based numbers of non-blank, non-comment lines that have no '='.
  std::vector<size_t> linesWithoutEquals;
};

// Decodes the character at the start of s into cp and its length into len;
// false for anything but a well-formed UTF-8 character.
inline bool decode(std::string_view s, char32_t& cp, size_t& len) {
  // Reads s[0] without a check, so s must not be empty.
  const auto b = static_cast<unsigned char>(s[0]);
  char32_t least;
  if (b < 0x80) {
    cp = b, len = 1;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    // The lead byte fixes the length. least is the smallest code point that length may carry, so
    // overlong encodings fail the final test.
    cp = b & 0x1F, len = 2, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F, len = 3, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07, len = 4, least = 0x10000;
  } else {
    return false;
  }
  if (s.size() < len) return false;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Code points above U+10FFFF and UTF-16 surrogate values are rejected as well.
  return cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

inline bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims valid UTF-8 text character by character.
inline std::string trim(const std::string& s) {
  std::vector<std::pair<size_t, size_t>> chars;  // offset, length
  std::vector<bool> space;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = 0;
    // The result is ignored; callers pass text that validUtf8 has already accepted, so len is
    // always at least 1.
    decode(std::string_view(s).substr(i), cp, len);
    chars.emplace_back(i, len);
    space.push_back(isWhiteSpace(cp));
    i += len;
  }
  size_t first = 0, last = chars.size();
  while (first < last && space[first]) ++first;
  while (last > first && space[last - 1]) --last;
  if (first == last) return "";
  // The span runs from the first byte of the first non-space character through the last byte of
  // the last one.
  return s.substr(chars[first].first, chars[last - 1].first + chars[last - 1].second - chars[first].first);
}

inline bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = 0;
    if (!decode(std::string_view(s).substr(i), cp, len)) return false;
    i += len;
  }
  return true;
}

inline Outcome read(const std::string& text) {
  Outcome out;
  auto fail = [&](std::string why) {
    out.failure = std::move(why);
    out.pairs.clear();
    out.linesWithoutEquals.clear();
    return out;
  };
  // These are built with explicit lengths because they contain NUL bytes. The UTF-32LE mark is
  // tried before UTF-16LE since it starts with the same two bytes.
  const std::pair<std::string, const char*> marks[] = {{std::string("\xFF\xFE\0\0", 4), "UTF-32LE"},
                                                       {std::string("\0\0\xFE\xFF", 4), "UTF-32BE"},
                                                       {"\xFF\xFE", "UTF-16LE"},
                                                       {"\xFE\xFF", "UTF-16BE"}};
  for (const auto& [mark, name] : marks) {
    if (text.compare(0, mark.size(), mark) == 0) {
      return fail(std::string("the file is encoded as ") + name + "; save it as UTF-8");
    }
  }

  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line with no newline still counts, while a trailing newline adds no empty line.
  if (!line.empty()) lines.push_back(line);

  // Length is checked over all lines before any other check, so an overlong later line wins over
  // bad UTF-8 on an earlier line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > 65535) return fail("line " + std::to_string(i + 1) + " is too long (over 65535 bytes)");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "line " + std::to_string(i + 1);
    std::string l = lines[i];
    if (i == 0 && l.rfind("\xEF\xBB\xBF", 0) == 0) l = l.substr(3);
    if (!validUtf8(l)) return fail(where + " is not valid UTF-8");
    // The carriage return is removed after the UTF-8 check and before trimming.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    l = trim(l);
    if (l.empty() || l[0] == '#') continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos) {
      out.linesWithoutEquals.push_back(i + 1);
      continue;
    }
    std::string name = trim(l.substr(0, eq));
    // "export", white space, then a name: the name alone.
    if (name.rfind("export", 0) == 0 && name.size() > 6) {
      const std::string rest = name.substr(6);
      const std::string named = trim(rest);
      if (named.size() < rest.size() && !named.empty()) name = named;
    }
    std::string value = trim(l.substr(eq + 1));
    // One matching pair of outer quotes is removed, with no escape handling. A value like "'a\""
    // has unequal ends and is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      return fail(where + " holds a NUL byte");
    }
    // A repeated name overwrites the stored value but keeps the position of its first appearance.
    bool seen = false;
    for (auto& [n, v] : out.pairs) {
      if (n == name) {
        v = value;
        seen = true;
      }
    }
    if (!seen) out.pairs.emplace_back(name, value);
  }
  return out;
}

}  // namespace dotenv_model
