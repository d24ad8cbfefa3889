// Random numbers on Windows: the system's, through the C runtime's rand_s.
#define _CRT_RAND_S
#include <cstdlib>

#include "platform/wide_win32.h"

#include "platform/random.h"

namespace platform {

uint32_t randomU32() {
  unsigned int v = 0;
  if (rand_s(&v) != 0) {
    // Only the names of temporary files depend on it; a clash draws again.
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    v = static_cast<unsigned int>(t.QuadPart ^ (t.QuadPart >> 32)) ^ ::GetCurrentProcessId();
  }
  return v;
}

}  // namespace platform
