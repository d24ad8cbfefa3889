// Feeds arbitrary command lines to the dispatcher on the real command tree.
// The input is split at NUL bytes into argument words (a word of a real
// command line can hold any byte but NUL). Streams are string streams and
// every outside service is a fake that fails: nothing reaches the network,
// the terminal, a browser or the user's files (no HOME, no working directory).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.h"
#include "auth/token_store.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    std::string word;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.push_back(std::move(word));
        word.clear();
      } else {
        word += static_cast<char>(data[i]);
      }
    }
    args.push_back(std::move(word));
  }

  std::ostringstream out, err;
  cmd::Context ctx{
      .io = {.out = out, .err = err},
      .cwd = errs::fail("no working directory"),
      .service = api::clientFactory(
          [] { return errs::Result<std::unique_ptr<net::Transport>>(errs::fail("no network here")); }),
      .tokens = auth::fileStore(platform::Environ{}),
      .listenLoopback = [](const std::string&, net::Handler,
                           size_t) -> errs::Result<std::unique_ptr<net::LoopbackServer>> {
        return errs::fail("no loopback server here");
      },
      .openBrowser = [](const std::string&) -> errs::Status { return errs::fail("no browser here"); },
      .pick = [](const std::string&, const std::vector<ui::ListItem>&) -> errs::Result<std::string> {
        return errs::fail("no terminal here");
      },
      .readHiddenLine = [](size_t) -> errs::Result<std::string> { return errs::fail("no terminal here"); },
  };

  auto root = cmd::newRootCmd(ctx);
  cli::Outcome outcome = cli::execute(*root, args, out, err);
  (void)outcome;
  return 0;
}
