// A port that nothing listens on is told apart from a silent device: the
// device's host answers port unreachable, which the client sees at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "bacnet/BacnetNames.h"
#include "devhost/BacnetExchange.h"
#include "sim/SimulatedDevice.h"
#include "support/Emulator.h"
#include "support/LoopbackPort.h"
#include "support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

TEST(BacnetClientRefused, APortNobodyListensOnEndsTheExchangeAtOnceWithItsOwnReason) {
    const auto exchange = devhost::makeUdpExchange(10s);
    const unsigned short port = freePort();
    devhost::BacnetRequest request;
    request.objectType = bacnet::kBinaryInput;
    request.instance = 10143;
    std::uint8_t slot[4];
    for (int round = 0; round < 2; ++round) {  // and again on the same socket
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(exchange->send("127.0.0.1", port, request), 1);
        EXPECT_EQ(exchange->receive(slot), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited as for a silent device";
        EXPECT_EQ(exchange->lastFailure().kind, devhost::ExchangeFailure::Kind::Refused);
    }
    EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()),
              "nothing listens there: the device's host answered port unreachable");

    // A device that does listen afterwards answers as ever on the same socket.
    sim::SimulatedDevice device;
    ASSERT_EQ(exchange->send(device.address(), device.port(), request), 1);
    EXPECT_EQ(exchange->receive(slot), 1);
}

TEST(BacnetClientRefused, ThePassSaysSo) {
    const ProcessResult ran =
        runProcess(underEmulator({MORVAK7_BUILD_DIR "/bin/devhost", "--plugin", MORVAK7_PLUGIN_PATH,
                                  "--data-id", "1201", "--address", "127.0.0.1", "--port",
                                  std::to_string(freePort()), "--rounds", "1", "--seconds", "2"}),
                   60s);
    EXPECT_EQ(ran.exitCode, 3) << ran.err;
    EXPECT_NE(
        ran.err.find("devhost: data id 1201: pass failed at binary-input 10143: nothing listens there: the "
                     "device's host answered port unreachable"),
        std::string::npos)
        << ran.err;
}

}  // namespace
