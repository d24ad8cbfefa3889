#include "cmd/secrets/dotenv.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/fs.h"

namespace cmd::secrets {

namespace {

using u8 = unsigned char;

bool asciiSpace(u8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that starts s, or 0.
[[gnu::noinline]] size_t leadingSpaceLen(std::string_view s) {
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
[[gnu::noinline]] size_t trailingSpaceLen(std::string_view s) {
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

// trimSpace in two halves, kept where the compiler can inline them into the
// line reader. Plain ASCII ends are by far the most common: those are decided
// inline.
inline std::string_view trimFront(std::string_view s) {
  while (!s.empty()) {
    u8 c = static_cast<u8>(s.front());
    size_t k = c < 0x80 ? (asciiSpace(c) ? 1 : 0) : leadingSpaceLen(s);
    if (k == 0) break;
    s.remove_prefix(k);
  }
  return s;
}

inline std::string_view trimBack(std::string_view s) {
  while (!s.empty()) {
    u8 c = static_cast<u8>(s.back());
    size_t k = c < 0x80 ? (asciiSpace(c) ? 1 : 0) : trailingSpaceLen(s);
    if (k == 0) break;
    s.remove_suffix(k);
  }
  return s;
}

inline std::string_view trim(std::string_view s) { return trimBack(trimFront(s)); }

}  // namespace

std::string_view trimSpace(std::string_view s) { return trim(s); }

size_t countSecretLines(std::string_view text) {
  size_t count = 0;
  for (;;) {
    size_t lf = text.find('\n');
    std::string_view piece = trim(text.substr(0, lf));
    if (!piece.empty() && piece[0] != '#') ++count;
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return count;
}

// ---- reading pairs ---------------------------------------------------------------

api::Secrets Dotenv::toSecrets() const {
  api::Secrets out;
  for (const auto& p : pairs()) out.emplace(std::string(p.name), std::string(p.value));
  return out;
}

namespace {

using Pair = Dotenv::Pair;

errs::Error tooLong(size_t lineNo) {
  return errs::Error("line " + std::to_string(lineNo) + " is too long (over " + std::to_string(kMaxDotenvLine) +
                     " bytes)");
}

// A quick 64-bit hash of a name, eight bytes at a time. Names come from the
// user's own file, so it need not resist chosen collisions.
inline uint64_t hashName(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(static_cast<u8>(p[i])) << (8 * i);
  // A full final mix, so that every byte reaches the low bits the table uses.
  h ^= w;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Growable storage for trivially copyable records, in page buffers.
template <typename T>
class Records {
 public:
  errs::Status push(const T& v) {
    if (count_ == capacity_) {
      if (auto st = reserve(capacity_ < 64 ? 64 : capacity_ * 2); !st) return st;
    }
    new (buf_.data() + count_ * sizeof(T)) T(v);
    ++count_;
    return {};
  }
  errs::Status reserve(size_t capacity) {
    if (capacity <= capacity_) return {};
    auto bigger = platform::PageBuffer::allocate(capacity * sizeof(T));
    if (!bigger) return tl::unexpected(bigger.error());
    if (count_ > 0) std::memcpy(bigger->data(), buf_.data(), count_ * sizeof(T));
    buf_ = std::move(*bigger);
    capacity_ = buf_.size() / sizeof(T);
    return {};
  }
  T& operator[](size_t i) { return reinterpret_cast<T*>(buf_.data())[i]; }
  size_t size() const { return count_; }
  void shrinkTo(size_t n) { count_ = n; }
  platform::PageBuffer release() { return std::move(buf_); }

 private:
  platform::PageBuffer buf_;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// Keeps the first place of each name with the value of its last line, in
// place. An open-addressing index over positions finds earlier lines by name;
// each name's hash sits beside its position, so probing rarely goes back to
// the text, and the slot of a line a few ahead is fetched early, so that the
// index's cache misses overlap instead of adding up.
errs::Status keepLastValues(Records<Pair>& pairs) {
  struct Slot {
    uint32_t pos;  // position in the pair list plus one; 0 for a free slot
    uint32_t hash;
  };
  const size_t n = pairs.size();
  size_t slots = 64;
  while (slots * 3 < n * 4) slots *= 2;
  auto mem = platform::PageBuffer::allocate(slots * sizeof(Slot));  // zeroed: all free
  if (!mem) return tl::unexpected(mem.error());
  Slot* index = reinterpret_cast<Slot*>(mem->data());
  const size_t mask = slots - 1;

  constexpr size_t kAhead = 8;  // a power of two
  uint32_t ahead[kAhead];       // the hashes of the next lines, by position modulo kAhead
  for (size_t j = 0; j < kAhead && j < n; ++j) ahead[j] = static_cast<uint32_t>(hashName(pairs[j].name));

  size_t kept = 0;
  for (size_t j = 0; j < n; ++j) {
    const uint32_t hash = ahead[j % kAhead];
    if (j + kAhead < n) {
      const uint32_t later = static_cast<uint32_t>(hashName(pairs[j + kAhead].name));
      ahead[j % kAhead] = later;
      __builtin_prefetch(&index[later & mask]);
    }
    size_t i = hash & mask;
    for (; index[i].pos != 0; i = (i + 1) & mask) {
      if (index[i].hash == hash && pairs[index[i].pos - 1].name == pairs[j].name) break;
    }
    if (index[i].pos != 0) {
      pairs[index[i].pos - 1].value = pairs[j].value;  // a later line wins
      continue;
    }
    if (kept != j) pairs[kept] = pairs[j];
    ++kept;
    index[i] = Slot{static_cast<uint32_t>(kept), hash};
  }
  pairs.shrinkTo(kept);
  return {};
}

// One line: a name, "=", a value, each trimmed; one pair of matching quotes
// around the value is removed. Anything else is no pair.
inline bool readLine(std::string_view text, Pair& out) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  text = trim(text);
  if (text.empty() || text[0] == '#') return false;
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  // The line is trimmed already: the name's start and the value's end are too.
  std::string_view value = trimFront(text.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  out = Pair{trimBack(text.substr(0, eq)), value};
  return true;
}

}  // namespace

errs::Result<Dotenv> parseOwned(platform::PageBuffer text, size_t size) {
  if (size > UINT32_MAX) return errs::fail("the file is too large");
  Records<Pair> pairs;
  // A typical line holds a few dozen bytes; the guess only saves regrowing.
  if (auto st = pairs.reserve(size / 32); !st) return tl::unexpected(st.error());
  const char* p = text.data();
  const char* const end = p + size;
  size_t lineNo = 0;
  // Every line feed ends a line; text after the last one is a last line.
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = lf ? lf : end;
    ++lineNo;
    if (static_cast<size_t>(lineEnd - p) > kMaxDotenvLine) return tl::unexpected(tooLong(lineNo));
    Pair pair;
    if (readLine(std::string_view(p, static_cast<size_t>(lineEnd - p)), pair)) {
      if (auto st = pairs.push(pair); !st) return tl::unexpected(st.error());
    }
    p = lf ? lf + 1 : end;
  }
  if (auto st = keepLastValues(pairs); !st) return tl::unexpected(st.error());
  Dotenv out;
  out.count_ = pairs.size();
  out.pairs_ = pairs.release();
  out.text_ = std::move(text);
  return out;
}

errs::Result<Dotenv> parseDotenvText(std::string_view text) {
  auto copy = platform::PageBuffer::allocate(text.size());
  if (!copy) return tl::unexpected(copy.error());
  if (!text.empty()) std::memcpy(copy->data(), text.data(), text.size());
  return parseOwned(std::move(*copy), text.size());
}

errs::Result<Dotenv> parseDotenv(const std::string& path, const std::string& shownAs) {
  auto file = platform::InputFile::open(path, shownAs);
  if (!file) return tl::unexpected(file.error());
  // Read the whole file: sized by what it holds now, grown if it grows.
  auto buf = platform::PageBuffer::allocate(file->sizeHint() + 4096);
  if (!buf) return tl::unexpected(buf.error());
  size_t size = 0;
  for (;;) {
    if (size == buf->size()) {
      auto bigger = platform::PageBuffer::allocate(buf->size() * 2);
      if (!bigger) return tl::unexpected(bigger.error());
      std::memcpy(bigger->data(), buf->data(), size);
      *buf = std::move(*bigger);
    }
    auto n = file->read(buf->data() + size, buf->size() - size);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) break;
    size += *n;
  }
  return parseOwned(std::move(*buf), size);
}

}  // namespace cmd::secrets
