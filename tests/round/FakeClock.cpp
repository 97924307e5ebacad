#include "round/FakeClock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<bool> fixed{false};
std::atomic<std::int64_t> fixedSeconds{0};
}  // namespace

namespace fakeclock {
void fix(std::int64_t secondsSinceEpoch) {
    fixedSeconds = secondsSinceEpoch;
    fixed = true;
}
void release() { fixed = false; }
}  // namespace fakeclock

// Takes the place of the C library's for every caller in this program.
extern "C" time_t time(time_t* out) noexcept {
    time_t now;
    if (fixed) {
        now = static_cast<time_t>(fixedSeconds.load());
    } else {
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}
