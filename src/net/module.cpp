#include "net/net.h"
#include "platform/platform.h"

namespace net {

errs::Result<const Module*> loadModule() {
  static const Module* loaded = nullptr;
  if (loaded) return loaded;
  auto dir = platform::executableDir();
  if (!dir) return tl::unexpected(dir.error());
  const std::string name = platform::netModuleFileName();
  // Beside the executable in a build tree; ../lib/orv once installed.
  const std::string candidates[] = {platform::joinPath(*dir, name), platform::joinPath(*dir, "../lib/orv/" + name)};
  errs::Error last("network module " + name + " not found");
  for (const auto& path : candidates) {
    auto sym = platform::loadSymbol(path, kModuleSymbol);
    if (!sym) {
      last = sym.error();
      continue;
    }
    auto entry = reinterpret_cast<const Module* (*)()>(*sym);
    const Module* mod = entry();
    if (!mod || mod->abiVersion != kModuleAbiVersion) return errs::fail("network module " + path + " does not match this orv");
    loaded = mod;
    return loaded;
  }
  return tl::unexpected(last);
}

}  // namespace net
