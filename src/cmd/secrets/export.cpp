/*
 * Implements `orv secrets export`. The dotenv and json formats pass the service's own text
 * through, while shell, fish and powershell ask the service for JSON, parse it into secrets and
 * render them with shellExports in the chosen syntax. The format string is matched against
 * kShellFormats first and then against the two pass-through names.
 */
#include "cmd/secrets/shell_exports.h"

#include <string>

#include "api/reply.h"
#include "cli/command.h"
#include "cli/words.h"
#include "cmd/commands.h"

namespace cmd::secrets {

namespace {

// The formats a shell evaluates, made from the JSON export; the others are
// the service's own text.
struct ShellFormat {
  const char* name;
  ShellSyntax syntax;
};
// Each entry ties a --format name to the ShellSyntax that shellExports renders; the flag's allowed
// values and the error text below list the same names.
constexpr ShellFormat kShellFormats[] = {
    {"shell", ShellSyntax::Posix}, {"fish", ShellSyntax::Fish}, {"powershell", ShellSyntax::PowerShell}};

cli::Outcome runExport(Context& ctx, cli::Call& call) {
  std::string format = call.stringFlag("format");
  // An empty --format falls back to dotenv, matching the flag's default.
  if (format.empty()) format = "dotenv";
  const ShellFormat* shell = nullptr;
  for (const auto& f : kShellFormats) {
    if (format == f.name) shell = &f;
  }
  if (!shell && format != "dotenv" && format != "json") {
    return errs::Error("invalid format " + cli::words::quote(format) +
                       ": use dotenv, json, shell, fish or powershell");
  }

  auto p = openProject(ctx, projectOptions(call));
  if (!p) return std::move(p.error());

  // Shell formats always fetch JSON; any other format is sent to the service by its own name.
  auto text = p->service->ExportSecrets(p->cfg.Project, p->env, shell ? "json" : format);
  if (!text) return serviceFailure(ctx, text.error(), p->cfg.APIURL);
  if (!shell) {
    // Pass-through text is written exactly as received, with no line feed added.
    ctx.io.out << *text;
    return cli::Success{};
  }
  auto secrets = api::parseExportJSON(*text);
  if (!secrets) return cli::Fatal{"unexpected response format from API: " + secrets.error().text()};
  auto lines = shellExports(*secrets, shell->syntax);
  // When shellExports fails nothing is printed, since the whole text is built before any of it is
  // written.
  if (!lines) return cli::Fatal{lines.error().text()};
  ctx.io.out << *lines;
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newExportCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>(
      "export", "Print the environment's secrets to standard output",
      "Print the environment's secrets to standard output instead of writing .env.\n\n"
      "Formats:\n"
      "  dotenv      the service's .env text (the default)\n"
      "  json        the service's JSON object of names and values\n"
      "  shell       one export NAME='value' line per secret, for POSIX shells (sh, dash, bash,\n"
      "              zsh): secrets=\"$(orv secrets export --format shell)\" && eval \"$secrets\"\n"
      "  fish        one set -gx NAME 'value' line per secret, for fish:\n"
      "              orv secrets export --format fish | source; test $pipestatus[1] = 0\n"
      "  powershell  one $env:NAME = '...' line per secret, for PowerShell:\n"
      "              $s = orv secrets export --format powershell | Out-String;\n"
      "              if ($LASTEXITCODE -eq 0) { Invoke-Expression $s }\n\n" +
          std::string(kFallbackHelp) +
          "\n"
          "This command and 'orv secrets get' are the only ones that print secret values,\n"
      "and only to standard output.",
      [&ctx](cli::Call& call) { return runExport(ctx, call); });
  c->addLocalFlag({"format", cli::FlagType::String, "dotenv",
                   "Output format: dotenv, json, shell (POSIX: sh, dash, bash, zsh), fish or powershell", 0,
                   {"dotenv", "json", "shell", "fish", "powershell"}});
  c->setExactArgs(0);
  return c;
}

}  // namespace cmd::secrets
