// Start-up on POSIX systems: the words and streams are as the program wants
// them already.
#include "platform/startup.h"

namespace platform {

std::vector<std::string> arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

// Streams are byte streams here already.
void setUpStandardStreams() {}

// The desktop-start check exists on Windows only.
bool startedFromDesktop() { return false; }

}  // namespace platform
