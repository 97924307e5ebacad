// One poll pass of the driver over loopback UDP, through the stand-in host's
// own BACnet client, against the simulated field device.
#include <gtest/gtest.h>

#include <optional>

#include "devhost/app/RecordCodec.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/HostAccess.h"
#include "sim/SimulatedDevice.h"
#include "support/CapturedLines.h"
#include "support/PassLines.h"
#include "testing/Morvak7Probe.h"

namespace {

using namespace std::chrono_literals;

// The stand-in's client, with one send that fails as a full socket buffer would.
class FailOneSend : public devhost::BacnetExchange {
public:
    // failingSend counts from 1. With 0 no send fails, because the counter is already 1 at the
    // first comparison.
    FailOneSend(std::unique_ptr<devhost::BacnetExchange> inner, int failingSend)
        : inner_(std::move(inner)), failingSend_(failingSend) {}
    int send(const std::string& address, unsigned short port,
             const devhost::BacnetRequest& request) override {
        // The failed send is counted but never reaches the inner client. With 5, four requests go
        // out, the fifth reports 0, and later ones would pass again.
        if (++sends_ == failingSend_) return 0;
        return inner_->send(address, port, request);
    }
    int receive(std::uint8_t (&slot)[4]) override { return inner_->receive(slot); }

private:
    std::unique_ptr<devhost::BacnetExchange> inner_;
    int failingSend_;
    int sends_ = 0;
};

class PollOverLoopback : public ::testing::Test {
protected:
    // The simulated device comes first because its port goes into the driver's configuration. The
    // short timeout keeps a case with an unanswered request quick.
    void SetUp() override {
        field = std::make_unique<sim::SimulatedDevice>();
        device = std::make_unique<morvak7>();
        Json::Value config;
        config["address"] = "127.0.0.1";
        config["port"] = field->port();
        config["apduTimeoutMs"] = 150;
        ASSERT_TRUE(device->Init(std::weak_ptr<KVXController>{}, 9, config));
    }
    devhost::HostLog host() { return devhost::stateOf(*device).snapshot(); }

    // Members are destroyed in reverse order, so the driver goes while the simulated device it
    // talks to still exists.
    std::unique_ptr<sim::SimulatedDevice> field;
    std::unique_ptr<morvak7> device;
};

TEST_F(PollOverLoopback, SevenValueLinesThenARound) {
    field->setBinaryValue(10158, 2);
    field->setBinaryValue(10152, 257);
    CapturedStdout out;
    // The pass runs on the test's own thread, so its lines and its record are complete when the
    // call returns.
    device->do_sample();
    std::vector<std::string> expected = passLines();
    // Index 0 is the RefreshStatus line and index 1 is point 10143. The line of 10152 needs no
    // change: 257 is 0x101, whose low byte is 1.
    expected[2] = "127.0.0.1 get 3 10158 value:2";  // the state set above
    EXPECT_EQ(out.lines(), expected);
    const devhost::HostLog log = host();
    ASSERT_EQ(log.published.size(), 1u);
    const std::optional<devhost::RecordFields> record = devhost::decodeRecord(log.published[0].bytes);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(record->states, record->states + 4),
              (std::vector<std::uint8_t>{1, 2, 1, 0}))
        << "257 keeps its low byte";
    // Exact comparison is intended: the values travel as 32-bit reals, and 0.1234567f would show a
    // loss of precision on the way.
    EXPECT_EQ(record->values[0], 21.5f);
    EXPECT_EQ(record->values[1], 0.1234567f);
    EXPECT_EQ(record->values[2], -3.25f);
    // One request for each point, so nothing was asked twice.
    EXPECT_EQ(field->requestsReceived(), 7u);
}

TEST_F(PollOverLoopback, APassEndsAtItsFirstFailedExchange) {
    struct Case {
        const char* name;
        int failingSend;            // 0: none
        std::uint32_t silentPoint;  // 0: none
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"first analog request not sent",
         5,
         0,
         {"morvak7::RefreshStatus", "127.0.0.1 get 3 10143 value:1", "127.0.0.1 get 3 10158 value:0",
          "127.0.0.1 get 3 10152 value:1", "127.0.0.1 get 3 10170 value:0", "send failed"}},
        {"second binary input unanswered",
         0,
         10158,
         {"morvak7::RefreshStatus", "127.0.0.1 get 3 10143 value:1", "receive failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pair of devices, so neither a fault nor a host record carries
        // over from the case before.
        SetUp();
        // This replaces the client that the device had after Init, so the 150 ms timeout has to be
        // given again here.
        if (c.failingSend)
            devhost::HostAccess::installExchange(
                *device, std::make_unique<FailOneSend>(devhost::makeUdpExchange(150ms), c.failingSend));
        if (c.silentPoint) field->setFault(c.silentPoint, sim::Fault{sim::FaultKind::Silent, 0ms, -1});
        CapturedStdout out;
        device->do_sample();
        EXPECT_EQ(out.lines(), c.lines);
        // A pass that breaks off publishes nothing and writes no history, even though some points
        // were already read: four in the first case, one in the second.
        EXPECT_TRUE(host().published.empty());
        EXPECT_TRUE(host().history.empty());
    }
}

}  // namespace
