#pragma once

#include <cmath>
#include <limits>

namespace unidata {

// A double as a float (a settings number that atof gave, a device's Double),
// rounded to nearest as the hardware's conversion rounds it on x86-64 and on
// armhf alike. A double
// above the largest float is still rounded to it while it lies less than half
// a float step (2^103) beyond it; from there on, the tie included (it goes to
// the even neighbour, infinity), it becomes the infinity of its sign. The
// language leaves a conversion out of the float range undefined, so that part
// is spelt out here rather than left to the compiler. Every comparison is
// false for a NaN, which keeps its sign through the plain conversion.
inline float narrowToFloat(double value) {
    const float largest = std::numeric_limits<float>::max();
    const double halfStep =
        (static_cast<double>(largest) - static_cast<double>(std::nextafter(largest, 0.0f))) / 2;
    const double firstInfinite = static_cast<double>(largest) + halfStep;
    if (value >= firstInfinite) return std::numeric_limits<float>::infinity();
    if (value <= -firstInfinite) return -std::numeric_limits<float>::infinity();
    if (value > static_cast<double>(largest)) return largest;
    if (value < -static_cast<double>(largest)) return -largest;
    return static_cast<float>(value);
}

}  // namespace unidata
