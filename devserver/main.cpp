// orv-devserver: a local stand-in for the Orv service, for tests and demos.
//
//   orv-devserver [--port N] [--print-url] [--seed demo|FILE.json]
//                 [--state FILE.json] [--auto-approve]
//
// Listens on 127.0.0.1 only. Stops cleanly on SIGINT and SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "service.h"
#include "store.h"

namespace {

// Printed on standard error for any unknown argument, or for a flag that needs a value but comes
// last. The process then exits with 2.
const char* kUsage =
    "usage: orv-devserver [--port N] [--print-url] [--seed demo|FILE.json] [--state FILE.json] "
    "[--auto-approve] [--fault-file FILE]\n";

const char* kHelp =
    "orv-devserver: a local stand-in for the Orv service, for trying orv by hand, the tests and the demo.\n"
    "It listens on 127.0.0.1 only, over plain HTTP, and stops on Ctrl-C (SIGINT) or SIGTERM.\n"
    "\n"
    "usage: orv-devserver [--port N] [--print-url] [--seed demo|FILE.json] [--state FILE.json] "
    "[--auto-approve] [--fault-file FILE]\n"
    "\n"
    "  --port N           listen on port N (default 0: any free port; the address is printed on stderr)\n"
    "  --print-url        also print the address (http://127.0.0.1:PORT) alone on standard output\n"
    "  --seed demo        start with three demo projects and their environments and secrets\n"
    "  --seed FILE.json   start with the projects and tokens in FILE.json (see demo/seed.json)\n"
    "  --state FILE.json  keep the state in FILE.json: read it when it exists, rewrite it after every change\n"
    "  --auto-approve     the sign-in page approves at once (a redirect) instead of showing an Approve button\n"
    "  --fault-file FILE  while FILE holds a status code (503, 429, 401...), answer every API request with it\n"
    "\n"
    "Log in through its sign-in page, then use orv with --allow-insecure (ORV_ALLOW_INSECURE=1 for run),\n"
    "since the stand-in speaks plain HTTP:\n"
    "  orv login --api-url http://127.0.0.1:PORT\n"
    "  orv init --api-url http://127.0.0.1:PORT --allow-insecure\n"
    "  orv secrets list --allow-insecure\n";

// Reads the whole file as bytes into out. It returns false when the file cannot be opened or the
// stream reports a hard read error, so an empty file still counts as read.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// Reports msg with the program prefix and returns 2, the exit status of every start-up failure, so
// callers can write return fail(...).
int fail(const std::string& msg) {
  std::fprintf(stderr, "orv-devserver: %s\n", msg.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool printUrl = false;
  std::string seed, statePath;
  devserver::ServiceOptions opts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the flag's value. When none is left, it returns false, the flag's
    // branch is skipped and the argument falls through to the usage error.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port" && value(v)) {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // The whole string must be digits within range. "80x" leaves end on 'x', while "-1" and
      // "70000" fail the bounds. A value of 0 keeps the any-free-port default.
      if (v.empty() || *end != '\0' || n < 0 || n > 65535) return fail("invalid port: " + v);
      port = static_cast<int>(n);
    } else if (a == "--print-url") {
      printUrl = true;
    } else if (a == "--seed" && value(seed)) {
    } else if (a == "--state" && value(statePath)) {
    } else if (a == "--fault-file" && value(opts.faultFile)) {
    } else if (a == "--auto-approve") {
      opts.autoApprove = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // An existing state file wins over --seed, so a restart keeps what earlier runs saved. With
  // neither, the server starts with an empty State.
  devserver::State state;
  bool fresh = true;  // the state file does not exist yet
  try {
    std::string text;
    struct stat sb{};
    if (!statePath.empty() && ::stat(statePath.c_str(), &sb) == 0) {
      if (!readFile(statePath, text)) return fail("cannot read " + statePath);
      state = devserver::parseState(text);
      fresh = false;
    } else if (seed == "demo") {
      state = devserver::demoState();
    } else if (!seed.empty()) {
      if (!readFile(seed, text)) return fail("cannot read " + seed);
      state = devserver::parseState(text);
    }
  } catch (const devserver::StateError& e) {
    return fail(std::string("invalid state: ") + e.what());
  }

  devserver::Store store(std::move(state), statePath);
  // When the state file is new, the seeded or empty state is written at once. The file then exists
  // before the first change, and an unwritable path fails at start-up rather than on a request.
  if (fresh && !statePath.empty()) {
    if (auto err = store.persist(); !err.empty()) return fail("cannot save state: " + err);
  }

  // Signals are taken by one thread with sigwait; every other thread
  // (including the server's workers, started later) inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  devserver::Service service(store, opts);
  service.install(server);

  // The library's default also sets SO_REUSEPORT, with which a second server
  // on a port in use binds as well and the two share its connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // errno is cleared so a failed bind that sets no errno reports no stale cause. Port 0 asks
  // bind_to_any_port, which returns the chosen port or -1; a fixed port reports itself on success.
  errno = 0;
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    const int cause = errno;
    if (cause == EADDRINUSE) {
      return fail("cannot listen on 127.0.0.1:" + std::to_string(port) +
                  ": the port is already in use (another orv-devserver? stop it, or choose another --port)");
    }
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) +
                (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()));
  }

  // Waits for SIGINT or SIGTERM, which stay blocked in every other thread. It then stops the
  // server, so listen_after_bind returns on the main thread.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    server.stop();
  });

  if (printUrl) {
    // Flushed at once so a parent reading standard output through a pipe gets the address before
    // the server blocks in listen.
    std::printf("http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "orv-devserver: listening on http://127.0.0.1:%d\n", bound);
  const bool ok = server.listen_after_bind();
  // Wake the signal thread if the server ended on its own.
  ::kill(::getpid(), SIGTERM);
  stopper.join();
  // Exits with 0 when the server loop ended normally, including after a signal, and with 1 when it
  // reported a failure.
  return ok ? 0 : 1;
}
