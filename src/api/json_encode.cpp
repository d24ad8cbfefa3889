#include "api/json_encode.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace api {

namespace {

// Bytes written as they are: printable ASCII other than the quote, the
// backslash and the three characters escaped for embedding in HTML.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendEscapedString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  size_t copyFrom = 0;  // start of the bytes not yet written, all of them plain
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (plainByte(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      n = text::sequenceLength(s.substr(i));
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      const bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                             (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
    }
    out.append(s.substr(copyFrom, i - copyFrom));
    if (c >= 0x80) {
      if (n == 0) {
        out += "\\ufffd";
        n = 1;
      } else {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      }
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other control characters, <, > and &
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
      }
    }
    i += n;
    copyFrom = i;
  }
  out.append(s.substr(copyFrom));
  out.push_back('"');
}

void appendUnitEscape(std::string& out, char32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 0xF]);
}

void encode(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      // nlohmann's object is a std::map<std::string, ...>: its order is the
      // byte order of the keys (std::char_traits<char> compares as unsigned).
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendEscapedString(out, key);
        out.push_back(':');
        encode(out, member);
      }
      out.push_back('}');
      break;
    }
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        encode(out, element);
      }
      out.push_back(']');
      break;
    }
    case T::string:
      appendEscapedString(out, v.get_ref<const std::string&>());
      break;
    case T::binary:  // not produced by this program; written as an array of bytes
      encode(out, nlohmann::json(v.get_binary()));
      break;
    default:  // null, booleans and numbers have no characters to escape
      out += v.dump();
  }
}

}  // namespace

std::string escapeForTerminal(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  size_t i = 0;
  while (i < json.size()) {
    const size_t start = i;
    const char32_t cp = text::next(json, i);
    if (text::isControl(cp) || text::isLayoutChanging(cp)) {
      appendUnitEscape(out, cp);
    } else {
      out.append(json.substr(start, i - start));
    }
  }
  return out;
}

std::string encodeJSON(const nlohmann::json& value) {
  std::string out;
  encode(out, value);
  return out;
}

std::string encodeImportBody(std::string_view env, std::span<const SecretRef> secrets) {
  std::vector<SecretRef> sorted(secrets.begin(), secrets.end());
  // Stable, so that of equal names the last one given is the last one here.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SecretRef& a, const SecretRef& b) { return a.name < b.name; });
  size_t size = 32 + env.size();
  for (const auto& s : sorted) size += s.name.size() + s.value.size() + 6;
  std::string out;
  out.reserve(size + size / 8);  // room for a few escapes
  out += "{\"env\":";
  appendEscapedString(out, env);
  out += ",\"secrets\":{";
  bool first = true;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1].name == sorted[i].name) continue;
    if (!first) out.push_back(',');
    first = false;
    appendEscapedString(out, sorted[i].name);
    out.push_back(':');
    appendEscapedString(out, sorted[i].value);
  }
  out += "}}";
  return out;
}

}  // namespace api
