// Translation of service failures into the short messages users see.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"

namespace errs {

// 401 -> "not authenticated. Run orv login", 403 -> "permission denied",
// other statuses -> "API error: <message>", unreachable service ->
// "cannot connect to Orv API at <apiURL>"; anything else unchanged.
std::optional<Error> Handle(const std::optional<Error>& err, const std::string& apiURL);
Error Handle(const Error& err, const std::string& apiURL);

}  // namespace errs
