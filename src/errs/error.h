// Error values: a message with an optional cause and an optional typed payload.
// Header-only: every layer, down to text and platform, returns these.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace errs {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "prefix" + cause's text, keeping the cause. The prefix carries its own
  // separator, as in wrap("failed to parse .env: ", cause).
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.text());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  // An error that carries a typed record (for example the service's APIError).
  // Only the error itself carries it: an error that wraps it does not.
  template <class T>
  static Error withPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.payload_ = std::move(payload);
    return e;
  }

  const std::string& text() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  template <class T>
  const T* as() const {
    return std::any_cast<T>(&payload_);
  }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
  std::any payload_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

}  // namespace errs
