#pragma once

#include <cstdint>

// The C library's `time`, as this test program sees it: the real clock unless a
// test fixed it. Fixing it also fixes the round's local time.
namespace fakeclock {
void fix(std::int64_t secondsSinceEpoch);
void release();
}  // namespace fakeclock

// Fixes the clock for one scope.
class FixedClock {
public:
    explicit FixedClock(std::int64_t seconds) { fakeclock::fix(seconds); }
    ~FixedClock() { fakeclock::release(); }
    void set(std::int64_t seconds) { fakeclock::fix(seconds); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};
