// A byte stream over a request held in memory, for the login listener's tests
// and fuzz target: it delivers the request in reads of 1, 4, 13, 40... bytes, so
// that no rule can depend on a request arriving in one piece, and records
// what is written back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "net/listener.h"

namespace support {

class ScriptedBytes : public net::ByteStream {
 public:
  explicit ScriptedBytes(std::string in) : in_(std::move(in)) {}
  size_t read(char* buf, size_t len) override {
    const size_t n = std::min({len, in_.size() - pos_, step_});
    std::memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    step_ = step_ * 3 + 1;
    return n;
  }
  bool write(std::string_view data) override {
    out += data;
    return true;
  }
  std::string out;

 private:
  std::string in_;
  size_t pos_ = 0;
  size_t step_ = 1;
};

}  // namespace support
