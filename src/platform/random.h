// Random numbers for names that must not clash (temporary files), not for
// secrets (crypto/crypto.h gives those).
#pragma once

#include <cstdint>

namespace platform {

uint32_t randomU32();

}  // namespace platform
