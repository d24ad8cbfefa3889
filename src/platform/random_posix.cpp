// Random numbers on POSIX systems, from the C++ library's random device.
#include <random>

#include "platform/random.h"

namespace platform {

uint32_t randomU32() {
  static std::random_device rd;
  return static_cast<uint32_t>(rd());
}

}  // namespace platform
