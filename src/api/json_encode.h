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

// JSON text (valid UTF-8, C0 controls already escaped) with DEL, the C1
// controls and the characters that change the layout of the text around them
// (bidirectional controls, line and paragraph separators) written as \uXXXX:
// the same values, but nothing in it can drive or rearrange a terminal. Such
// characters occur only inside strings, where the escape means the same.
std::string escapeForTerminal(std::string_view json);

}  // namespace api
