/*
 * Lists the project's environments for the envs command. openProject does the lookup, token load
 * and service construction; ListEnvs then either fills a raw text of records, printed as is with a
 * newline for --json, or yields the environments, printed one styled line each with the project
 * file's default marked by an asterisk.
 */
#include <string>

#include "cli/command.h"
#include "cmd/commands.h"
#include "ui/style.h"
#include "text/text.h"

namespace cmd {

namespace {

// The default environment's marker and name, every other one's, and the counts.
const ui::Style activeEnvStyle{true, 10};
const ui::Style inactiveEnvStyle{false, 7};
const ui::Style countStyle{false, 8};

cli::Outcome runEnvs(Context& ctx, cli::Call& call) {
  const bool asJSON = call.boolFlag("json");

  // No environment is chosen: the default one only marks its line.
  auto p = openProject(ctx, ProjectOptions{.allowInsecure = call.boolFlag("allow-insecure")});
  if (!p) return std::move(p.error());
  const config::Orvfile& cfg = p->cfg;
  std::string records;
  // Passing records only for --json asks ListEnvs for the raw text; with nullptr it is left
  // unfilled.
  auto envs = p->service->ListEnvs(cfg.Project, asJSON ? &records : nullptr);
  if (!envs) return serviceFailure(ctx, envs.error(), cfg.APIURL);
  if (asJSON) {
    records += '\n';
    ctx.io.out << records;
    return cli::Success{};
  }

  const ui::Styler styler = ctx.styler();
  for (const auto& env : *envs) {
    // Names are compared exactly: a default named prod with 3 secrets prints as "* prod  (3
    // secrets)", and every other line starts with two spaces.
    const bool isDefault = env.Name == cfg.DefaultEnv;
    const std::string left = (isDefault ? "* " : "  ") + text::printable(env.Name);
    std::string right = "(";
    right += std::to_string(env.SecretsCount);
    right += " secrets)";
    ctx.io.out << styler.render(isDefault ? activeEnvStyle : inactiveEnvStyle, left) << "  "
               << styler.render(countStyle, right) << '\n';
  }
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newEnvsCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("envs", "List environments for the current project", "",
                                          [&ctx](cli::Call& call) { return runEnvs(ctx, call); });
  c->addLocalFlag({"json", cli::FlagType::Bool, "false",
                   "Print one JSON array of the service's environment records instead of text"});
  return c;
}

}  // namespace cmd
