// Fuzz target for the .env reader: any input must parse without crashing or
// reading outside the text, each name must come once, and no name may keep
// white space at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "cmd/secrets/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = cmd::secrets::parseDotenvText(text);
  (void)cmd::secrets::countSecretLines(text);
  if (!got) return 0;
  std::unordered_set<std::string_view> names;
  for (const auto& p : got->pairs()) {
    if (!names.insert(p.name).second) std::abort();
    if (cmd::secrets::trimSpace(p.name) != p.name) std::abort();
    if (p.name.find('\n') != std::string_view::npos || p.value.find('\n') != std::string_view::npos) std::abort();
  }
  if (got->toSecrets().size() != got->size()) std::abort();
  return 0;
}
