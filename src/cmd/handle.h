// Translation of service failures into the short messages users see.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"

namespace cmd {

// 401 -> "not authenticated. Run orv login", 403 -> "permission denied",
// other statuses -> "API error: <message>", unreachable service (a failure
// carrying api::ConnectFailure, or wrapping one) -> "cannot connect to Orv
// API at <apiURL>"; anything else unchanged.
std::optional<errs::Error> Handle(const std::optional<errs::Error>& err, const std::string& apiURL);
errs::Error Handle(const errs::Error& err, const std::string& apiURL);

}  // namespace cmd
