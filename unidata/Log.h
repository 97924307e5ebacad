#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace unidata {

// The sampling thread and the host's threads log at the same time. Each line
// is composed first and written whole under one lock, so lines never mix.
inline std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

inline void writeLogLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(logMutex());
    std::cout << line << std::endl;
}

// Writes the pieces one after another as the standard stream formats them by
// default (six significant digits for floats), then ends and flushes the line.
template <typename... Pieces>
void logLine(const Pieces&... pieces) {
    std::ostringstream line;
    (line << ... << pieces);
    writeLogLine(line.str());
}

}  // namespace unidata
