// JSON helpers of the service client: the request-body encoder. Internal to
// src/api.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/client.h"

namespace api {

// Compact JSON: no white space, object keys in ascending byte order, <, > and &
// and U+2028/U+2029 written as \u escapes, control characters escaped, and
// every byte that is not part of valid UTF-8 written as \ufffd.
std::string encodeJSON(const nlohmann::json& value);

// The body of an import, written as encodeJSON would write the document
// {"env": env, "secrets": {name: value, ...}} but straight from the pairs: the
// names in ascending byte order, and of equal names the last one given.
std::string encodeImportBody(std::string_view env, std::span<const SecretRef> secrets);

}  // namespace api
