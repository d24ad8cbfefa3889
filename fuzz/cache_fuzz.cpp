// Feeds arbitrary bytes to the cached-copy reader. Whatever it is given, it
// must open a copy or refuse it; what opens must seal and open again
// unchanged. Inputs that begin with a real copy's header reach the cipher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache/copy_file.h"

namespace {
const cache::Scope kScope{"https://api.orv.dev:443", "prj_fuzz", "development"};
const std::string kToken = "fuzz-token";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  (void)cache::sealedWith(kToken, file);
  auto copy = cache::openCopy(kScope, kToken, file);
  if (!copy) return 0;
  auto again = cache::sealCopy(kScope, kToken, *copy);
  if (!again) std::abort();
  auto reopened = cache::openCopy(kScope, kToken, *again);
  if (!reopened || reopened->secrets != copy->secrets || reopened->fetchedAt != copy->fetchedAt) std::abort();
  return 0;
}
