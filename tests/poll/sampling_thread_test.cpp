// The sampling thread: started by InitSetting, one per device, stopped and
// joined by the destructor, and kept alive by exceptions in a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "driver/morvak7Points.h"
#include "poll/PollFixture.h"
#include "support/CapturedLines.h"
#include "support/Sanitizers.h"
#include "support/ThreadCount.h"
#include "support/ThreadStack.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Mode 0 loads nothing, so InitSetting writes only its mode line.
Json::Value modeZero() {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "0";
    return settings;
}

// Checks about every 5 ms until enough requests are recorded or the time is up. The check after
// the loop counts requests that arrived during the last sleep, and gives one look even with a zero
// timeout.
bool waitForRequests(ScriptedExchange& exchange, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (exchange.requests().size() >= count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return exchange.requests().size() >= count;
}

using SamplingThread = PollFixture;

TEST_F(SamplingThread, InitSettingStartsOnePollerAndReturnsTheLayersResult) {
    exchange->add(fullPass({1, 0, 0, 0}, {1, 2, 3}));
    CapturedStdout out;
    // A thread left over from another test would make the count of 1 below meaningless.
    ASSERT_EQ(samplingThreadCount(), 0);
    EXPECT_TRUE(device->InitSetting(modeZero()));
    EXPECT_EQ(samplingThreadCount(), 1);
    EXPECT_TRUE(hasSamplingThreadFor(42)) << "named after its device's data id";
    // A bound for a loaded machine, not a timing goal.
    EXPECT_TRUE(devhost::stateOf(*device).waitFor(
        [](const devhost::HostLog& log) { return log.published.size() >= 1; }, 30s));
    EXPECT_TRUE(device->InitSetting(modeZero())) << "a reload";
    EXPECT_TRUE(device->InitSetting(modeZero()));
    EXPECT_EQ(samplingThreadCount(), 1) << "a later InitSetting starts no further thread";
    EXPECT_EQ(device->DataId(), 42u);
    // One entry for each of the three calls: a reload starts no thread but still reaches the host
    // layer.
    EXPECT_EQ(host().settings.size(), 3u);
    // A second poller would ask for some point twice among the first seven
    // requests; one poller asks for them in table order, however slow the
    // machine, whether or not its next pass has begun.
    const std::vector<ScriptedExchange::Request> requests = exchange->requests();
    // Guards the indexing below; more than seven is allowed, since a further pass may have begun.
    ASSERT_GE(requests.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(requests[i].request.instance, static_cast<unsigned>(kMorvak7Points[i].instance))
            << "request " << i;
    device.reset();
    EXPECT_EQ(samplingThreadCount(), 0) << "the destructor joins the thread";
}

TEST_F(SamplingThread, PollsOnASmallStackSoThatManyDevicesFitA32BitAddressSpace) {
    // Atomic because the sampling thread writes it and the test thread reads it.
    std::atomic<std::size_t> stackSize{0};
    ScriptedExchange::Step probe = ScriptedExchange::unanswered();
    probe.onSend = [&stackSize] { stackSize = currentThreadStackSize(); };
    exchange->add(probe);
    CapturedStdout out;
    device->InitSetting(modeZero());
    ASSERT_TRUE(waitForRequests(*exchange, 1, 5s));
    // Joining first ensures that the hook, which writes to a local variable by reference, has
    // finished before the size is read.
    device.reset();
    EXPECT_GE(stackSize.load(), kSamplingThreadStack);
    if (!kThreadSanitizer) {
        EXPECT_LT(stackSize.load(), 2 * kSamplingThreadStack)
            << "the reserve asked for, not the process default of several MiB";
    }
}

TEST_F(SamplingThread, ThreadRunsEvenWhenTheLayersInitSettingThrows) {
    exchange->add(fullPass({1, 0, 0, 0}, {1, 2, 3}));
    Json::Value settings;
    // The mode is an array here where the other tests give a string; JsonCpp throws when asked to
    // convert an array to a plain value.
    settings["appSetting"]["b_mode"] = Json::Value(Json::arrayValue);
    settings["appSetting"]["b_mode"].append(5);
    CapturedStdout out;
    EXPECT_ANY_THROW(device->InitSetting(settings));
    // Seven requests make one whole pass, so the thread did more than start.
    EXPECT_TRUE(waitForRequests(*exchange, 7, 5s)) << "the thread was started before the layer ran";
    EXPECT_TRUE(host().settings.empty()) << "the host's InitSetting did not run";
}

TEST_F(SamplingThread, DestroyingADeviceCutsThePauseShort) {
    exchange->add(fullPass({1, 0, 0, 0}, {1, 2, 3}));
    CapturedStdout out;
    device->InitSetting(modeZero());
    // Once the round is published the pass is over or nearly so, and the reset meets the thread at
    // its pause. The 2500 ms bound is half that pause, which leaves room for a slow machine.
    ASSERT_TRUE(devhost::stateOf(*device).waitFor(
        [](const devhost::HostLog& log) { return log.published.size() == 1; }, 5s));
    const auto start = Clock::now();
    device.reset();
    EXPECT_LT(Clock::now() - start, 2500ms) << "the destructor waited out the 5 s pause";
}

TEST_F(SamplingThread, DestroyingADeviceWaitsAtMostForTheCurrentExchange) {
    ScriptedExchange::Step slow = ScriptedExchange::unanswered();
    slow.receiveDelay = 300ms;  // a silent device, answered by the client's timeout
    for (int i = 0; i < 7; ++i) exchange->add(slow);
    CapturedStdout out;
    device->InitSetting(modeZero());
    ASSERT_TRUE(waitForRequests(*exchange, 1, 5s));
    const auto start = Clock::now();
    device.reset();
    EXPECT_LT(Clock::now() - start, 2500ms);
    // The time bound alone would not show further exchanges: all seven slow steps would take 7 x
    // 300 ms = 2.1 s, still under 2500 ms. The count does show them, and the spare steps are there
    // for such requests to find.
    EXPECT_EQ(exchange->requests().size(), 1u) << "no further exchange after the stop";
}

TEST_F(SamplingThread, ExceptionInAPassIsLoggedAndTheNextPassFollowsFiveSecondsLater) {
    ScriptedExchange::Step faulty;
    faulty.throwOnSend = true;
    exchange->add(faulty);
    exchange->add(fullPass({1, 1, 1, 1}, {4, 5, 6}));
    CapturedStdout out;
    device->InitSetting(modeZero());
    ASSERT_TRUE(waitForRequests(*exchange, 1, 5s));
    // Taken only after the polling wait has seen the request, so a little after the fault itself.
    // The gap measured from here can fall just short of 5 s, hence the 4900 ms limit.
    const auto firstPassEnded = Clock::now();
    ASSERT_TRUE(devhost::stateOf(*device).waitFor(
        [](const devhost::HostLog& log) { return log.published.size() == 1; }, 15s))
        << "the thread went on polling after the exception";
    EXPECT_GE(Clock::now() - firstPassEnded, 4900ms) << "the next pass starts 5 s after the last";
    // Joins the thread before the output is read, so no line is still being written and no third
    // pass can add to the counts.
    device.reset();
    const auto lines = out.lines();
    int exceptionLines = 0, firstLines = 0;
    for (const auto& line : lines) {
        // The text after the colon is the exception's own message, so the match also shows that it
        // reaches the log.
        if (line == "morvak7::sample_data exception: scripted send fault") ++exceptionLines;
        if (line == "morvak7::RefreshStatus") ++firstLines;
    }
    EXPECT_EQ(exceptionLines, 1);
    // One opening line from the pass that threw and one from the complete pass: it is written
    // before the first request goes out.
    EXPECT_EQ(firstLines, 2);
}

}  // namespace
