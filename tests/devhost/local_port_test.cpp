// --local-port: the pass's requests go out from the port asked for, and a
// port that another program holds is named as such.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "bacnet/BacnetNames.h"
#include "devhost/BacnetExchange.h"
#include "devhost/app/Options.h"
#include "support/LoopbackPort.h"

namespace {

using namespace std::chrono_literals;

devhost::BacnetRequest presentValue() {
    devhost::BacnetRequest request;
    request.objectType = bacnet::kBinaryInput;
    request.instance = 10143;
    return request;
}

TEST(DevhostLocalPort, RequestsGoOutFromThePortAsked) {
    LoopbackSocket device;
    // Picked in advance, so the test knows which source port to expect.
    const unsigned short local = freePort();
    const auto exchange = devhost::makeUdpExchange(200ms, local);
    ASSERT_EQ(exchange->send("127.0.0.1", device.port, presentValue()), 1);
    // The bounded wait turns a request that never arrives into a failure after five seconds, where
    // recvfrom alone would block.
    pollfd ready{device.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    std::vector<std::uint8_t> buffer(2048);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ASSERT_GT(
        ::recvfrom(device.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length),
        0);
    // The port arrives in network byte order and is converted before the comparison.
    EXPECT_EQ(ntohs(from.sin_port), local);
}

TEST(DevhostLocalPort, APortAnotherProgramHoldsIsNamed) {
    LoopbackSocket holder;  // bound to 127.0.0.1 only; the client asks for every address of that port
    const auto exchange = devhost::makeUdpExchange(200ms, holder.port);
    // The destination does not matter: the local port cannot be had, so send returns 0 and the
    // reason is left in lastFailure().
    EXPECT_EQ(exchange->send("127.0.0.1", 47808, presentValue()), 0);
    const devhost::ExchangeFailure failure = exchange->lastFailure();
    EXPECT_EQ(failure.kind, devhost::ExchangeFailure::Kind::SendFailed);
    // rfind from position 0 tests for a prefix, so what follows the last colon may vary.
    EXPECT_EQ(
        bacnet::describeFailure(failure).rfind(
            "send failed: local port " + std::to_string(holder.port) + " is taken by another program: ", 0),
        0u)
        << bacnet::describeFailure(failure);
}

TEST(DevhostLocalPort, GoesWithOneDeviceOnly) {
    const char* const one[] = {"devhost", "--address", "1.2.3.4", "--local-port", "47808"};
    EXPECT_EQ(devhost::parseOptions(5, one).localPort, 47808);
    // The same port option beside a list of devices has to be refused as a usage error, not
    // silently ignored.
    const char* const many[] = {"devhost", "--devices", "d.json", "--local-port", "47808"};
    EXPECT_THROW(devhost::parseOptions(5, many), devhost::UsageError);
}

}  // namespace
