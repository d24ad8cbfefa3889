// Feeds arbitrary bytes to the project-file decoder. Whatever it is given, it
// must return a record or a failure; a decoded record must survive a write and
// a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/orvfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto got = config::decode(doc);
  if (!got) return 0;
  auto again = config::decode(config::encode(*got));
  if (!again || again->Project != got->Project || again->DefaultEnv != got->DefaultEnv ||
      again->APIURL != got->APIURL) {
    std::abort();
  }
  return 0;
}
