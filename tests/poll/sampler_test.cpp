// The sampling thread object on its own: one start, a stack of the size
// asked for, one kind of error, a pause that a stop cuts short, and a join.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>

#include "driver/SamplingThread.h"
#include "support/ThreadCount.h"
#include "support/ThreadStack.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kStack = 256 * 1024;

TEST(Sampler, StartsOnceOnTheStackAskedForAndStopJoins) {
    std::atomic<int> runs{0};
    std::atomic<std::size_t> stack{0};
    std::promise<void> running;
    SamplingThread sampler;
    ASSERT_TRUE(sampler.start(
        [&] {
            stack = currentThreadStackSize();
            ++runs;
            running.set_value();
            while (sampler.pause(10s)) {
            }
        },
        kStack, "mk7:7"));
    running.get_future().wait();
    EXPECT_FALSE(sampler.start([&] { ++runs; }, kStack, "mk7:8")) << "one thread per object";
    EXPECT_TRUE(hasSamplingThreadFor(7));
    EXPECT_FALSE(sampler.stopping());

    sampler.stop();  // cuts the 10 s pause short
    EXPECT_TRUE(sampler.stopping());
    EXPECT_EQ(samplingThreadCount(), 0) << "joined, and the name dropped before";
    EXPECT_EQ(runs.load(), 1);
    EXPECT_GE(stack.load(), kStack);
    EXPECT_FALSE(sampler.start([&] { ++runs; }, kStack, "mk7:9")) << "no start after a stop";
    sampler.stop();  // a second stop finds nothing to join
}

// The stack of a thread started with `stackBytes`, as the thread sees it.
std::size_t stackOfAThreadWith(std::size_t stackBytes) {
    std::promise<std::size_t> measured;
    SamplingThread sampler;
    sampler.start([&] { measured.set_value(currentThreadStackSize()); }, stackBytes, "mk7:stack");
    return measured.get_future().get();
}

// A sanitizer's runtime may raise a small stack to a floor of its own, so the
// sizes are compared with each other rather than with fixed upper bounds.
TEST(Sampler, TheStackSizeAskedForIsTheOneTheThreadGets) {
    const std::size_t small = stackOfAThreadWith(kStack);
    const std::size_t large = stackOfAThreadWith(4 * kStack);
    EXPECT_GE(small, kStack);
    EXPECT_GE(large, 4 * kStack);
    EXPECT_LT(small, large) << "both threads got one size, not the one asked for";
}

TEST(Sampler, EveryFailureToStartIsASystemErrorAndStartsNothing) {
    SamplingThread sampler;
    bool ran = false;
    try {
        sampler.start([&] { ran = true; }, 1, "mk7:1");  // below the smallest stack there is
        ADD_FAILURE() << "a stack of one byte was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
        EXPECT_NE(std::string(error.what()).find("pthread_attr_setstacksize"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(samplingThreadCount(), 0);
    EXPECT_FALSE(ran);
    // The object stays usable: a later start with a sound stack runs.
    std::promise<void> done;
    ASSERT_TRUE(sampler.start([&] { done.set_value(); }, kStack, "mk7:2"));
    EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

TEST(Sampler, APauseRunsItsTimeWhenNoStopComes) {
    SamplingThread sampler;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sampler.pause(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    sampler.stop();
    EXPECT_FALSE(sampler.pause(10s)) << "after a stop a pause ends at once";
}

}  // namespace
