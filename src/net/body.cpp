/*
 * Receives reply bodies. BodyReceiver counts every piece against kMaxReplyBody and, as begin
 * decides for each reply, either appends it to a string in memory or passes it to the sink.
 * AnnouncedLength gathers Content-Length values, refusing any that differ.
 */
#include "net/body.h"

#include <algorithm>

#include "net/net.h"
#include "text/text.h"

namespace net {

namespace {
constexpr size_t kMaxReserve = size_t{16} << 20;
}  // namespace

void BodyReceiver::begin(long status) {
  // Only a 2xx reply goes to the sink; an error reply's body stays in memory even when a sink is
  // set.
  streaming_ = sink_ != nullptr && status >= 200 && status < 300;
  received_ = 0;
  body_.clear();
}

void BodyReceiver::expect(size_t announcedLength) {
  if (streaming_ || announcedLength == 0) return;
  try {
    body_.reserve(std::min(announcedLength, kMaxReserve));
  } catch (...) {
    // Without the room, the body still arrives; it just grows as it comes.
  }
}

BodyReceiver::Took BodyReceiver::take(std::string_view piece) {
  // Written as a subtraction so that received_ plus the piece cannot overflow; received_ never
  // passes kMaxReplyBody.
  if (piece.size() > kMaxReplyBody - received_) return Took::TooLarge;
  received_ += piece.size();
  if (streaming_) return sink_->write(piece) ? Took::Taken : Took::Refused;
  try {
    body_.append(piece);
  } catch (...) {
    return Took::TooLarge;
  }
  return Took::Taken;
}

bool AnnouncedLength::add(std::string_view value) {
  value = text::trimBlanks(value);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (!text_.empty()) return value == text_;
  text_ = std::string(value);
  length_ = 0;
  // Accumulation stops once past kMaxReplyBody, so a long run of digits cannot overflow length_.
  for (size_t i = 0; i < value.size() && length_ <= kMaxReplyBody; ++i) {
    length_ = length_ * 10 + static_cast<size_t>(value[i] - '0');
  }
  return true;
}

}  // namespace net
