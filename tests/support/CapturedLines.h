/*
 * Captures standard output while a guard object lives and returns it as lines, with a test
 * listener repeating failed checks on standard error meanwhile. A shared counter links the two:
 * the guard raises it as capture starts and lowers it at release, and the listener does nothing at
 * zero.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Lines.h"

// The test framework reports a failed check on standard output, which a
// capture swallows. While one is active, failures go to standard error too.
class FailuresToStderrWhileCapturing : public testing::EmptyTestEventListener {
public:
    static std::atomic<int>& activeCaptures() {
        static std::atomic<int> active{0};
        return active;
    }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (activeCaptures().load() == 0 || !result.failed()) return;
        std::fprintf(stderr, "%s:%d: Failure (while standard output was captured)\n%s\n",
                     result.file_name() ? result.file_name() : "?", result.line_number(), result.message());
        std::fflush(stderr);
    }
};

// An inline variable is initialised once however many sources include this header, so each failure
// is repeated once. The framework owns the appended listener.
inline const bool kFailuresToStderrInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderrWhileCapturing);
    return true;
}();

class CapturedStdout {
public:
    CapturedStdout() {
        testing::internal::CaptureStdout();
        ++FailuresToStderrWhileCapturing::activeCaptures();
    }
    ~CapturedStdout() { release(); }
    std::vector<std::string> lines() { return splitLines(release()); }

private:
    std::string release() {
        // Keeps the destructor from ending a capture that lines() already ended; a later lines()
        // call splits empty text.
        if (taken_) return {};
        taken_ = true;
        --FailuresToStderrWhileCapturing::activeCaptures();
        return testing::internal::GetCapturedStdout();
    }
    bool taken_ = false;
};
