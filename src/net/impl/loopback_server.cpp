#include "net/impl/impl.h"

namespace net::impl {

errs::Result<std::unique_ptr<LoopbackServer>> listenLoopback(const std::string&, Handler, size_t) {
  return errs::fail("not implemented yet");
}

}  // namespace net::impl
