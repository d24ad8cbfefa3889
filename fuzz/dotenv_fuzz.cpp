// Fuzz target for the .env reader: any input must be read without crashing or
// reading outside the text, and with the same outcome, pairs or failure, as
// the plain statement of the rules in tests/cmd/secrets/dotenv_model.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/secrets/dotenv.h"
#include "cmd/secrets/dotenv_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Counted whole, and in pieces cut where the input's first byte says.
  const size_t count = cmd::secrets::countSecretLines(text);
  cmd::secrets::SecretLineCounter pieces;
  const size_t step = size > 0 ? size_t{data[0]} % 16 + 1 : 1;
  for (size_t at = 0; at < size; at += step) pieces.add(text.substr(at, step));
  if (pieces.finish() != count) std::abort();
  auto got = cmd::secrets::parseDotenvText(text);
  const auto want = dotenv_model::read(std::string(text));
  if (!got) {
    if (got.error().text() != want.failure) std::abort();
    return 0;
  }
  if (!want.failure.empty()) std::abort();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : got->pairs) pairs.emplace_back(p.name, p.value);
  if (pairs != want.pairs || got->linesWithoutEquals != want.linesWithoutEquals) std::abort();
  return 0;
}
