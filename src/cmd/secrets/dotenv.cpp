#include "cmd/secrets/dotenv.h"

#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace cmd::secrets {

namespace {

using u8 = unsigned char;

bool asciiSpace(u8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that starts s, or 0.
size_t leadingSpaceLen(std::string_view s) {
  u8 c = static_cast<u8>(s[0]);
  if (c < 0x80) return asciiSpace(c) ? 1 : 0;
  if (s.size() >= 2 && c == 0xC2) {
    u8 c1 = static_cast<u8>(s[1]);
    return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  u8 c1 = static_cast<u8>(s[1]), c2 = static_cast<u8>(s[2]);
  switch (c) {
    case 0xE1:  // U+1680
      return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (c1 == 0x80) return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
      return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;
    case 0xE3:  // U+3000
      return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Length of the white-space character that ends s, or 0. The lead bytes of
// the multi-byte forms are never continuation bytes, so a matching suffix is
// always a whole character.
size_t trailingSpaceLen(std::string_view s) {
  size_t n = s.size();
  u8 c = static_cast<u8>(s[n - 1]);
  if (c < 0x80) return asciiSpace(c) ? 1 : 0;
  if (n >= 2 && static_cast<u8>(s[n - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
  if (n >= 3) {
    std::string_view tail = s.substr(n - 3);
    if (leadingSpaceLen(tail) == 3) return 3;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t k = leadingSpaceLen(s);
    if (k == 0) break;
    s.remove_prefix(k);
  }
  while (!s.empty()) {
    size_t k = trailingSpaceLen(s);
    if (k == 0) break;
    s.remove_suffix(k);
  }
  return s;
}

size_t countSecretLines(std::string_view text) {
  size_t count = 0;
  for (;;) {
    size_t lf = text.find('\n');
    std::string_view piece = trimSpace(text.substr(0, lf));
    if (!piece.empty() && piece[0] != '#') ++count;
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return count;
}

// ---- DotenvParser ----------------------------------------------------------------

errs::Error DotenvParser::tooLong() const {
  return errs::Error("line " + std::to_string(lineNo_ + 1) + " is too long (over " +
                     std::to_string(kMaxDotenvLine) + " bytes)");
}

void DotenvParser::line(std::string_view text) {
  ++lineNo_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  text = trimSpace(text);
  if (text.empty() || text[0] == '#') return;
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = trimSpace(text.substr(0, eq));
  std::string_view value = trimSpace(text.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  secrets_.insert_or_assign(std::string(name), std::string(value));
}

errs::Status DotenvParser::feed(std::string_view chunk) {
  if (failed_) return errs::fail("read after failure");
  while (!chunk.empty()) {
    const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
    if (!hit) {
      if (pending_.size() + chunk.size() > kMaxDotenvLine) {
        failed_ = true;
        return errs::fail(tooLong());
      }
      pending_.append(chunk);
      return {};
    }
    size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data());
    if (pending_.size() + lf > kMaxDotenvLine) {
      failed_ = true;
      return errs::fail(tooLong());
    }
    if (pending_.empty()) {
      line(chunk.substr(0, lf));
    } else {
      pending_.append(chunk.substr(0, lf));
      line(pending_);
      pending_.clear();
    }
    chunk.remove_prefix(lf + 1);
  }
  return {};
}

errs::Status DotenvParser::finish() {
  if (failed_) return errs::fail("read after failure");
  // A last line without a line feed; a final line feed starts no further line.
  if (!pending_.empty()) {
    line(pending_);
    pending_.clear();
  }
  return {};
}

errs::Result<api::Secrets> parseDotenvText(std::string_view text) {
  DotenvParser p;
  if (auto st = p.feed(text); !st) return tl::unexpected(st.error());
  if (auto st = p.finish(); !st) return tl::unexpected(st.error());
  return std::move(p.secrets());
}

errs::Result<api::Secrets> parseDotenv(const std::string& path, const std::string& shownAs) {
  auto file = platform::InputFile::open(path, shownAs);
  if (!file) return tl::unexpected(file.error());
  DotenvParser p;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = file->read(buf.data(), buf.size());
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) break;
    if (auto st = p.feed(std::string_view(buf.data(), *n)); !st) return tl::unexpected(st.error());
  }
  if (auto st = p.finish(); !st) return tl::unexpected(st.error());
  return std::move(p.secrets());
}

}  // namespace cmd::secrets
