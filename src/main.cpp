// The entry point: builds the context once, dispatches, and decides every
// ending of the process in one place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <iostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/client.h"
#include "auth/token_store.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/run.h"
#include "net/listener.h"
#include "net/http.h"
#include "platform/environ.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/terminal.h"
#include "text/text.h"
#include "ui/picker.h"

namespace {

cmd::Context makeContext() {
  platform::Environ env = platform::Environ::current();
  return cmd::Context{
      .io = {.out = std::cout,
             .err = std::cerr,
             .stdoutIsTerminal = platform::isTerminal(1),
             .stdinIsTerminal = platform::isTerminal(0)},
      .env = env,
      .cwd = platform::currentDir(),
      .service = api::clientFactory(net::newHttpTransport),
      .tokens = auth::fileStore(env),
      .listenLoopback = net::listenLoopback,
      .openBrowser = [env](const std::string& url) { return platform::openBrowser(url, env); },
      .pick = ui::pickFromList,
      .readHiddenLine = platform::readHiddenLine,
  };
}

// Flushes standard output and tells whether everything written to it got
// there; if not, says so on standard error (when that can still be written).
// A full disk, a file-size limit or /dev/full must not pass for success.
bool outputDelivered() {
  errno = 0;
  std::cout.flush();
  if (std::cout.good()) return true;
  const int err = errno;
  std::cerr << "failed to write standard output";
  if (err != 0) std::cerr << ": " << std::strerror(err);
  std::cerr << '\n';
  std::cerr.flush();
  return false;
}

// A fatal report: its lines on standard error, status 1.
int report(const cli::Fatal& fatal) {
  std::cerr << text::printable(fatal.message) << '\n';
  if (!fatal.detail.empty()) std::cerr << text::printable(fatal.detail) << '\n';
  std::cerr.flush();
  return 1;
}

int runMain(int argc, char** argv) {
  if (platform::startedFromDesktop()) return 1;

  platform::setUpStandardStreams();
  std::ios::sync_with_stdio(false);
  cmd::Context ctx = makeContext();
  auto root = cmd::newRootCmd(ctx);
  std::vector<std::string> args = platform::arguments(argc, argv);

  cli::Outcome outcome = cli::execute(*root, args, std::cout, std::cerr);
  const bool delivered = outputDelivered();

  const int status = std::visit(
      [](auto& o) -> int {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, cli::Success>) {
          return 0;
        } else if constexpr (std::is_same_v<T, cli::ExitStatus>) {
          return o.code;
        } else if constexpr (std::is_same_v<T, cli::Fatal>) {
          return report(o);
        } else if constexpr (std::is_same_v<T, cli::Exec>) {
          std::cerr.flush();
          const errs::Error cause = platform::execProgram(o.program, o.argv, o.env);
          // The program could not be started: status 1, and why.
          return report(cmd::cannotRun(o.argv.empty() ? o.program : o.argv[0], cause.text()));
        } else {
          // execute() prints returned failures itself; one reaching here still fails.
          std::cerr << "Error: " << text::printable(o.text()) << '\n';
          return 1;
        }
      },
      outcome);
  return delivered ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::initProcess();
  // Nothing that escapes a command ends the process uncaught: it becomes a
  // failure of one line and status 1.
  try {
    return runMain(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("fatal: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::string line = "fatal: " + text::printable(e.what()) + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("fatal: unexpected failure\n", stderr);
  }
  return 1;
}
