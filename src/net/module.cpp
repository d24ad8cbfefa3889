#include "net/net.h"
#include "platform/platform.h"

namespace net {

namespace {

// Finds `base` beside the executable in a build tree, or in ../lib/orv once
// installed, and returns what its entry point gives. Each module type is
// loaded once per process.
template <typename M>
errs::Result<const M*> load(const char* base, const char* entryName) {
  static const M* loaded = nullptr;
  if (loaded) return loaded;
  auto dir = platform::executableDir();
  if (!dir) return tl::unexpected(dir.error());
  const std::string name = platform::moduleFileName(base);
  const std::string candidates[] = {platform::joinPath(*dir, name), platform::joinPath(*dir, "../lib/orv/" + name)};
  errs::Error last("network module " + name + " not found");
  for (const auto& path : candidates) {
    auto sym = platform::loadSymbol(path, entryName);
    if (!sym) {
      last = sym.error();
      continue;
    }
    auto entry = reinterpret_cast<const M* (*)()>(*sym);
    const M* mod = entry();
    if (!mod || mod->abiVersion != kModuleAbiVersion) return errs::fail("network module " + path + " does not match this orv");
    loaded = mod;
    return loaded;
  }
  return tl::unexpected(last);
}

}  // namespace

errs::Result<const ClientModule*> loadClientModule() { return load<ClientModule>("orv-net", "orv_net_client_module"); }

errs::Result<const LoopbackModule*> loadLoopbackModule() {
  return load<LoopbackModule>("orv-login", "orv_net_loopback_module");
}

}  // namespace net
