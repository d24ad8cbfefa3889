/*
 * Binds the working directory to a project and a default environment by writing .orvfile, for the
 * init command. runInit resolves the address through sessionAddress, loads the credential and
 * builds the service, then lists the projects and, only once one is chosen, that project's
 * environments. Each choice comes from its flag when given, from the only entry when there is one,
 * and otherwise from the picker through choose. The address written to the file is the same one
 * the requests went to.
 */
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/words.h"
#include "cmd/commands.h"
#include "config/orvfile.h"
#include "text/text.h"

namespace cmd {

namespace {

// Lets the user choose one of several rows; the picker draws on the same
// output, so everything printed before it goes out first.
errs::Result<std::string> choose(Context& ctx, const std::string& title, const std::vector<ui::ListItem>& rows) {
  ctx.io.out.flush();
  // Without a picker the failure carries no hint about the flags.
  if (!ctx.pick) return errs::fail("no selection made");
  auto picked = ctx.pick(title, rows);
  // On a terminal, a picker failure is passed on unchanged.
  if (!picked && !ctx.io.stdinIsTerminal) {
    // No terminal (a script, CI): the flags do the picker's work.
    return errs::fail(picked.error().text() + " (--project ID and --default-env NAME bind without the picker)");
  }
  return picked;
}

cli::Outcome runInit(Context& ctx, cli::Call& call) {
  // The address is kept exactly as typed: it goes into the project file so.
  auto address = sessionAddress(ctx, call, Session::Init);
  if (!address) return address.error();
  const std::string apiURL = *address;
  const bool allowInsecure = call.boolFlag("allow-insecure");
  // Either flag, when given, stands in for its picker.
  const std::string wantProject = call.stringFlag("project");
  const std::string wantEnv = call.stringFlag("default-env");
  // changed tells a flag the user gave from its default, so an explicit empty --project is still
  // looked up and fails.
  const bool projectGiven = call.changed("project");
  const bool envGiven = call.changed("default-env");

  auto credential = loadCredential(ctx);
  if (!credential) return credential.error();
  // UserFlag skips the token origin check that project-file addresses get.
  auto client = newService(ctx, apiURL, *credential, allowInsecure, AddressSource::UserFlag);
  if (!client) return client.error();

  auto projects = (*client)->ListProjects();
  if (!projects) return serviceFailure(ctx, projects.error(), apiURL);
  std::string projectID;
  // The empty check comes first, so --project with no projects reports no projects rather than not
  // found.
  if (projects->empty()) return errs::Error("no projects found. Create one in the Orv dashboard first");
  if (projectGiven) {
    const api::Project* found = nullptr;
    // With duplicate IDs, the last match supplies the name printed.
    for (const auto& p : *projects)
      if (p.ID == wantProject) found = &p;
    if (!found) return cli::Fatal{"project " + cli::words::quote(wantProject) + " not found"};
    projectID = found->ID;
    ctx.io.out << "Using project: " << text::printable(found->Name) << '\n';
  } else if (projects->size() == 1) {
    projectID = projects->front().ID;
    ctx.io.out << "Using project: " << text::printable(projects->front().Name) << '\n';
  } else {
    std::vector<ui::ListItem> rows;
    for (const auto& p : *projects) rows.push_back({p.ID, p.Name});
    auto picked = choose(ctx, "Select a project", rows);
    if (!picked) return cli::Fatal{picked.error().text()};
    projectID = *picked;
  }

  auto envs = (*client)->ListEnvs(projectID, nullptr);
  if (!envs) return serviceFailure(ctx, envs.error(), apiURL);
  std::string envName;
  // Nothing is written when either list is empty, so a failed init leaves any existing file as it
  // was.
  if (envs->empty()) return errs::Error("no environments found for this project");
  if (envGiven) {
    bool found = false;
    // The scan never stops early; found becomes true once any name equals --default-env exactly.
    for (const auto& e : *envs) found |= e.Name == wantEnv;
    if (!found) {
      return cli::Fatal{"environment " + cli::words::quote(wantEnv) + " not found in project " +
                        cli::words::quote(projectID)};
    }
    envName = wantEnv;
    ctx.io.out << "Using environment: " << text::printable(envName) << '\n';
  } else if (envs->size() == 1) {
    envName = envs->front().Name;
    ctx.io.out << "Using environment: " << text::printable(envName) << '\n';
  } else {
    std::vector<ui::ListItem> rows;
    for (const auto& e : *envs) rows.push_back({e.Name, std::to_string(e.SecretsCount) + " secrets"});
    auto picked = choose(ctx, "Select default environment", rows);
    if (!picked) return cli::Fatal{picked.error().text()};
    envName = *picked;
  }

  // An unknown working directory fails with the same prefix as a failed write, after all the
  // choices are made.
  if (!ctx.cwd) return errs::Error::wrap("failed to write .orvfile: ", ctx.cwd.error());
  auto written = config::Write(*ctx.cwd, projectID, envName, apiURL);
  if (!written) return errs::Error::wrap("failed to write .orvfile: ", written.error());

  ctx.io.out << "Initialized. .orvfile created.\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newInitCmd(Context& ctx) {
  auto c = std::make_unique<cli::Command>(
      "init", "Initialize a .orvfile file in the current directory",
      "Initialize a .orvfile file in the current directory.\n\n"
      "The project and the default environment are chosen in a list when the service\n"
      "has several; --project and --default-env choose them without one, for scripts.",
      [&ctx](cli::Call& call) { return runInit(ctx, call); });
  c->addLocalFlag({"project", cli::FlagType::String, "", "Project ID to bind, instead of choosing it in a list"});
  c->addLocalFlag(
      {"default-env", cli::FlagType::String, "", "Default environment to bind, instead of choosing it in a list"});
  return c;
}

}  // namespace cmd
