#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Standard output of the code under test, as lines.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class CapturedStdout {
public:
    CapturedStdout() { testing::internal::CaptureStdout(); }
    ~CapturedStdout() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> lines() {
        taken_ = true;
        return splitLines(testing::internal::GetCapturedStdout());
    }

private:
    bool taken_ = false;
};
