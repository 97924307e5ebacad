// The poller's pause runs on the monotonic clock: a step of the wall clock
// (NTP, an operator) neither shortens nor stretches it, and a stop still cuts
// it short. The step is made in this program alone, by answering CLOCK_REALTIME
// with a shifted time: a pause timed on the wall clock would then end at once
// (a step back) or an hour late (a step forward).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "driver/SamplingThread.h"

namespace {
std::atomic<long> wallClockStep{0};
}  // namespace

// Every CLOCK_REALTIME reading of this program, the library's included.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
    const int failed = static_cast<int>(syscall(SYS_clock_gettime, clock, time));
    if (failed == 0 && clock == CLOCK_REALTIME) time->tv_sec += wallClockStep.load();
    return failed;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(PauseClock, TheInterposedWallClockIsTheOneThisProgramReads) {
    timespec before;
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
    wallClockStep = -3600;
    timespec after;
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &after), 0);
    wallClockStep = 0;
    EXPECT_LT(after.tv_sec, before.tv_sec - 3000) << "the step did not take: this test would prove nothing";
}

// The pause reads the time through the steady clock and waits on CLOCK_MONOTONIC.
TEST(PauseClock, TheSteadyClockReadsTheMonotonicClock) {
    timespec monotonic;
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &monotonic), 0);
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    const auto mono = std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec);
    EXPECT_LT(std::chrono::abs(steady - mono), 1s);
}

TEST(PauseClock, AWallClockStepNeitherShortensNorStretchesThePause) {
    for (const long step : {-3600L, 3600L}) {
        SCOPED_TRACE(step);
        SamplingThread sampler;
        wallClockStep = step;
        // A stop far beyond the pause ends a pause that waits for the wall clock.
        std::thread rescue([&] {
            const auto until = Clock::now() + 5s;
            while (Clock::now() < until && !sampler.stopping()) std::this_thread::sleep_for(10ms);
            sampler.stop();
        });
        const auto start = Clock::now();
        const bool ran = sampler.pause(300ms);
        const auto took = Clock::now() - start;
        wallClockStep = 0;
        sampler.stop();
        rescue.join();
        EXPECT_TRUE(ran) << "the pause ran its time rather than ending by the stop";
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 4s);
    }
}

TEST(PauseClock, AStopCutsAPauseShortFromAnotherThread) {
    SamplingThread sampler;
    std::promise<bool> result;
    const auto start = Clock::now();
    std::thread pausing([&] { result.set_value(sampler.pause(30s)); });
    std::this_thread::sleep_for(50ms);
    sampler.stop();
    std::future<bool> ended = result.get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ended.get()) << "a stopped pause says so";
    EXPECT_LT(Clock::now() - start, 10s);
    pausing.join();
}

}  // namespace
