#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/secret_rules.h"
#include "text/text.h"

namespace cmd::secrets {

namespace {

cli::Outcome runSet(Context& ctx, cli::Call& call) {
  const std::string& arg = call.args().at(0);
  std::string key, value;
  if (call.boolFlag("stdin")) {
    // NAME alone; the value is standard input exactly, less one final line
    // feed, so that it shows up in no shell history and no process list.
    if (arg.empty() || arg.find('=') != std::string::npos) {
      return errs::Error("with --stdin, give the secret's NAME alone; its value is read from standard input");
    }
    key = arg;
    if (ctx.io.stdinIsTerminal && ctx.readHiddenLine) {
      // Typed at a terminal: asked for on standard error, one line, not shown.
      ctx.io.err << "Value for " << text::printable(key) << " (not shown): ";
      ctx.io.err.flush();
      auto line = ctx.readHiddenLine(kMaxInput);
      if (!line) return errs::Error::wrap("failed to read the value: ", line.error());
      value = std::move(*line);
    } else {
      auto input = readInput(ctx, kMaxInput);
      if (!input) return errs::Error::wrap("failed to read the value: ", input.error());
      value = std::move(*input);
      if (!value.empty() && value.back() == '\n') value.pop_back();
    }
  } else {
    // KEY=value, split at the first "="; neither side is trimmed.
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return errs::Error("argument must be in KEY=value format");
    key = arg.substr(0, eq);
    value = arg.substr(eq + 1);
  }
  // What could not come back as it was set, through run or through pull and
  // push, is refused before anything is sent.
  if (auto problem = settableProblem(key, value)) return errs::Error(*problem + "; nothing was sent");

  auto p = openProject(ctx, projectOptions(call));
  if (!p) return std::move(p.error());

  if (auto st = p->service->SetSecret(p->cfg.Project, p->env, key, value); !st) {
    return serviceFailure(ctx, st.error(), p->cfg.APIURL);
  }
  ctx.io.out << "Set " << text::printable(key) << " in " << text::printable(p->env) << ".\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newSetCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>("set KEY=value", "Set a single secret", "",
                                          [&ctx](cli::Call& call) { return runSet(ctx, call); });
  c->addLocalFlag({"stdin", cli::FlagType::Bool, "false",
                   "Read the value from standard input; the argument is then the secret's NAME alone"});
  c->setExactArgs(1);
  return c;
}

}  // namespace cmd::secrets
