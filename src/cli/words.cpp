#include "cli/words.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "text/text.h"

namespace cli::words {

namespace {

// Characters that show nothing or move the cursor: controls, spaces other than
// the plain one, line and paragraph separators, format characters, private use
// and noncharacters.
bool invisible(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return true;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return true;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x180E) return true;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return true;
  // The mask test catches the last two code points of every plane, for example 0x1FFFE and
  // 0x1FFFF.
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return true;
  if (r == 0x110BD || (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0000 && r <= 0xE007F)) return true;
  return false;
}

void appendEscaped(std::string& out, char32_t r, std::string_view raw, char q) {
  char buf[16];
  // The active quote and the backslash are escaped before the visibility test, so the quoting
  // stays unambiguous.
  if (r == static_cast<char32_t>(q) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  // A visible character is copied as its original bytes, not re-encoded.
  if (!invisible(r)) {
    out.append(raw);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F)
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  else if (r < 0x10000)
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  else
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  out += buf;
}

void appendByteEscape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t n = ::text::decode(s, i, r);
    // A zero length means the bytes at i do not decode. That one byte is escaped, and scanning
    // resumes at the next byte.
    if (n == 0) {
      appendByteEscape(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    appendEscaped(out, r, s.substr(i, n), '"');
    i += n;
  }
  out += '"';
  return out;
}

std::string quoteLetter(std::string_view s) {
  std::string out = "'";
  // An empty s gives two single quotes with nothing between them.
  if (!s.empty()) {
    char32_t r = 0;
    std::size_t n = ::text::decode(s, 0, r);
    if (n == 0) {
      appendByteEscape(out, static_cast<unsigned char>(s[0]));
    } else {
      appendEscaped(out, r, s.substr(0, n), '\'');
    }
  }
  out += '\'';
  return out;
}

std::string backquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t n = ::text::decode(s, i, r);
    // Invalid UTF-8, a byte-order mark, a backquote, DEL, or any control other than tab sends the
    // whole word to quote(); "a`b" comes out as "\"a`b\"".
    if (n == 0 || r == 0xFEFF || r == '`' || r == 0x7F || (r < 0x20 && r != '\t')) return quote(s);
    i += n;
  }
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

std::string backquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += backquote(words[i]);
  }
  out += ']';
  return out;
}

std::size_t distanceIgnoringCase(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t la = a.size(), lb = b.size();
  // The distance is at least the length difference, so a larger difference returns limit+1 without
  // building any row.
  if ((la > lb ? la - lb : lb - la) > limit) return limit + 1;
  const std::string x = ::text::lowerAscii(a), y = ::text::lowerAscii(b);
  // Only two rows are kept. After the final swap, prev holds the last row, and prev[lb] is the
  // full distance.
  std::vector<std::size_t> prev(lb + 1), cur(lb + 1);
  for (std::size_t j = 0; j <= lb; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= la; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= lb; ++j) {
      const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // "pul" against "Pull" gives 1, and any distance above limit is capped at limit+1.
  return std::min(prev[lb], limit + 1);
}

}  // namespace cli::words
