#include "errs/errs.h"

#include "api/client.h"

namespace errs {

namespace {
constexpr std::string_view kCannotConnect = "cannot connect to Orv API";
}

Error Handle(const Error& err, const std::string& apiURL) {
  // Only a reply record carried by the failure itself counts, never one on a cause.
  if (const auto* apiErr = err.as<api::APIError>()) {
    if (apiErr->StatusCode == 401) return Error("not authenticated. Run orv login");
    if (apiErr->StatusCode == 403) return Error("permission denied");
    return Error("API error: " + apiErr->Message);
  }
  if (err.text().find(kCannotConnect) != std::string::npos) {
    return Error(std::string(kCannotConnect) + " at " + apiURL);
  }
  return err;
}

std::optional<Error> Handle(const std::optional<Error>& err, const std::string& apiURL) {
  if (!err) return std::nullopt;
  return Handle(*err, apiURL);
}

}  // namespace errs
