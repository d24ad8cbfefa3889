// The network module's own pieces, also linked straight into the tests.
#pragma once

#include "net/net.h"

namespace net::impl {

std::unique_ptr<Transport> newCurlTransport();
errs::Result<std::unique_ptr<LoopbackServer>> listenLoopback(const std::string& path, Handler handler,
                                                             size_t maxBody);

}  // namespace net::impl
