#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "auth/token.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/login_callback.h"
#include "net/address.h"
#include "text/text.h"

namespace cmd {

namespace {

// Hands the first result of the callback to the waiting command. Whatever
// arrives after it is dropped: the command takes exactly one.
class Handoff {
 public:
  using Result = std::variant<std::string, errs::Error>;

  void put(Result r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (first_) return;
      first_ = std::move(r);
    }
    cv_.notify_all();
  }

  Result wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return first_.has_value(); });
    return *first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result> first_;
};

// A login is stored, but ORV_TOKEN is what orv uses while it is set.
void noteEnvironmentToken(Context& ctx) {
  if (ctx.env.get("ORV_TOKEN").empty()) return;
  ctx.io.out.flush();
  ctx.io.err << "Note: ORV_TOKEN is set and takes precedence over this login until it is unset.\n";
  ctx.io.err.flush();
}

// One token from standard input, white space around it trimmed, stored with
// its origin as the browser login stores it.
cli::Outcome loginWithToken(Context& ctx, const std::string& apiURL) {
  auto input = readInput(ctx, kMaxInput);
  if (!input) return errs::Error::wrap("failed to read the token: ", input.error());
  const std::string token(text::trimSpace(*input));
  if (token.empty()) return errs::Error("no token on standard input");
  for (char c : token) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return errs::Error("the token holds a line feed, NUL, escape or another control character; nothing was stored");
    }
  }
  if (auto st = ctx.tokens->Save(token, auth::issuerOf(apiURL)); !st) {
    return errs::Error::wrap("failed to save token: ", st.error());
  }
  ctx.io.out << "Logged in successfully.\n";
  noteEnvironmentToken(ctx);
  return cli::Success{};
}

cli::Outcome runLogin(Context& ctx, cli::Call& call) {
  // The flag, else ORV_API_URL, else the default.
  const std::string apiURL = call.changed("api-url") ? call.stringFlag("api-url")
                             : !ctx.env.get("ORV_API_URL").empty() ? ctx.env.get("ORV_API_URL")
                                                                    : call.stringFlag("api-url");
  // An address no request could go to is refused before the wait, which
  // would otherwise never end. A login sends nothing to the service itself,
  // so plain http needs no --allow-insecure here; later commands ask for it.
  if (auto st = net::checkBaseAddress(apiURL, true); !st) return st.error();
  if (call.boolFlag("with-token")) return loginWithToken(ctx, apiURL);

  auto handoff = std::make_shared<Handoff>();
  net::Handler handler = [handoff, apiURL](const net::ServerRequest& req) {
    CallbackOutcome outcome = handleCallback(req, apiURL);
    // A request from anywhere but the login is refused and changes nothing.
    if (!outcome.token && !outcome.failure) return outcome.reply;
    Handoff::Result result = outcome.token ? Handoff::Result(std::move(*outcome.token))
                                           : Handoff::Result(std::move(*outcome.failure));
    // The answer is written first; then the command may close the server.
    outcome.reply.afterSent = [handoff, result = std::move(result)]() mutable { handoff->put(std::move(result)); };
    return outcome.reply;
  };

  auto srv = ctx.listenLoopback("/callback", std::move(handler), kMaxCallbackBody);
  if (!srv) return errs::Error::wrap("cannot start local callback server: ", srv.error());
  auto& server = **srv;

  const std::string callbackURL = "http://127.0.0.1:" + std::to_string(server.port()) + "/callback";
  const std::string loginURL = apiURL + "/api/v1/auth/cli-callback?redirect=" + callbackURL;

  // The address is on the screen before the browser starts, so it can be
  // opened by hand where no browser opens.
  ctx.io.out << "Opening browser to log in...\nIf it does not open, visit:\n  " << loginURL << "\n";
  ctx.io.out.flush();
  if (auto opened = ctx.openBrowser(loginURL); !opened) {
    // The login still waits: the address may be opened by hand, on this
    // machine or another that reaches this port.
    ctx.io.err << "Could not open a browser (" << opened.error().text()
               << "). Open the address above by hand, or log in without a browser: "
                  "orv login --with-token < token.txt\n";
    ctx.io.err.flush();
  }

  Handoff::Result result = handoff->wait();
  server.close();

  if (auto* failure = std::get_if<errs::Error>(&result)) return *failure;
  const std::string& token = std::get<std::string>(result);

  // The token is bound to the origin it was issued for, and the address is
  // kept for init and logout.
  if (auto st = ctx.tokens->Save(token, auth::issuerOf(apiURL)); !st) {
    return errs::Error::wrap("failed to save token: ", st.error());
  }

  ctx.io.out << "Logged in successfully.\n";
  noteEnvironmentToken(ctx);
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("login", "Authenticate with the Orv API", "",
                                          [&ctx](cli::Call& call) { return runLogin(ctx, call); });
  c->addLocalFlag({"with-token", cli::FlagType::Bool, "false",
                   "Read a token from standard input instead of logging in through the browser"});
  return c;
}

}  // namespace cmd
