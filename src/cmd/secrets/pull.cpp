#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/secrets/dotenv.h"
#include "platform/files.h"

namespace cmd::secrets {

namespace {

constexpr int kTempAttempts = 10000;

// Replaces dir/.env with text through a temporary file in the same directory:
// .env is either left as it was or holds the complete new text. Every failure
// removes the temporary file.
errs::Status writeDotenvAtomically(const std::string& dir, std::string_view text) {
  auto tmp = platform::TempFile::create(dir, ".env.tmp", kTempAttempts);
  if (!tmp) return errs::fail(errs::Error::wrap("failed to create temp file: ", tmp.error()));
  if (auto st = tmp->write(text); !st) return errs::fail(errs::Error::wrap("failed to write temp file: ", st.error()));
  // On stable storage before the rename, so that a crash right after it
  // cannot leave an empty or partial .env in place of the old one.
  if (auto st = tmp->sync(); !st) return errs::fail(errs::Error::wrap("failed to write temp file: ", st.error()));
  if (auto st = tmp->close(); !st) return st;
  if (auto st = tmp->commitAs(".env"); !st) {
    return errs::fail(errs::Error::wrap("failed to rename temp file: ", st.error()));
  }
  return {};
}

cli::Outcome runPull(Context& ctx, cli::Call& call) {
  bool allowInsecure = call.boolFlag("allow-insecure");
  std::string envOverride = call.stringFlag("env");

  auto cfg = lookupProject(ctx);
  if (!cfg) return cfg.error();
  auto client = projectClient(ctx, *cfg, allowInsecure);
  if (!client) return client.error();
  std::string env = chooseEnv(envOverride, *cfg);

  auto text = client->ExportSecrets(cfg->Project, env, "dotenv");
  if (!text) return serviceFailure(ctx, text.error(), cfg->APIURL);

  size_t count = countSecretLines(*text);
  if (!ctx.cwd) return errs::Error::wrap("failed to create temp file: ", ctx.cwd.error());
  if (auto st = writeDotenvAtomically(*ctx.cwd, *text); !st) return st.error();

  ctx.io.out << "Pulled " << count << " secrets to .env\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newPullCmd(Context& ctx) {
  return std::make_unique<cli::Command>("pull", "Pull secrets and write them atomically to .env", "",
                                        [&ctx](cli::Call& call) { return runPull(ctx, call); });
}

}  // namespace cmd::secrets
