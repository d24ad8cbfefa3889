// Client construction, the step that ties a command to the service client.
#include "cmd/context.h"

namespace cmd {

Step<api::Client> newClient(Context& ctx, const std::string& baseURL, const std::string& token, bool allowInsecure,
                            AddressSource source) {
  auto client = api::Client::New(baseURL, token, allowInsecure, ctx.transport);
  if (!client) return tl::unexpected(cli::Fatal{client.error().text()});
  if (source == AddressSource::ProjectFile) {
    if (auto refused = checkTokenOrigin(ctx, baseURL)) return tl::unexpected(std::move(*refused));
  }
  return std::move(*client);
}

}  // namespace cmd
