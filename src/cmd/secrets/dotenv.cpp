#include "cmd/secrets/dotenv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/files.h"
#include "text/text.h"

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
  if (n >= 3 && leadingSpaceLen(s.substr(n - 3)) == 3) return 3;
  return 0;
}

std::string_view trimFront(std::string_view s) {
  while (!s.empty()) {
    size_t k = leadingSpaceLen(s);
    if (k == 0) break;
    s.remove_prefix(k);
  }
  return s;
}

std::string_view trimBack(std::string_view s) {
  while (!s.empty()) {
    size_t k = trailingSpaceLen(s);
    if (k == 0) break;
    s.remove_suffix(k);
  }
  return s;
}

}  // namespace

std::string_view trimSpace(std::string_view s) { return trimBack(trimFront(s)); }

size_t countSecretLines(std::string_view text) {
  size_t count = 0;
  for (;;) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A line that starts with a visible ASCII character needs no trimming to
    // be judged; only one that starts with white space or a multi-byte
    // character (which may be white space) does.
    const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (first > 0x20 && first < 0x7f) {
      if (first != '#') ++count;
    } else {
      std::string_view piece = trimSpace(line);
      if (!piece.empty() && piece[0] != '#') ++count;
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return count;
}

void SecretLineCounter::add(std::string_view piece) {
  const size_t first = piece.find('\n');
  if (first == std::string_view::npos) {
    partial_.append(piece);
    return;
  }
  partial_.append(piece.substr(0, first));
  count_ += countSecretLines(partial_);
  // The whole lines between the first and the last line feed, counted where
  // they lie; only the tail waits for the next piece.
  const size_t last = piece.rfind('\n');
  if (last > first) count_ += countSecretLines(piece.substr(first + 1, last - first - 1));
  partial_.assign(piece.substr(last + 1));
}

size_t SecretLineCounter::finish() {
  count_ += countSecretLines(partial_);
  partial_.clear();
  return count_;
}

// ---- reading pairs ---------------------------------------------------------------

api::Secrets Dotenv::toSecrets() const {
  api::Secrets out;
  for (const auto& p : pairs_) out.emplace(std::string(p.name), std::string(p.value));
  return out;
}

namespace {

using Pair = Dotenv::Pair;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

errs::Error lineFailure(size_t lineNo, const std::string& what) {
  return errs::Error("line " + std::to_string(lineNo) + " " + what);
}

errs::Error tooLong(size_t lineNo) {
  return lineFailure(lineNo, "is too long (over " + std::to_string(kMaxDotenvLine) + " bytes)");
}

// Text in another Unicode encoding, known by its byte-order mark (PowerShell
// 5 writes UTF-16 with one), is refused as a whole rather than read as bytes.
errs::Status checkEncodingMark(std::string_view text) {
  auto startsWith = [&](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
  const char* encoding = nullptr;
  if (startsWith(std::string_view("\xFF\xFE\0\0", 4))) {
    encoding = "UTF-32LE";
  } else if (startsWith(std::string_view("\0\0\xFE\xFF", 4))) {
    encoding = "UTF-32BE";
  } else if (startsWith("\xFF\xFE")) {
    encoding = "UTF-16LE";
  } else if (startsWith("\xFE\xFF")) {
    encoding = "UTF-16BE";
  }
  if (!encoding) return {};
  return errs::fail(std::string("the file is encoded as ") + encoding + "; save it as UTF-8");
}

bool validUtf8(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // Plain ASCII eight bytes at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    size_t n = text::sequenceLength(std::string_view(p, static_cast<size_t>(end - p)));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// One line: a name, "=", a value, each trimmed; one pair of matching quotes
// around the value is removed. Anything else is no pair.
bool readLine(std::string_view line, Pair& out) {
  line = trimSpace(line);  // takes a carriage return before the line feed too
  if (line.empty() || line[0] == '#') return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  // The line is trimmed already: the name's start and the value's end are too.
  std::string_view value = trimFront(line.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  out = Pair{trimBack(line.substr(0, eq)), value};
  return true;
}

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Follows the lengths of the lines of a text as it arrives, and fails at the
// first line that is too long, before the rest of the text is looked at.
class LineLengths {
 public:
  // text is all of the text so far, of which the part after the previous
  // call is new.
  errs::Status advance(std::string_view text) {
    for (;;) {
      const size_t lf = text.find('\n', scanned_);
      if (lf == std::string_view::npos) break;
      if (lf - lineStart_ > kMaxDotenvLine) return errs::fail(tooLong(lineNo_));
      ++lineNo_;
      lineStart_ = scanned_ = lf + 1;
    }
    scanned_ = text.size();
    if (scanned_ - lineStart_ > kMaxDotenvLine) return errs::fail(tooLong(lineNo_));
    return {};
  }

 private:
  size_t lineStart_ = 0;  // where the line being read began
  size_t scanned_ = 0;    // bytes already looked at for line feeds
  size_t lineNo_ = 1;
};

}  // namespace

// The pairs of a text whose encoding mark and line lengths were checked.
errs::Result<Dotenv> readPairs(std::vector<char> text) {
  std::string_view rest(text.data(), text.size());
  Dotenv out;
  std::unordered_map<std::string_view, size_t> placeOf;  // name -> index in pairs_
  // Lines are rarely shorter than this: room for all pairs without regrowing.
  out.pairs_.reserve(text.size() / 24);
  placeOf.reserve(text.size() / 24);
  size_t lineNo = 0;
  // Every line feed ends a line; text after the last one is a last line.
  while (!rest.empty()) {
    ++lineNo;
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    // Editors on Windows start a UTF-8 file with a byte-order mark: it counts
    // among the first line's bytes but is no part of its first name.
    if (lineNo == 1 && line.substr(0, kUtf8Mark.size()) == kUtf8Mark) line.remove_prefix(kUtf8Mark.size());
    if (!validUtf8(line)) return tl::unexpected(lineFailure(lineNo, "is not valid UTF-8"));
    Pair pair;
    if (!readLine(line, pair)) continue;
    if (holdsNul(pair.name) || holdsNul(pair.value)) {
      return tl::unexpected(lineFailure(lineNo, "holds a NUL byte"));
    }
    auto [at, added] = placeOf.try_emplace(pair.name, out.pairs_.size());
    if (added) {
      out.pairs_.push_back(pair);
    } else {
      out.pairs_[at->second].value = pair.value;  // a later line wins, at the first place
    }
  }
  out.text_ = std::move(text);  // the views point into its buffer, which does not move
  return out;
}

errs::Result<Dotenv> parseDotenvText(std::string_view text) {
  if (auto st = checkEncodingMark(text); !st) return tl::unexpected(st.error());
  if (auto st = LineLengths().advance(text); !st) return tl::unexpected(st.error());
  return readPairs(std::vector<char>(text.begin(), text.end()));
}

errs::Result<Dotenv> parseDotenv(const std::string& path, const std::string& shownAs) {
  constexpr size_t kChunk = 64 * 1024;
  auto file = platform::InputFile::open(path, shownAs);
  if (!file) return tl::unexpected(file.error());
  std::vector<char> text;
  // A regular file tells its size (a hint only, capped, since it may
  // change), and one chunk more leaves room for the read that finds its end.
  text.reserve(std::min(file->sizeHint(), size_t{64} << 20) + kChunk);
  LineLengths lines;
  for (;;) {
    const size_t had = text.size();
    text.resize(had + kChunk);
    auto n = file->read(text.data() + had, kChunk);
    if (!n) return tl::unexpected(n.error());
    text.resize(had + *n);
    if (*n == 0) break;
    const std::string_view sofar(text.data(), text.size());
    if (had < 4) {
      if (auto st = checkEncodingMark(sofar); !st) return tl::unexpected(st.error());
    }
    // A line that is too long ends the reading there, however much more the
    // file would give.
    if (auto st = lines.advance(sofar); !st) return tl::unexpected(st.error());
  }
  return readPairs(std::move(text));
}

}  // namespace cmd::secrets
