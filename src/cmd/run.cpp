/*
 * Implements `orv run`. It fetches the environment's secrets as JSON through the project's service
 * and refuses to start when any secret could not reach the child unchanged. It then finds the
 * program through the parent's PATH and returns a cli::Exec holding the program, its words and an
 * environment from buildChildEnv with ORV_TOKEN removed. Flag parsing is off, so runRun takes
 * every word raw and reads its options from ORV_ENV and ORV_ALLOW_INSECURE. cannotRun formats each
 * start failure and adds a hint when the program word looks like one of orv's own flags.
 */
#include "cmd/run.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "api/reply.h"
#include "cli/command.h"
#include "cli/words.h"
#include "cmd/commands.h"
#include "cmd/secret_rules.h"
#include "platform/process.h"
#include "text/text.h"

namespace cmd {

namespace {

cli::Outcome runRun(Context& ctx, cli::Call& call) {
  std::vector<std::string> words = call.args();
  // Only one leading "--" is dropped, because with flag parsing off it arrives as an ordinary
  // word; for `orv run -- -- x` the program word becomes "--".
  if (!words.empty() && words[0] == "--") words.erase(words.begin());
  if (words.empty()) return errs::Error("usage: orv run -- <command> [args...]");

  // The environment and the insecure switch come from variables: flags are
  // not parsed on this command line.
  auto p = openProject(ctx, ProjectOptions{.allowInsecure = ctx.env.get("ORV_ALLOW_INSECURE") == "1",
                                           .envOverride = ctx.env.get("ORV_ENV")});
  if (!p) return std::move(p.error());

  // JSON is requested so that names and values arrive apart and can be checked and joined into
  // NAME=value entries here.
  auto reply = p->service->ExportSecrets(p->cfg.Project, p->env, "json");
  if (!reply) return serviceFailure(ctx, reply.error(), p->cfg.APIURL);

  auto secrets = api::parseExportJSON(*reply);
  if (!secrets) return errs::Error::wrap("unexpected response format from API: ", secrets.error());

  // A name that is no variable name would reach the program as another
  // variable or not at all, and a value holding NUL cut short: the program
  // is not started.
  for (const auto& [name, value] : *secrets) {
    // Every secret is checked before the program is looked up, so one bad secret stops the run
    // even for a program that exists; messages quote the name, never the value.
    if (auto why = envNameProblem(name)) {
      return cannotRun(
          words[0], "the secret name " + cli::words::quote(name) + " cannot be an environment variable name: " + *why);
    }
    if (value.find('\0') != std::string::npos) {
      return cannotRun(words[0], "the secret " + cli::words::quote(name) + " holds a NUL byte");
    }
  }

  // Found through PATH as it was before any secret was added.
  auto program = platform::findProgram(words[0], ctx.env);
  if (!program) return cannotRun(words[0], program.error().text());

  // The child gets the secrets, not the credential that reaches every
  // environment of the project.
  std::vector<std::string> inherited;
  // Both sides go through envNameKey, so ORV_TOKEN is dropped under whatever name comparison the
  // system uses, not only for an exact byte match.
  const std::string tokenKey = platform::envNameKey("ORV_TOKEN");
  for (const auto& e : ctx.env.entries()) {
    // The search for "=" starts at index 1, so an entry that begins with "=" keeps that character
    // in its name, and an entry with no "=" is all name.
    const size_t eq = e.find('=', e.empty() ? 0 : 1);
    if (platform::envNameKey(std::string_view(e).substr(0, eq == std::string::npos ? e.size() : eq)) != tokenKey) {
      inherited.push_back(e);
    }
  }
  return cli::Exec{std::move(*program), std::move(words), buildChildEnv(inherited, *secrets)};
}

}  // namespace

std::vector<std::string> buildChildEnv(const std::vector<std::string>& inherited, const api::Secrets& secrets) {
  std::vector<std::string> all;
  all.reserve(inherited.size() + secrets.size());
  all.insert(all.end(), inherited.begin(), inherited.end());
  for (const auto& [name, value] : secrets) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry += name;
    entry += '=';
    entry += value;
    all.push_back(std::move(entry));
  }
  // One entry per name: walking from the end, the first entry seen of each
  // name is its last one, and it keeps its place.
  std::unordered_set<std::string> seen;
  seen.reserve(all.size());
  std::vector<bool> keep(all.size(), false);
  // Walking backwards, for inherited [A=1, B=2] and secret A=9 the list is [A=1, B=2, A=9]; A=9 is
  // seen first and kept, then B=2 is kept and A=1 is dropped, giving [B=2, A=9].
  for (size_t i = all.size(); i-- > 0;) {
    const std::string& e = all[i];
    size_t eq = e.find('=', e.empty() ? 0 : 1);
    std::string_view name = std::string_view(e).substr(0, eq == std::string::npos ? e.size() : eq);
    // insert(...).second is true only the first time a key is seen, which in this backward walk is
    // that name's last entry.
    keep[i] = seen.insert(platform::envNameKey(name)).second;
  }
  std::vector<std::string> out;
  out.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (keep[i]) out.push_back(std::move(all[i]));
  }
  return out;
}

cli::Fatal cannotRun(const std::string& word, const std::string& cause) {
  cli::Fatal out{"orv: cannot run " + cli::words::quote(word) + ": " + cause};
  static constexpr std::string_view kOwnFlags[] = {"--env", "--allow-insecure", "--api-url", "-h", "--help"};
  for (std::string_view flag : kOwnFlags) {
    // A word matches exactly or as flag=value: "--env=prod" gets the hint, while "--environment"
    // does not, because the character after the flag must be "=".
    if (word == flag || (text::startsWith(word, flag) && word.size() > flag.size() && word[flag.size()] == '=')) {
      out.detail =
          "orv: run reads no flags: every word after it is the program and its arguments; choose the environment "
          "with ORV_ENV, allow plain HTTP with ORV_ALLOW_INSECURE=1, and see orv help run";
      break;
    }
  }
  return out;
}

std::unique_ptr<cli::Command> newRunCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("run -- <command> [args...]",
                                          "Run a command with secrets injected into the environment",
                                          "Run a command with the environment's secrets added to its environment variables.\n\n"
                                          "run reads no flags: every word after it (after one optional --) is the\n"
                                          "program and its arguments. Choose the environment with ORV_ENV=name and allow\n"
                                          "a plain-HTTP service with ORV_ALLOW_INSECURE=1.\n\n"
                                          "orv prints nothing of its own once the program starts, and ends with the\n"
                                          "program's exit status. When the program cannot be started, orv prints one\n"
                                          "line on standard error naming it and the cause, and exits with status 1.\n\n"
                                          "ORV_TOKEN is removed from the command's environment: it gets the secrets,\n"
                                          "not the credential.\n\n" +
                                              std::string(kFallbackHelp),
                                          [&ctx](cli::Call& call) { return runRun(ctx, call); });
  // With parsing off, words like --env after run reach runRun as arguments, which is why its
  // options come from environment variables.
  c->setDisableFlagParsing(true);
  return c;
}

}  // namespace cmd
