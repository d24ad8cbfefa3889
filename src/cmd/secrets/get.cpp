/*
 * Implements `orv secrets get NAME`: it fetches the whole environment as JSON, looks up one name
 * and prints its value followed by a line feed.
 */
#include <string>

#include "api/reply.h"
#include "cli/command.h"
#include "cli/words.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {

cli::Outcome runGet(Context& ctx, cli::Call& call) {
  // at(0) relies on setExactArgs(1) below to guarantee exactly one positional argument.
  const std::string& name = call.args().at(0);

  auto p = openProject(ctx, projectOptions(call));
  if (!p) return std::move(p.error());
  const std::string& env = p->env;

  auto text = p->service->ExportSecrets(p->cfg.Project, env, "json");
  if (!text) return serviceFailure(ctx, text.error(), p->cfg.APIURL);
  auto secrets = api::parseExportJSON(*text);
  if (!secrets) return cli::Fatal{"unexpected response format from API: " + secrets.error().text()};
  auto it = secrets->find(name);
  if (it == secrets->end()) {
    // The error names the secret and the environment, never a value.
    return cli::Fatal{"secret " + cli::words::quote(name) + " not found in environment " + cli::words::quote(env)};
  }
  // The value and its line feed are joined first, so they reach standard output in a single
  // insertion.
  std::string line = it->second;
  line += '\n';
  ctx.io.out << line;
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newGetCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>(
      "get NAME", "Print the value of one secret",
      "Print the value of one secret of the environment to standard output, followed by a line feed.\n\n" +
          std::string(kFallbackHelp) +
          "\n"
          "This command and 'orv secrets export' are the only ones that print secret values,\n"
      "and only to standard output.",
      [&ctx](cli::Call& call) { return runGet(ctx, call); });
  c->setExactArgs(1);
  return c;
}

}  // namespace cmd::secrets
