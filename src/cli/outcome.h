// How a command ends. The run function returns one of these; the framework
// prints returned failures, and main decides every other ending.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errs/error.h"

namespace cli {

struct Success {};

// A fatal report: the message alone on stderr, exit status 1. A detail, when
// there is one, follows on a line of its own (ORV_DEBUG's cause of a failure).
struct Fatal {
  Fatal() = default;
  Fatal(std::string m, std::string d = {}) : message(std::move(m)), detail(std::move(d)) {}
  std::string message;
  std::string detail;
};

// End with this status, printing nothing more.
struct ExitStatus {
  int code = 0;
};

// Replace this process with a program (the end of `run`).
struct Exec {
  std::string program;            // resolved path of the program
  std::vector<std::string> argv;  // argv[0] is the word the user typed
  std::vector<std::string> env;   // "NAME=value" entries
};

// errs::Error is a returned failure: "Error: " + text, the usage block, status 1.
using Outcome = std::variant<Success, errs::Error, Fatal, ExitStatus, Exec>;

}  // namespace cli
