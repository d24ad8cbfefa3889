// Test helper: starts a program the way `orv run` does, without the service.
//   runlike [--secret NAME=value]... -- program [args...]
// The child gets this process's environment followed by the secrets, reduced
// to one entry per name; this process ends with the child's exit code, or
// with status 1 (printing nothing) when it cannot be started.
#include <map>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "platform/environ.h"
#include "platform/process.h"
#include "platform/startup.h"

int wmain(int, wchar_t**) {
  platform::setUpStandardStreams();
  std::vector<std::string> args = platform::arguments(0, nullptr);
  api::Secrets secrets;
  size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--secret" && i + 1 < args.size()) {
      const std::string& pair = args[++i];
      size_t eq = pair.find('=');
      secrets[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
  }
  if (i + 1 >= args.size()) return 2;
  std::vector<std::string> words(args.begin() + static_cast<long>(i) + 1, args.end());
  platform::Environ env = platform::Environ::current();
  auto program = platform::findProgram(words[0], env);
  if (!program) return 1;
  platform::execProgram(*program, words, cmd::buildChildEnv(env.entries(), secrets));
  return 1;
}
