#include "net/body.h"

#include <algorithm>

#include "net/net.h"

namespace net {

namespace {
constexpr size_t kMaxReserve = size_t{16} << 20;
}  // namespace

void BodyReceiver::begin(long status) {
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

}  // namespace net
