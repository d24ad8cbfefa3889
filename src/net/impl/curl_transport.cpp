#include "net/impl/impl.h"

namespace net::impl {

std::unique_ptr<Transport> newCurlTransport() { return nullptr; }

}  // namespace net::impl
