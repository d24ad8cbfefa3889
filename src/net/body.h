// A reply body as it arrives. It is held in memory, or, when the request names
// a sink and the reply is a success, passed on piece by piece (a download
// written to its file as it comes). Every transport receives through one, so
// the size limit and the choice between the two are made in one place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net {

class BodySink;

class BodyReceiver {
 public:
  explicit BodyReceiver(BodySink* sink) : sink_(sink) {}

  // A new reply begins (a redirect's target, or the reply after a 1xx): what
  // arrived before it is dropped.
  void begin(long status);
  // The reply announced this many bytes: room is made for a body held in
  // memory. Only a hint, and one that cannot make it reserve much.
  void expect(size_t announcedLength);

  enum class Took {
    Taken,
    TooLarge,  // the body passed kMaxReplyBody
    Refused,   // the sink would not take the piece
  };
  Took take(std::string_view piece);

  // Whether the current reply's body goes to the sink.
  bool streaming() const { return streaming_; }
  // The body held in memory (empty when it went to the sink).
  std::string takeBody() { return std::move(body_); }

 private:
  BodySink* sink_;
  bool streaming_ = false;
  size_t received_ = 0;
  std::string body_;
};

// The Content-Length headers of one reply, taken one by one: each must be one
// number and nothing else, and all the same number. "4, 8" names two
// lengths, as two headers that disagree do, and which one ends the body is
// anybody's guess.
class AnnouncedLength {
 public:
  // value is a header's value as it arrived; false when it makes the length unclear.
  bool add(std::string_view value);
  bool announced() const { return !text_.empty(); }
  // The length, held to just over kMaxReplyBody.
  size_t length() const { return length_; }

 private:
  std::string text_;
  size_t length_ = 0;
};

}  // namespace net
