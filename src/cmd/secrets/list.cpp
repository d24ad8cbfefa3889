/*
 * Implements `orv secrets list`. With --json it prints the service's raw records as ListKeys hands
 * them back. Otherwise it prints a styled header with the environment and key count, a rule of 25
 * repeated characters, and one indented line per key name. The environment and key names pass
 * through text::printable before display.
 */
#include "cli/command.h"
#include "cmd/commands.h"
#include "text/text.h"
#include "ui/style.h"

namespace cmd::secrets {

namespace {

// The group's display styles.
constexpr ui::Style headerStyle{true, 12};
constexpr ui::Style keyStyle{false, 7};
constexpr ui::Style dimStyle{false, 8};

constexpr std::string_view kRuleChar = "\u2500";
constexpr int kRuleWidth = 25;

cli::Outcome runList(Context& ctx, cli::Call& call) {
  const bool asJSON = call.boolFlag("json");

  auto p = openProject(ctx, projectOptions(call));
  if (!p) return std::move(p.error());
  const std::string& env = p->env;

  std::string records;
  // ListKeys fills records only when it is given a pointer, so text output asks for no raw
  // records.
  auto keys = p->service->ListKeys(p->cfg.Project, env, asJSON ? &records : nullptr);
  if (!keys) return serviceFailure(ctx, keys.error(), p->cfg.APIURL);
  if (asJSON) {
    // A line feed is added after the service's JSON so the output ends a line.
    records += '\n';
    ctx.io.out << records;
    return cli::Success{};
  }

  ui::Styler styler = ctx.styler();
  std::string rule;
  for (int i = 0; i < kRuleWidth; ++i) rule += kRuleChar;
  std::string out =
      styler.render(headerStyle, "Secrets in " + text::printable(env) + " (" + std::to_string(keys->size()) + ")");
  out += '\n';
  out += styler.render(dimStyle, rule);
  out += '\n';
  size_t size = out.size();
  // This is only a hint for reserve: if the per-key allowance falls short, the string simply
  // grows.
  for (const auto& k : *keys) size += k.Key.size() + 16;  // indent, line feed and colour codes
  out.reserve(size);
  for (const auto& k : *keys) {
    out += styler.render(keyStyle, "  " + text::printable(k.Key));
    out += '\n';
  }
  ctx.io.out << out;
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newListCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("list", "List secret key names in the current environment", "",
                                          [&ctx](cli::Call& call) { return runList(ctx, call); });
  c->addLocalFlag({"json", cli::FlagType::Bool, "false",
                   "Print one JSON array of the service's secret records instead of text"});
  return c;
}

}  // namespace cmd::secrets
