#include "cmd/handle.h"

#include "api/service.h"

namespace cmd {

errs::Error Handle(const errs::Error& err, const std::string& apiURL) {
  // Only a reply record carried by the failure itself counts, never one on a cause.
  if (const auto* apiErr = err.as<api::APIError>()) {
    if (apiErr->StatusCode == 401) return errs::Error("not authenticated. Run orv login");
    if (apiErr->StatusCode == 403) return errs::Error("permission denied");
    return errs::Error("API error: " + apiErr->Message);
  }
  for (const errs::Error* e = &err; e; e = e->cause()) {
    if (e->as<api::ConnectFailure>()) return errs::Error("cannot connect to Orv API at " + apiURL);
  }
  return err;
}

std::optional<errs::Error> Handle(const std::optional<errs::Error>& err, const std::string& apiURL) {
  if (!err) return std::nullopt;
  return Handle(*err, apiURL);
}

}  // namespace cmd
