// Faults over the wire: each case is a morvak7 device polling its own simulated
// device, whose first answer for one point goes wrong in one way of the
// simulator's catalogue. All cases poll at the same time, so the 5 s pause
// between passes is waited out once for all of them.
//
// For every case: the first pass ends at the faulty point with no round (or,
// where the fault must be seen through, completes with the device's true
// values); the device is polled again; the next pass, after the device has
// new values, publishes all seven of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WireDevice.h"
#include "support/CapturedLines.h"

namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;

constexpr auto kApduTimeout = 600ms;

struct FaultCase {
    const char* name;
    FaultKind kind;
    int point;  // 1-7, table order; 0: every point of the device
    std::chrono::milliseconds delay;
    bool firstPassFails;
};

const FaultCase kCases[] = {
    {"silent device", FaultKind::Silent, 0, 0ms, true},
    {"answer after the timeout", FaultKind::Delay, 3, kApduTimeout + 400ms, true},
    {"answer with the next invoke id", FaultKind::WrongInvokeId, 1, 0ms, true},
    {"error", FaultKind::Error, 4, 0ms, true},
    {"reject", FaultKind::Reject, 5, 0ms, true},
    {"abort", FaultKind::Abort, 6, 0ms, true},
    {"truncated answer", FaultKind::Truncated, 7, 0ms, true},
    {"oversized answer", FaultKind::Oversized, 5, 0ms, true},
    {"value of another type", FaultKind::WrongValueType, 2, 0ms, true},
    {"duplicated answer", FaultKind::Duplicate, 1, 30ms, false},
    {"garbage and a forged answer from another port", FaultKind::GarbageFromOtherPort, 6, 80ms, false},
    {"slow answer within the timeout", FaultKind::Delay, 2, 80ms, false},
};

struct Running {
    const FaultCase* fault;
    std::unique_ptr<sim::SimulatedDevice> sim;
    std::unique_ptr<morvak7> device;
};

int failingCases() {
    return static_cast<int>(std::count_if(std::begin(kCases), std::end(kCases),
                                          [](const FaultCase& c) { return c.firstPassFails; }));
}

std::size_t firstPassRequests(const FaultCase& c) {
    if (!c.firstPassFails) return wire::kPoints.size();
    return c.point == 0 ? 1 : static_cast<std::size_t>(c.point);
}

TEST(WireFaults, FailedPassPublishesNothingAndTheNextCompletePassPublishesSevenFreshValues) {
    std::vector<Running> cases;
    for (const FaultCase& c : kCases) {
        Running run{&c, std::make_unique<sim::SimulatedDevice>(), nullptr};
        Fault fault{c.kind, c.delay, c.point == 0 ? -1 : 1};
        if (c.point == 0)
            run.sim->setFault(fault);
        else
            run.sim->setFault(wire::kPoints[static_cast<std::size_t>(c.point - 1)], fault);
        cases.push_back(std::move(run));
    }

    CapturedStdout out;
    const auto start = std::chrono::steady_clock::now();
    unsigned int dataId = 900;
    for (Running& run : cases) {
        run.device = wire::makeDevice(*run.sim, dataId++, kApduTimeout);
        ASSERT_NE(run.device, nullptr) << run.fault->name;
        run.device->InitSetting(wire::modeSettings("0"));  // polling starts
    }

    // Every first pass is over well before the 5 s pause ends.
    std::this_thread::sleep_until(start + 3s);
    for (Running& run : cases) {
        SCOPED_TRACE(run.fault->name);
        const devhost::HostLog log = wire::hostLog(*run.device);
        EXPECT_EQ(run.sim->requestsReceived(), firstPassRequests(*run.fault))
            << "the first pass must end at the faulty point and ask nothing after it";
        if (run.fault->firstPassFails) {
            EXPECT_TRUE(log.published.empty()) << "a failed pass completed a round";
            EXPECT_TRUE(log.history.empty());
        } else {
            ASSERT_EQ(log.published.size(), 1u);
            const wire::Record record = wire::decode(log.published[0].bytes);
            EXPECT_EQ(record.values, wire::simDefaults()) << wire::describe(record.values);
        }
    }

    // The device comes back, with new values.
    int k = 0;
    for (Running& run : cases) {
        run.sim->clearFaults();
        wire::setValues(*run.sim, wire::freshValues(k++));
    }

    k = 0;
    for (Running& run : cases) {
        SCOPED_TRACE(run.fault->name);
        const std::size_t before = run.fault->firstPassFails ? 0 : 1;
        ASSERT_TRUE(wire::waitForRounds(*run.device, before + 1, 12s)) << "the device was not polled again";
        const devhost::HostLog log = wire::hostLog(*run.device);
        ASSERT_EQ(log.published.size(), before + 1);
        ASSERT_EQ(log.history.size(), before + 1);
        ASSERT_EQ(log.published.back().bytes.size(), sizeof(morvak7_Data_t));
        const wire::Record record = wire::decode(log.published.back().bytes);
        EXPECT_EQ(record.dataId, 900u + static_cast<unsigned>(k));
        EXPECT_EQ(record.values, wire::freshValues(k)) << wire::describe(record.values);
        EXPECT_EQ(log.history.back(), log.published.back().bytes);
        EXPECT_EQ(run.sim->requestsReceived(), firstPassRequests(*run.fault) + wire::kPoints.size());
        ++k;
    }
    for (Running& run : cases) run.device.reset();

    const std::vector<std::string> lines = out.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "receive failed"), failingCases());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "send failed"), 0);
}

}  // namespace
