#include "cache/store.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/handle.h"
#include "text/text.h"

namespace cmd {

namespace {

cli::Outcome runLogout(Context& ctx, cli::Call& call) {
  // ORV_TOKEN is not the stored login and is not this command's to revoke;
  // the stored login is left as it is.
  if (!ctx.env.get("ORV_TOKEN").empty()) {
    return cli::Fatal{"ORV_TOKEN is set, and orv uses it in place of the stored login, which logout leaves alone; "
                      "unset ORV_TOKEN to log out"};
  }
  const bool allowInsecure = call.boolFlag("allow-insecure");

  // Cached copies of secrets (ORV_FALLBACK) go first, whatever happens next.
  if (auto cached = cache::Store::forUser(ctx.env)) {
    if (auto st = cached->removeAll(); !st) {
      ctx.io.err << "Warning: could not remove cached secrets: " << text::printable(st.error().text()) << "\n";
      ctx.io.err.flush();
    }
  }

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
  auto address = sessionAddress(ctx, call, Session::Logout);
  if (!address) return address.error();
  const std::string apiURL = *address;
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
