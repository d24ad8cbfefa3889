/*
 * Hands callers, through a C-linkage function, one static record holding the ABI version and the
 * libcurl transport factory.
 */
#include "net/impl/impl.h"

extern "C" const net::ClientModule* orv_net_client_module() {
  static const net::ClientModule module{net::kModuleAbiVersion, &net::impl::newCurlTransport};
  return &module;
}
