// A reader for the plainest JSON texts: printable ASCII only, strings without
// escapes, integers of at most 18 digits as the only numbers, and nesting at
// most 64 deep. It reports the same events, in the same order, as the general
// parser's event interface (nlohmann's SAX member functions), and gives up on
// anything else, so that the caller can hand the text to the general parser.
// Replies are almost always plain, and this reads them several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace api::plainjson {

template <class Handler>
class Reader {
 public:
  Reader(std::string_view text, Handler& handler) : p_(text.data()), end_(text.data() + text.size()), h_(handler) {}

  // True when the whole text (one value with white space around it) was plain
  // and the handler took every event. False leaves the handler with the
  // events of a prefix: the caller starts again from its own state.
  bool read() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxDigits = 18;  // always within int64

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < kMaxDepth && container(depth + 1, true);
      case '[': return depth < kMaxDepth && container(depth + 1, false);
      case '"': {
        std::string s;
        return text(s) && h_.string(s);
      }
      case 't': return literal("true") && h_.boolean(true);
      case 'f': return literal("false") && h_.boolean(false);
      case 'n': return literal("null") && h_.null();
      default: return number();
    }
  }

  // An object or an array, from its opening bracket.
  bool container(int depth, bool isObject) {
    ++p_;
    if (!(isObject ? h_.start_object(static_cast<std::size_t>(-1)) : h_.start_array(static_cast<std::size_t>(-1)))) {
      return false;
    }
    const char close = isObject ? '}' : ']';
    skipSpace();
    if (!at(close)) {
      for (;;) {
        skipSpace();
        if (isObject && !memberName()) return false;
        if (!value(depth)) return false;
        skipSpace();
        if (!at(',')) break;
        ++p_;
      }
      if (!at(close)) return false;
    }
    ++p_;
    return isObject ? h_.end_object() : h_.end_array();
  }

  // "name" : (up to the member's value).
  bool memberName() {
    if (!at('"')) return false;
    std::string name;
    if (!text(name) || !h_.key(name)) return false;
    skipSpace();
    if (!at(':')) return false;
    ++p_;
    skipSpace();
    return true;
  }

  // A string from its opening quote: printable ASCII up to the closing quote.
  bool text(std::string& out) {
    const char* start = ++p_;
    for (; p_ != end_; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*), with no fraction or exponent after it.
  bool number() {
    const bool negative = at('-');
    if (negative) ++p_;
    const char* digits = p_;
    int64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (static_cast<size_t>(p_ - digits) == kMaxDigits) return false;
      v = v * 10 + (*p_ - '0');
      ++p_;
    }
    const size_t n = static_cast<size_t>(p_ - digits);
    if (n == 0 || (n > 1 && *digits == '0')) return false;
    if (at('.') || at('e') || at('E')) return false;
    return negative ? h_.number_integer(-v) : h_.number_unsigned(static_cast<uint64_t>(v));
  }

  const char* p_;
  const char* end_;
  Handler& h_;
};

// Reads text into handler; see Reader::read.
template <class Handler>
bool read(std::string_view text, Handler& handler) {
  return Reader<Handler>(text, handler).read();
}

}  // namespace api::plainjson
