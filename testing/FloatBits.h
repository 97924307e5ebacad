#pragma once

#include <cstdint>
#include <cstring>

// A float's IEEE-754 bits, so tests compare values bit for bit (NaN payloads and -0 included).
inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
