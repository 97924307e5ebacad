// The stand-in keeps each device's state in a table of its own, outside the
// host classes: one entry per live device, there for every host operation
// from the first constructor to the last destructor.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "devhost/HostAccess.h"
#include "devhost/HostSide.h"
#include "host/KVXBacNetDevice.h"

namespace {

// The least concrete device: the host's operations are all it has.
class PlainDevice : public KVXBacNetDevice {
public:
    bool LoadFromCache(const unsigned char*, int) override { return false; }
    void RoundDone() override {}
};

// Hands a record over from its own constructor and destructor, where only
// the bases are built, or still there.
class EagerDevice : public PlainDevice {
public:
    EagerDevice() { publish(1); }
    ~EagerDevice() override { publish(2); }
    void publish(unsigned char byte) { KVXVDevice::SendSP(7, &byte, 1, false); }
};

std::size_t publishedCount(const KVXVDevice& device) {
    return devhost::stateOf(device).snapshot().published.size();
}

TEST(HostSide, EachDeviceHasItsOwnFromTheFirstConstructorToTheLastDestructor) {
    const std::size_t before = devhost::hostside::count();
    {
        EagerDevice first;
        PlainDevice second;
        EXPECT_EQ(devhost::hostside::count(), before + 2);
        EXPECT_EQ(publishedCount(first), 1u) << "recorded while only the bases were built";
        EXPECT_EQ(publishedCount(second), 0u) << "nothing of another device";
        EXPECT_NE(&devhost::stateOf(first), &devhost::stateOf(second));
        first.publish(3);
        EXPECT_EQ(publishedCount(first), 2u);
    }
    EXPECT_EQ(devhost::hostside::count(), before) << "every destructor empties its entry";
}

TEST(HostSide, DevicesMadeUsedAndDroppedOnManyThreadsKeepTheirOwnRecords) {
    const std::size_t before = devhost::hostside::count();
    constexpr int kThreads = 16;
    constexpr int kDevicesPerThread = 20;
    constexpr int kRecordsPerDevice = 25;
    std::vector<int> wrongCounts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrongCounts, t] {
            for (int d = 0; d < kDevicesPerThread; ++d) {
                auto device = std::make_unique<EagerDevice>();
                for (int r = 0; r < kRecordsPerDevice; ++r) device->publish(3);
                if (publishedCount(*device) != 1u + kRecordsPerDevice) ++wrongCounts[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongCounts, std::vector<int>(kThreads, 0));
    EXPECT_EQ(devhost::hostside::count(), before);
}

TEST(HostSide, AnInstalledExchangeServesItsDeviceAlone) {
    struct AlwaysAnswers : devhost::BacnetExchange {
        int send(const std::string&, unsigned short, const devhost::BacnetRequest&) override { return 1; }
        int receive(std::uint8_t (&slot)[4]) override {
            slot[0] = slot[1] = slot[2] = slot[3] = 0;
            return 1;
        }
    };
    PlainDevice scripted;
    PlainDevice other;
    devhost::HostAccess::installExchange(scripted, std::make_unique<AlwaysAnswers>());
    EXPECT_EQ(scripted.Receive(), 1);
    EXPECT_EQ(other.Receive(), 0) << "this device has no client until its first request";
}

}  // namespace
