#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace unidata {

// A number handed to the host as text: what boost::lexical_cast<std::string>
// gives for a float, made without the output stream that lexical_cast builds
// for every number. A mode-5 round writes two numbers per signal, and that
// stream cost more than the rest of the signal's check.
//
// lexical_cast writes "nan" and "inf" from the float itself, with a minus sign
// when its sign bit is set, and every other float widened to double as "%.9g"
// writes it. So do these texts: NaN, infinity and their sign come from the
// float's bits, because the widening does not keep them in every mode a host
// may set (ARM's default-NaN mode turns each NaN into the positive default
// one). Finite floats go through the same widening and the same printf as in
// lexical_cast, and so follow the host's modes as it does: the rounding mode
// picks the last digit, and ARM's flush-to-zero mode writes a subnormal as a
// zero of its sign.
inline std::string numberText(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t kExponent = 0x7F800000u;
    const std::uint32_t kFraction = 0x007FFFFFu;
    if ((bits & kExponent) == kExponent) {
        std::string text((bits >> 31) != 0 ? "-" : "");
        text += (bits & kFraction) != 0 ? "nan" : "inf";
        return text;
    }
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%.9g", static_cast<double>(value));
    return std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

}  // namespace unidata
