#pragma once

#include <cstdio>
#include <string>

namespace unidata {

// A number handed to the host as text: what boost::lexical_cast<std::string>
// gives for a float (the float widened to double and written as "%.9g" writes
// it; "nan" and "inf" with a minus sign in front when the sign bit is set),
// made without the output stream that lexical_cast builds for every number.
// A mode-5 round writes two numbers per signal, and that stream cost more than
// the rest of the signal's check.
inline std::string numberText(float value) {
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%.9g", static_cast<double>(value));
    return std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

}  // namespace unidata
