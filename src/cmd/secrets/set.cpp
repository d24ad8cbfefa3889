#include "cli/command.h"
#include "cmd/commands.h"
#include "text/text.h"

namespace cmd::secrets {

namespace {

cli::Outcome runSet(Context& ctx, cli::Call& call) {
  bool allowInsecure = call.boolFlag("allow-insecure");
  std::string envOverride = call.stringFlag("env");

  // KEY=value, split at the first "="; neither side is trimmed.
  const std::string& arg = call.args().at(0);
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return errs::Error("argument must be in KEY=value format");
  std::string key = arg.substr(0, eq);
  std::string value = arg.substr(eq + 1);

  auto cfg = lookupProject(ctx);
  if (!cfg) return cfg.error();
  auto client = projectClient(ctx, *cfg, allowInsecure);
  if (!client) return client.error();
  std::string env = chooseEnv(envOverride, *cfg);

  if (auto st = client->SetSecret(cfg->Project, env, key, value); !st) {
    return serviceFailure(st.error(), cfg->APIURL);
  }
  ctx.io.out << "Set " << text::printable(key) << " in " << text::printable(env) << ".\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newSetCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("set KEY=value", "Set a single secret", "",
                                          [&ctx](cli::Call& call) { return runSet(ctx, call); });
  c->setExactArgs(1);
  return c;
}

}  // namespace cmd::secrets
