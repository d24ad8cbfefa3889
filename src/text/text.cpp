/*
 * Decoding is built on decode, which checks one UTF-8 sequence fully (length, continuation bytes,
 * overlong forms, surrogates, range); next, isValidUtf8, trimStart, trimEnd and printable all step
 * through text with it, and appendUtf8 is the encoder going the other way. The remaining helpers
 * work byte by byte on ASCII, for case folding, percent coding and HTTP header values. No state is
 * kept between calls.
 */
#include "text/text.h"

namespace text {

size_t leadLength(unsigned char b0) {
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) return 2;
  if ((b0 & 0xF0) == 0xE0) return 3;
  if ((b0 & 0xF8) == 0xF0) return 4;
  return 0;
}

// The lead byte keeps only its payload bits, and each continuation byte adds six more. For "é" (C3
// A9): len 2, cp = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80, so 2 is
// returned.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  if (i >= s.size()) return 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = at(0);
  const size_t len = leadLength(b0);
  if (len == 1) {
    cp = b0;
    return 1;
  }
  // Indexed by length. Entries 0 and 1 are placeholders, so indexing is in bounds even before the
  // len == 0 check below.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t min = kLeast[len];
  // A sequence cut off by the end of s is rejected. The subtraction cannot wrap, since i <
  // s.size() was checked above.
  if (len == 0 || len > s.size() - i) return 0;
  cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = at(k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail the minimum: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

size_t sequenceLength(std::string_view s) {
  char32_t cp;
  return decode(s, 0, cp);
}

// i always moves forward by at least one, so a loop over next ends even on invalid bytes.
char32_t next(std::string_view s, size_t& i) {
  char32_t cp = 0;
  const size_t n = decode(s, i, cp);
  if (n == 0) {
    ++i;
    return kReplacement;
  }
  i += n;
  return cp;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// No check is made on cp. For U+20AC: 0xE0|2 = E2, 0x80|(0x82&0x3F) = 82, 0x80|0x2C = AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimStart(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const size_t n = decode(s, i, cp);
    if (n == 0 || !isWhiteSpace(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty()) {
    // The last character starts at the last byte that is no continuation
    // byte, at most four bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    // The bytes from start must form exactly one valid sequence ending at the end of s, so stray
    // trailing bytes stop the trim rather than being removed.
    if (decode(s, start, cp) != s.size() - start || !isWhiteSpace(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trimSpace(std::string_view s) { return trimEnd(trimStart(s)); }

bool isControl(char32_t cp) { return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F); }

bool isLayoutChanging(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Visible ASCII and tabs, most of any text, are copied a run at a time.
    size_t run = i;
    while (run < s.size() && ((s[run] >= 0x20 && s[run] < 0x7f) || s[run] == '\t')) ++run;
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    const size_t start = i;
    const char32_t cp = next(s, i);
    // A U+FFFD that was in the text stays as it was written.
    if (isControl(cp) || isLayoutChanging(cp) || (cp == kReplacement && i - start == 1)) {
      appendUtf8(out, kReplacement);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// substr clamps to s's length, so a prefix longer than s compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// field is walked byte by byte and name character by character. The name must be used up exactly,
// so "\xE2\x84\xAA" "ey" matches "key", but "keys" does not.
bool equalsFoldingCase(std::string_view name, std::string_view field) {
  size_t i = 0;
  for (const char fc : field) {
    if (i >= name.size()) return false;
    const char f = lowerAscii(fc);
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      if (lowerAscii(name[i]) != f) return false;
      ++i;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      if (f != 'k') return false;
      i += 3;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // U+017F
      if (f != 's') return false;
      i += 2;
    } else {
      return false;
    }
  }
  return i == name.size();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A '%' needs two bytes after it: "%4" at the end fails, while "%41" decodes to "A".
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte may be anything, NUL and invalid UTF-8 included.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // Each byte gives two upper-case digits: a space becomes %20, and the UTF-8 byte 0xC3
      // becomes %C3.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool isValidHeaderValue(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above pass, so UTF-8 in a value is accepted.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Only ASCII space and tab are removed, unlike trimSpace.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace text
