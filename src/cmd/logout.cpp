#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/handle.h"
#include "text/text.h"

namespace cmd {

namespace {

cli::Outcome runLogout(Context& ctx, cli::Call& call) {
  const std::string apiURL = sessionAddress(ctx, call);
  const bool allowInsecure = call.boolFlag("allow-insecure");

  auth::TokenStore& store = *ctx.tokens;
  auto credential = store.Load();
  if (!credential) {
    // Nobody is logged in (or the token cannot be read): nothing to revoke.
    (void)store.Clear();
    ctx.io.out << "Logged out.\n";
    return cli::Success{};
  }

  // The address is the user's own or the token's (never a project file's), so
  // the token's recorded origin does not apply.
  auto client = newService(ctx, apiURL, *credential, allowInsecure, AddressSource::UserFlag);
  if (!client) return client.error();

  // Revocation is best effort: the local token goes either way.
  if (auto st = (*client)->RevokeCurrentSession(); !st) {
    ctx.io.err << "Warning: could not revoke session on server: "
               << text::printable(cmd::Handle(st.error(), apiURL).text()) << "\n";
    ctx.io.err.flush();
  }

  if (auto st = store.Clear(); !st) return errs::Error::wrap("failed to clear local token: ", st.error());

  ctx.io.out << "Logged out.\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newLogoutCmd(Context& ctx) {
  return std::make_unique<cli::Command>("logout", "Revoke the current session and remove local credentials", "",
                                        [&ctx](cli::Call& call) { return runLogout(ctx, call); });
}

}  // namespace cmd
