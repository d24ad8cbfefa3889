// What the program does as it starts: its words in UTF-8, the standard
// streams made byte streams, and the Windows desktop-start check.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The command-line words after the program's name, in UTF-8.
std::vector<std::string> arguments(int argc, char** argv);
// Puts the standard streams in the state the program writes in: bytes out as
// given (no line-ending translation), UTF-8 on a console.
void setUpStandardStreams();
// The Windows desktop-start check; nothing to do elsewhere. Returns true when
// the program must stop (after printing its notice).
bool startedFromDesktop();

}  // namespace platform
