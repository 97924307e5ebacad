// Many devices in one process, each polling a simulated device for a bounded
// time: every device completes its rounds, every sampling thread is gone once
// its device is destroyed, and the memory a device costs is measured.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "WireDevice.h"
#include "support/CapturedLines.h"

namespace {

using namespace std::chrono_literals;

// MORVAK7_LOAD_DEVICES sets another count for a one-off measurement (the
// address space of a thousand devices on the 32-bit unit, say).
int deviceCount() {
    const char* given = std::getenv("MORVAK7_LOAD_DEVICES");
    const int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : 200;
}

constexpr int kSims = 4;
constexpr std::size_t kRounds = 2;  // the second comes after the 5 s pause

TEST(Load, TwoHundredDevicesCompleteTheirRoundsAndLeaveNoThreadBehind) {
    const int kDevices = deviceCount();
    std::vector<std::unique_ptr<sim::SimulatedDevice>> sims;
    for (int s = 0; s < kSims; ++s) sims.push_back(std::make_unique<sim::SimulatedDevice>());
    CapturedStdout quiet;  // eight log lines per device and pass

    const int threadsBefore = samplingThreadCount();
    const long residentBefore = wire::residentKb();
    const long virtualBefore = wire::virtualKb();
    ASSERT_EQ(threadsBefore, 0);

    std::vector<std::unique_ptr<morvak7>> devices;
    for (int d = 0; d < kDevices; ++d) {
        devices.push_back(wire::makeDevice(*sims[d % kSims], 1000 + static_cast<unsigned>(d), 2000ms));
        ASSERT_NE(devices.back(), nullptr);
        devices.back()->InitSetting(wire::modeSettings("0"));
    }
    const int threadsPolling = samplingThreadCount();
    EXPECT_EQ(threadsPolling, kDevices) << "one sampling thread per device";
    EXPECT_TRUE(hasSamplingThreadFor(1000) && hasSamplingThreadFor(1000 + kDevices - 1));

    for (int d = 0; d < kDevices; ++d) {
        ASSERT_TRUE(wire::waitForRounds(*devices[d], kRounds, 15s)) << "device " << d << " stalled";
    }
    const long residentPolling = wire::residentKb();
    const long virtualPolling = wire::virtualKb();
    for (int d = 0; d < kDevices; ++d) {
        const devhost::HostLog log = wire::hostLog(*devices[d]);
        for (const devhost::PublishedRecord& round : log.published) {
            ASSERT_EQ(round.bytes.size(), sizeof(morvak7_Data_t));
            const wire::Record record = wire::decode(round.bytes);
            EXPECT_EQ(record.dataId, 1000u + static_cast<unsigned>(d));
            EXPECT_EQ(record.values, wire::simDefaults()) << "device " << d;
        }
    }
    std::size_t requests = 0;
    for (const auto& s : sims) requests += s->requestsReceived();
    EXPECT_GE(requests, kDevices * kRounds * wire::kPoints.size());

    devices.clear();
    const int threadsAfter = samplingThreadCount();
    EXPECT_EQ(threadsAfter, 0) << threadsAfter << " threads outlived their devices";
    const long residentAfter = wire::residentKb();

    // Address space matters on the 32-bit unit, where every sampling thread
    // maps a stack.
    const double perDevice = static_cast<double>(residentPolling - residentBefore) / kDevices;
    const double virtualPerDevice = static_cast<double>(virtualPolling - virtualBefore) / kDevices;
    std::fprintf(
        stderr,
        "load: %d devices, %zu requests answered; sampling threads %d before, %d while polling, %d after; "
        "resident %ld kB before, %ld kB polling (%.1f kB per device), %ld kB after; "
        "address space in use %.0f kB per device (a thread's default stack: %ld kB)\n",
        kDevices, requests, threadsBefore, threadsPolling, threadsAfter, residentBefore, residentPolling,
        perDevice, residentAfter, virtualPerDevice, wire::defaultThreadStackKb());
    RecordProperty("resident_kb_per_device", static_cast<int>(perDevice + 0.5));
    RecordProperty("address_space_kb_per_device", static_cast<int>(virtualPerDevice + 0.5));
}

}  // namespace
