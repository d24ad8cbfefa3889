/*
 * Exports one static module table: ABI version, curl transport factory, loopback listener.
 */
#include "net/impl/impl.h"

extern "C" const net::Module* orv_net_module() {
  static const net::Module module{net::kModuleAbiVersion, &net::impl::newCurlTransport,
                                  &net::impl::listenLoopback};
  return &module;
}
