// JSON helpers of the service client: the request-body encoder and the UTF-8
// rules it shares with the reply reader. Internal to src/api.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/client.h"

namespace api {

// Length of the valid UTF-8 sequence at the start of s (1 to 4), or 0 when
// the first byte does not begin one (overlong forms, surrogates and code
// points above U+10FFFF are invalid).
size_t utf8SequenceLength(std::string_view s);

// Compact JSON: no white space, object keys in ascending byte order, <, > and &
// and U+2028/U+2029 written as \u escapes, control characters escaped, and
// every byte that is not part of valid UTF-8 written as \ufffd.
std::string encodeJSON(const nlohmann::json& value);

// The body of an import, written as encodeJSON would write the document
// {"env": env, "secrets": {name: value, ...}} but straight from the pairs: the
// names in ascending byte order, and of equal names the last one given.
std::string encodeImportBody(std::string_view env, std::span<const SecretRef> secrets);

}  // namespace api
