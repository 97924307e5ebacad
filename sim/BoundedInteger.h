#pragma once

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

// The one reading of a whole decimal number on the command lines of devhost
// and the simulator: digits only (no sign, no blanks), within [min, max].
inline std::optional<unsigned long long> parseBoundedInteger(const std::string& text, unsigned long long min,
                                                             unsigned long long max) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max) return std::nullopt;
    return value;
}

// Digits only, whatever their value: tells "not a number" from "out of range".
inline bool isDecimalDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}
