/*
 * Hands callers, through a C-linkage function, one static record holding the ABI version and the
 * loopback listener factory.
 */
#include "net/impl/impl.h"

extern "C" const net::LoopbackModule* orv_net_loopback_module() {
  static const net::LoopbackModule module{net::kModuleAbiVersion, &net::impl::listenLoopback};
  return &module;
}
