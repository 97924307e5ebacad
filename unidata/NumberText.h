#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <langinfo.h>

#include "unidata/GeneralFormat.h"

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
// one). Finite floats go through the same widening as in lexical_cast and
// then GeneralFormat, which gives printf's text where it can and leaves the
// rest to the same printf, and so follow the host's modes as lexical_cast
// does: the rounding mode picks the last digit, and ARM's flush-to-zero mode
// writes a subnormal as a zero of its sign. GeneralFormat writes "." as the
// point, so it serves only while the C locale's point is that too.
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
    const double widened = value;
    const char* point = nl_langinfo(RADIXCHAR);
    if (point != nullptr && point[0] == '.' && point[1] == '\0') {
        const std::size_t length = GeneralFormat::write(widened, 9, digits);
        if (length != 0) return std::string(digits, length);
    }
    const int length = std::snprintf(digits, sizeof digits, "%.9g", widened);
    return std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

}  // namespace unidata
