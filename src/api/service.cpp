/*
 * Builds the two failures a Service reports, each an errs::Error carrying its record as payload.
 */
#include "api/service.h"

#include <utility>

namespace api {

std::string APIError::Error() const {
  return "API error " + std::to_string(StatusCode) + " (" + Code + "): " + Message;
}

errs::Error refusal(APIError rec) {
  // The text is taken first, in its own statement, because rec is moved into the payload next.
  std::string text = rec.Error();
  return errs::Error::withPayload(std::move(text), std::move(rec));
}

errs::Error cannotConnect(const std::string& baseURL, std::string cause, std::string brief) {
  return errs::Error::withPayload("cannot connect to Orv API at " + baseURL,
                                  ConnectFailure{std::move(cause), std::move(brief)});
}

}  // namespace api
