#include "cmd/secrets/export.h"

#include <string>

#include "cli/command.h"
#include "cli/text.h"
#include "cmd/commands.h"
#include "cmd/run.h"

namespace cmd::secrets {

bool isShellIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

errs::Result<std::string> shellExports(const api::Secrets& secrets) {
  size_t size = 0;
  for (const auto& [name, value] : secrets) {
    if (!isShellIdentifier(name)) {
      return errs::fail("secret name " + cli::text::quote(name) +
                        " is not a valid shell variable name; nothing was written");
    }
    if (value.find('\0') != std::string::npos) {
      return errs::fail("secret " + name + " holds a NUL byte, which a shell variable cannot hold; nothing was written");
    }
    size += name.size() + value.size() + 12;
  }
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : secrets) {
    out += "export ";
    out += name;
    out += "='";
    // Inside single quotes every byte stands for itself except the quote,
    // which closes the quoting, is given escaped, and opens it again.
    for (char c : value) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += "'\n";
  }
  return out;
}

namespace {

constexpr const char* kFormats[] = {"dotenv", "json", "shell"};

cli::Outcome runExport(Context& ctx, cli::Call& call) {
  const bool allowInsecure = call.boolFlag("allow-insecure");
  const std::string envOverride = call.stringFlag("env");
  std::string format = call.stringFlag("format");
  if (format.empty()) format = "dotenv";
  bool known = false;
  for (const char* f : kFormats) known |= format == f;
  if (!known) {
    return errs::Error("invalid format " + cli::text::quote(format) + ": use dotenv, json or shell");
  }

  auto cfg = lookupProject(ctx);
  if (!cfg) return cfg.error();
  auto client = projectClient(ctx, *cfg, allowInsecure);
  if (!client) return client.error();
  const std::string env = chooseEnv(envOverride, *cfg);

  // The shell form is made from the JSON export; the others are the
  // service's own text.
  auto text = client->ExportSecrets(cfg->Project, env, format == "shell" ? "json" : format);
  if (!text) return serviceFailure(ctx, text.error(), cfg->APIURL);
  if (format != "shell") {
    ctx.io.out << *text;
    return cli::Success{};
  }
  auto secrets = parseExportJSON(*text);
  if (!secrets) return cli::Fatal{"unexpected response format from API: " + secrets.error().text()};
  auto lines = shellExports(*secrets);
  if (!lines) return cli::Fatal{lines.error().text()};
  ctx.io.out << *lines;
  return cli::Success{};
}

cli::Outcome runGet(Context& ctx, cli::Call& call) {
  const bool allowInsecure = call.boolFlag("allow-insecure");
  const std::string envOverride = call.stringFlag("env");
  const std::string& name = call.args().at(0);

  auto cfg = lookupProject(ctx);
  if (!cfg) return cfg.error();
  auto client = projectClient(ctx, *cfg, allowInsecure);
  if (!client) return client.error();
  const std::string env = chooseEnv(envOverride, *cfg);

  auto text = client->ExportSecrets(cfg->Project, env, "json");
  if (!text) return serviceFailure(ctx, text.error(), cfg->APIURL);
  auto secrets = parseExportJSON(*text);
  if (!secrets) return cli::Fatal{"unexpected response format from API: " + secrets.error().text()};
  auto it = secrets->find(name);
  if (it == secrets->end()) {
    return cli::Fatal{"secret " + cli::text::quote(name) + " not found in environment " + cli::text::quote(env)};
  }
  std::string line = it->second;
  line += '\n';
  ctx.io.out << line;
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newGetCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>(
      "get NAME", "Print the value of one secret",
      "Print the value of one secret of the environment to standard output, followed by a line feed.\n\n"
      "This command and 'orv secrets export' are the only ones that print secret values,\n"
      "and only to standard output.",
      [&ctx](cli::Call& call) { return runGet(ctx, call); });
  c->setExactArgs(1);
  return c;
}

std::unique_ptr<cli::Command> newExportCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>(
      "export", "Print the environment's secrets to standard output",
      "Print the environment's secrets to standard output instead of writing .env.\n\n"
      "Formats:\n"
      "  dotenv  the service's .env text (the default)\n"
      "  json    the service's JSON object of names and values\n"
      "  shell   one export NAME='value' line per secret, for eval \"$(orv secrets export --format shell)\"\n\n"
      "This command and 'orv secrets get' are the only ones that print secret values,\n"
      "and only to standard output.",
      [&ctx](cli::Call& call) { return runExport(ctx, call); });
  c->addLocalFlag({"format", cli::FlagType::String, "dotenv", "Output format: dotenv, json or shell", 0,
                   {"dotenv", "json", "shell"}});
  c->setExactArgs(0);
  return c;
}

}  // namespace cmd::secrets
