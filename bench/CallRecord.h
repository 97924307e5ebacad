#pragma once
// What the benchmark's host was asked, one line per call, kept only in the
// build that checks a floor against the plug-in (bench_check); the counted
// host records nothing.

#include <sstream>
#include <string>

namespace bench {

inline std::string& callRecord() {
    static std::string calls;
    return calls;
}

template <typename... Pieces>
void recordCall(const char* operation, const Pieces&... pieces) {
    std::ostringstream line;
    line.precision(9);
    line << operation;
    const int inOrder[] = {0, (static_cast<void>(line << ' ' << pieces), 0)...};
    static_cast<void>(inOrder);
    line << '\n';
    callRecord() += line.str();
}

// A record's bytes without its time stamp: the two sides read the clock apart.
inline std::string recordBytes(const unsigned char* data, unsigned int length) {
    std::string text;
    const unsigned int kept = length >= 7 ? length - 7 : length;
    for (unsigned int i = 0; i < kept; ++i) text += std::to_string(data[i]) + ",";
    return text;
}

}  // namespace bench
