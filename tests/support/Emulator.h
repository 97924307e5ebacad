#pragma once

#include <string>
#include <vector>

// A program of this build, started from a test: under cross-testing it runs
// through the same emulator as the test itself (MORVAK7_EMULATOR, its words
// separated by "|"; empty in a native build).
inline std::vector<std::string> underEmulator(const std::vector<std::string>& command) {
    std::vector<std::string> full;
    const std::string emulator = MORVAK7_EMULATOR;
    std::string::size_type start = 0;
    while (start < emulator.size()) {
        const auto end = emulator.find('|', start);
        full.push_back(emulator.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    full.insert(full.end(), command.begin(), command.end());
    return full;
}
