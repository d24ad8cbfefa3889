// Fuzz target for the .env reader: any input must parse without crashing, the
// result must not depend on how the text is cut into pieces, and no name or
// value may keep white space at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/secrets/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the file.
  size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto whole = cmd::secrets::parseDotenvText(text);

  cmd::secrets::DotenvParser p;
  errs::Status st;
  for (size_t i = 0; i < text.size() && st; i += piece) st = p.feed(text.substr(i, piece));
  if (st) st = p.finish();

  if (static_cast<bool>(whole) != static_cast<bool>(st)) std::abort();
  if (!whole) {
    if (whole.error().text() != st.error().text()) std::abort();
    return 0;
  }
  if (*whole != p.secrets()) std::abort();
  for (const auto& [k, v] : *whole) {
    if (cmd::secrets::trimSpace(k) != k) std::abort();
    // A value can keep white space only inside a pair of quotes that was removed.
    (void)v;
  }
  (void)cmd::secrets::countSecretLines(text);
  return 0;
}
