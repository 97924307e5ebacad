/*
 * Tests the UDP client from devhost::makeUdpExchange over real loopback sockets, mostly against a
 * sim::SimulatedDevice in the same process. A typical test sets a fault on a point, sends one
 * request, checks what receive returns (1 with a value in the four-byte slot, 0 without) and may
 * ask lastFailure or lastRemark for the reason. The device holds the points, the faults and a
 * request count, while the exchange holds the outstanding request and the last outcome. Several
 * tests run in real time, so their delays and timeouts depend on each other and have to be changed
 * together.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "SimFixture.h"
#include "bacnet/BacnetCodec.h"
#include "bacnet/BacnetNames.h"
#include "devhost/StopWake.h"

using sim::FaultKind;
using Clock = std::chrono::steady_clock;

using sim::faultKindName;

// Gives the suite its name. GoogleTest builds a new fixture for each test, so points and faults
// changed on the device do not leak into the next test.
class BacnetClient : public SimFixture {};

TEST_F(BacnetClient, ReadsTheDevicesPointsIntoTheSlot) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    const std::pair<unsigned, std::int32_t> binary[] = {{10143, 1}, {10158, 0}, {10152, 1}, {10170, 0}};
    for (const auto& point : binary) {
        ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, point.first, slot), 1) << point.first;
        EXPECT_EQ(asInteger(slot), point.second) << point.first;
    }
    const std::pair<unsigned, float> analog[] = {{19224, 21.5f}, {10476, 0.1234567f}, {10473, -3.25f}};
    for (const auto& point : analog) {
        ASSERT_EQ(read(*exchange, OBJECT_ANALOG_INPUT, point.first, slot), 1) << point.first;
        // Analog values are compared by their bits, because as floats -0.0f and 0.0f are equal and
        // a lost sign would go unnoticed.
        EXPECT_EQ(bits(slot), bits(point.second)) << point.first;
    }

    // 257 is 0x101: a client that kept only the low byte would deliver 1, so this shows that the
    // whole state reaches the slot.
    device.setBinaryValue(10158, 257);
    device.setAnalogValue(10476, -0.0f);
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10158, slot), 1);
    EXPECT_EQ(asInteger(slot), 257);
    ASSERT_EQ(read(*exchange, OBJECT_ANALOG_INPUT, 10476, slot), 1);
    EXPECT_EQ(bits(slot), bits(-0.0f));
    // Four binary reads, three analog reads and the two after the change make nine, so the client
    // sent each request once and repeated none.
    EXPECT_EQ(device.requestsReceived(), 9u);
}

// A refused send returns 0 and leaves nothing outstanding, so the receive after it fails too. The
// count at the end shows that no datagram reached the device.
TEST_F(BacnetClient, SendsNothingToAnAddressThatIsNotIPv4) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    const char* const addresses[] = {"",          "localhost",  "127.0.0",    "127.0.0.1.1",    "::1",
                                     "256.0.0.1", " 127.0.0.1", "127.0.0.1 ", "127.0.0.1:47808"};
    for (const char* address : addresses) {
        EXPECT_EQ(exchange->send(address, device.port(),
                                 {OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL}),
                  0)
            << '"' << address << '"';
        EXPECT_EQ(exchange->receive(slot), 0) << '"' << address << '"';
    }
    EXPECT_EQ(exchange->send(device.address(), 0,
                             {OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL}),
              0);
    // 0x400000 is one more than 0x3FFFFF, the largest instance that fits in 22 bits. It has to be
    // refused, since it cannot be encoded without spilling into the object type.
    EXPECT_EQ(exchange->send(device.address(), device.port(),
                             {OBJECT_BINARY_INPUT, 0x400000, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL}),
              0);
    EXPECT_EQ(device.requestsReceived(), 0u);
}

TEST_F(BacnetClient, TakesOneAnswerPerRequest) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    EXPECT_EQ(exchange->receive(slot), 0);  // nothing asked yet
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(exchange->receive(slot), 0);  // the answer was taken
}

// Answers that end the transaction as soon as they arrive.
TEST_F(BacnetClient, FailsAtOnceOnAnAnswerWithoutAValueAndRecovers) {
    // Long enough that an answer over loopback cannot be mistaken for a timeout: a client that
    // ignored the bad answer would need the full 3 s and fail the elapsed-time check.
    const ms timeout(3000);
    auto exchange = client(timeout);
    std::uint8_t slot[4];
    for (FaultKind kind : {FaultKind::Error, FaultKind::Reject, FaultKind::Abort, FaultKind::Truncated,
                           FaultKind::WrongValueType, FaultKind::Oversized}) {
        // Both object types are tried, since each has its own expected datatype. The good values
        // differ as well, 0 and 21.5, so the recovery read also shows that the slot was written
        // anew.
        for (auto point :
             {std::make_pair(OBJECT_BINARY_INPUT, 10158u), std::make_pair(OBJECT_ANALOG_INPUT, 19224u)}) {
            device.setFault(point.second, fault(kind));
            const auto start = Clock::now();
            EXPECT_EQ(read(*exchange, point.first, point.second, slot), 0)
                << faultKindName(kind) << " " << point.second;
            EXPECT_LT(Clock::now() - start, timeout) << faultKindName(kind) << ": waited for the timeout";
            // The same exchange is used again once the fault is gone, which shows that a failed
            // answer leaves nothing behind that spoils the next request.
            device.setFault(point.second, fault(FaultKind::None));
            ASSERT_EQ(read(*exchange, point.first, point.second, slot), 1) << "after " << faultKindName(kind);
            EXPECT_EQ(bits(slot), point.first == OBJECT_BINARY_INPUT ? 0u : bits(21.5f))
                << faultKindName(kind);
        }
    }
}

TEST_F(BacnetClient, FailsOnTheDevicesErrorForAnUnknownObjectOrAnArrayIndex) {
    auto exchange = client(ms(3000));
    std::uint8_t slot[4];
    // Taken once for the three reads, so together they have to finish within a single timeout.
    const auto start = Clock::now();
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 4242, slot), 0);
    // Instance 10143 exists, but as a binary input: the object type has to match as well as the
    // number.
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_OUTPUT, 10143, slot), 0);
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot, 1), 0);
    EXPECT_LT(Clock::now() - start, ms(3000));
    // The three requests did reach the device, so the failures come from its answers and not from
    // a refused send.
    EXPECT_EQ(device.requestsReceived(), 3u);
}

// No answer to this request within the timeout: nothing, an answer to another
// invoke id, or one that comes too late.
TEST_F(BacnetClient, FailsAfterTheTimeoutWhenNoAnswerComesAndRecovers) {
    const ms timeout(150);
    auto exchange = client(timeout);
    std::uint8_t slot[4];
    // The 400 ms delay outlasts the 150 ms timeout. That case stands last, so its late answer
    // cannot arrive during the wait of another case.
    for (sim::Fault spoiled :
         {fault(FaultKind::Silent), fault(FaultKind::WrongInvokeId), fault(FaultKind::Delay, ms(400))}) {
        device.setFault(10143, spoiled);
        const auto start = Clock::now();
        EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0) << faultKindName(spoiled.kind);
        const auto waited = Clock::now() - start;
        // The lower bound shows that the client waited its full time and did not give up early on
        // the answer with the wrong id. The upper bound is loose, so a busy machine does not fail
        // the test.
        EXPECT_GE(waited, timeout) << faultKindName(spoiled.kind);
        EXPECT_LT(waited, ms(5000)) << faultKindName(spoiled.kind);
        device.setFault(10143, fault(FaultKind::None));
        ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1)
            << "after " << faultKindName(spoiled.kind);
        EXPECT_EQ(asInteger(slot), 1);
    }
}

TEST_F(BacnetClient, WaitsForAnAnswerWithinTheTimeout) {
    auto exchange = client(ms(2000));
    std::uint8_t slot[4];
    device.setFault(fault(FaultKind::Delay, ms(60)));
    ASSERT_EQ(read(*exchange, OBJECT_ANALOG_INPUT, 10473, slot), 1);
    EXPECT_EQ(bits(slot), bits(-3.25f));
}

// The late answer to the first request for 10143 (state 1) arrives while the
// client waits for the delayed answer to the second (state 0 by then): only
// the invoke id tells them apart.
TEST_F(BacnetClient, NeverTakesALateAnswerForTheNextRequest) {
    auto exchange = client(ms(400));
    std::uint8_t slot[4];
    // Counted from the first request: it times out at 400 ms and its answer comes at 600 ms. The
    // second request goes out at about 400 ms, is answered at about 700 ms and would time out at
    // 800 ms. The stale answer therefore lands inside the second wait, and changing one of these
    // times can move it out.
    device.setFault(10143, fault(FaultKind::Delay, ms(600), 1));
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0);
    device.setBinaryValue(10143, 0);
    device.setFault(10143, fault(FaultKind::Delay, ms(300), 1));
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(asInteger(slot), 0);
}

// The repeated answer to the first request for 10143 (state 1) arrives while
// the client waits for the delayed answer to the second (state 0 by then).
TEST_F(BacnetClient, IgnoresARepeatedAnswer) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    // The repeat follows the first answer by 100 ms, while the second request, sent right after
    // that answer, is answered only after 250 ms. The repeat thus falls into the second wait; with
    // a delay below 100 ms there the test would prove nothing.
    device.setFault(10143, fault(FaultKind::Duplicate, ms(100), 1));
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(asInteger(slot), 1);
    device.setBinaryValue(10143, 0);
    device.setFault(10143, fault(FaultKind::Delay, ms(250), 1));
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(asInteger(slot), 0);
    // One more read, of another point whose state is 1, shows that the client is still in step and
    // does not hand out a leftover 0.
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10152, slot), 1);
    EXPECT_EQ(asInteger(slot), 1);
}

// A forged answer (right invoke id, value + 1000) from another port of the
// device's address comes first; the device's own answer follows.
TEST_F(BacnetClient, HearsOnlyTheDevicesOwnPort) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    // The forged values would be 1021.5 for the first point and 1000 for the second, so a client
    // that skipped the port check would fail on the value. The 50 ms leave the forged answer time
    // to arrive first.
    device.setFault(fault(FaultKind::GarbageFromOtherPort, ms(50)));
    ASSERT_EQ(read(*exchange, OBJECT_ANALOG_INPUT, 19224, slot), 1);
    EXPECT_EQ(bits(slot), bits(21.5f));
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10170, slot), 1);
    EXPECT_EQ(asInteger(slot), 0);
}

// The reason of each failure, as the host tells it to a person.
TEST_F(BacnetClient, SaysWhyAnExchangeFailed) {
    auto exchange = client(ms(150));
    std::uint8_t slot[4];
    // One fault on one point, with the complete text that describeFailure has to give for it.
    struct Case {
        FaultKind kind;
        BACnetObjectType type;
        unsigned instance;
        std::string reason;
    };
    // The texts are compared whole, so the 150 ms in them has to match the timeout given to the
    // exchange above. The last case sets no fault: the device itself answers with an error,
    // because it has no point 4242.
    const Case cases[] = {
        {FaultKind::Silent, OBJECT_BINARY_INPUT, 10143, "no answer within 150 ms"},
        {FaultKind::Error, OBJECT_BINARY_INPUT, 10143, "Error: device: other"},
        {FaultKind::Reject, OBJECT_ANALOG_INPUT, 19224, "Reject: other"},
        {FaultKind::Abort, OBJECT_ANALOG_INPUT, 19224, "Abort: other"},
        {FaultKind::WrongValueType, OBJECT_ANALOG_INPUT, 19224,
         "a value of the wrong datatype: CharacterString"},
        {FaultKind::Oversized, OBJECT_BINARY_INPUT, 10143,
         "an answer that could not be decoded: larger than any BACnet/IP datagram"},
        {FaultKind::Truncated, OBJECT_ANALOG_INPUT, 19224,
         "an answer that could not be decoded: a Real of other than four octets"},
        {FaultKind::None, OBJECT_ANALOG_INPUT, 4242, "Error: object: unknown-object"},
    };
    for (const Case& c : cases) {
        device.setFault(c.instance, fault(c.kind));
        EXPECT_EQ(read(*exchange, c.type, c.instance, slot), 0) << c.reason;
        EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()), c.reason);
        device.setFault(c.instance, fault(FaultKind::None));
    }
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(exchange->lastFailure().kind, devhost::ExchangeFailure::Kind::None)
        << "a success clears the reason";

    // The address is what gets reported here, so the request can stay empty.
    EXPECT_EQ(exchange->send("localhost", device.port(), {}), 0);
    EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()),
              "no request sent: \"localhost\" is not an IPv4 address");
    // The failed send left no request behind, and this receive replaces the reason about the
    // address with its own.
    EXPECT_EQ(exchange->receive(slot), 0);
    EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()), "no request outstanding");
}

// A timeout that came while datagrams arrived says what they were.
TEST_F(BacnetClient, NamesTheDatagramsItIgnoredWhenNoAnswerMatched) {
    auto exchange = client(ms(150));
    std::uint8_t slot[4];
    device.setFault(10143, fault(FaultKind::WrongInvokeId));
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0);
    const devhost::ExchangeFailure wrongId = exchange->lastFailure();
    EXPECT_EQ(wrongId.ignored, 1u);
    // Kept in a named variable because the matches in ids point into this string and are read
    // further down.
    const std::string text = bacnet::describeFailure(wrongId);
    std::smatch ids;
    ASSERT_TRUE(std::regex_match(
        text, ids,
        std::regex("no matching answer within 150 ms; ignored 1 from 127\\.0\\.0\\.1:" +
                   std::to_string(device.port()) + ": invoke id ([0-9]+), expected ([0-9]+)")))
        << text;
    // The device answers with the id one above the expected one. An invoke id is a single octet,
    // so 255 is followed by 0, hence the remainder by 256.
    EXPECT_EQ(std::stoi(ids[1]), (std::stoi(ids[2]) + 1) % 256) << text;
    // The kind alone leaves out the ignored datagrams, with their port and ids that change from
    // run to run.
    EXPECT_EQ(bacnet::describeFailureKind(wrongId), "no matching answer within 150 ms");

    // Garbage and a forged answer from another port; the real answer comes too late.
    device.setFault(10143, fault(FaultKind::GarbageFromOtherPort, ms(400)));
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0);
    // The port is matched as any number, since the test does not know which port the forged
    // datagrams come from.
    const std::string other = bacnet::describeFailure(exchange->lastFailure());
    EXPECT_TRUE(std::regex_match(other, std::regex("no matching answer within 150 ms; ignored 2 from "
                                                   "127\\.0\\.0\\.1:[0-9]+: not from the device's address "
                                                   "and port")))
        << other;

    // The real answer to the previous request is still under way. That request went out at about
    // 150 ms, so its answer is due at about 550 ms, while this wait runs from about 300 to 450 ms.
    // A shorter delay above could drop it into this wait and spoil the check for nothing ignored.
    device.setFault(10143, fault(FaultKind::Silent));
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0);
    EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()), "no answer within 150 ms")
        << "nothing ignored: the plain reason";
}

// A stop ends the wait for an answer at once, whatever the timeout, and
// every wait after it.
TEST_F(BacnetClient, AStopEndsTheWaitForAnAnswerAtOnce) {
    // Shared between the test, which triggers it, and the exchange, which watches it while it
    // waits.
    const auto wake = std::make_shared<devhost::StopWake>();
    auto exchange = devhost::makeUdpExchange(ms(60000), wake);
    std::uint8_t slot[4];
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1) << "no stop yet: answers are taken";
    // With the device silent, only the stop or the 60 s timeout can end the next read.
    device.setFault(fault(FaultKind::Silent));
    std::thread stopper([&] {
        // Gives the main thread time to be inside the wait. Should the trigger come first, the
        // read fails with Stopped all the same, as the last read of this test shows.
        std::this_thread::sleep_for(ms(100));
        wake->trigger();
    });
    const auto start = Clock::now();
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0);
    const auto waited = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(exchange->lastFailure().kind, devhost::ExchangeFailure::Kind::Stopped);
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait ended by the stop, not by the 60 s timeout";
    EXPECT_EQ(bacnet::describeFailure(exchange->lastFailure()),
              "the run stopped while waiting for the answer");

    // The device would answer again from here on, so the failure below can come only from the
    // stop.
    device.clearFaults();
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 0) << "a stop is for good";
    EXPECT_EQ(exchange->lastFailure().kind, devhost::ExchangeFailure::Kind::Stopped);
}

TEST_F(BacnetClient, RemarksOnAStateThatIsNotZeroOrOne) {
    auto exchange = client(ms(1000));
    std::uint8_t slot[4];
    // 256 is 0x100, whose low byte is 0: a state that is not zero would look like zero to a reader
    // of that byte, which is why the answer counts as good but carries a remark.
    device.setBinaryValue(10143, 256);
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(asInteger(slot), 256) << "the slot holds the value; the plug-in takes its low byte";
    EXPECT_EQ(bacnet::describeRemark(exchange->lastRemark()),
              "a state that is not 0 or 1: Enumerated 256 (the plug-in keeps its low byte, 0)");
    device.setBinaryValue(10143, 1);
    ASSERT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(exchange->lastRemark().kind, devhost::AnswerRemark::Kind::None) << "a new answer, no remark";
}

// A device whose client cannot have a socket names the system's reason.
TEST_F(BacnetClient, NamesTheSystemsReasonWhenNoSocketCanBeOpened) {
#ifdef __SANITIZE_ADDRESS__
    // The address and undefined-behaviour build: UBSan checks a call's dynamic
    // type through a pipe of its own, and in a process out of descriptors it
    // reports the check as an invalid vptr.
    GTEST_SKIP() << "needs a build without UBSan's vptr check (native, tsan and arm stages run it)";
#endif
    // Created before the limit drops. The failure is expected from send, so the limit is lowered
    // around that call alone.
    auto exchange = client(ms(150));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number. If 0 to 6 are open it returns 7, and a limit
    // of 7 then allows no number above 6, while descriptors already open keep working.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Copied so that only the soft limit changes. With the hard limit untouched, the process may
    // raise the soft one again without privileges.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // every new descriptor is beyond the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int sent = exchange->send(device.address(), device.port(),
                                    {OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL});
    // The failure is copied and the limit restored before anything is checked: a failing check
    // could need a descriptor itself, and an ASSERT that returned early would leave the limit in
    // force for later tests.
    const devhost::ExchangeFailure failure = exchange->lastFailure();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(failure.kind, devhost::ExchangeFailure::Kind::SendFailed);
    EXPECT_EQ(failure.systemError, EMFILE);
    const std::string text = bacnet::describeFailure(failure);
    EXPECT_NE(text.find("cannot open a UDP socket"), std::string::npos) << text;
    EXPECT_NE(text.find("(EMFILE)"), std::string::npos) << text;
    std::uint8_t slot[4];
    EXPECT_EQ(read(*exchange, OBJECT_BINARY_INPUT, 10143, slot), 1) << "and it recovers once it can";
}

// A device that answers in another datatype than its object type's own.
TEST_F(BacnetClient, TakesTheValueInWhateverNumericDatatypeTheDeviceSends) {
    // The values convert without loss into the datatypes assigned to them, so the bits can be
    // compared exactly. -300 does not fit in one octet, so the sign has to survive a longer
    // integer.
    sim::DeviceConfig config;
    config.analogInputs = {{19224, 21.0f}, {10476, -300.0f}, {10473, 2.5f}};
    config.binaryInputs = {{10143, 1}, {10158, 0}};
    config.valueTypes = {{19224, sim::ValueType::Unsigned},
                         {10476, sim::ValueType::Signed},
                         {10473, sim::ValueType::Double},
                         {10143, sim::ValueType::Real},
                         {10158, sim::ValueType::Boolean}};
    // A second device beside the fixture's own, which has its default configuration. The fixture's
    // read always addresses that one, so the lambda below repeats its steps for this device.
    sim::SimulatedDevice typed(config);
    auto exchange = client(ms(1000));
    auto readFrom = [&](BACnetObjectType type, unsigned instance, std::uint8_t(&slot)[4]) {
        if (exchange->send(typed.address(), typed.port(),
                           {type, instance, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL}) == 0)
            return -1;
        return exchange->receive(slot);
    };
    std::uint8_t slot[4];
    const std::pair<unsigned, float> analog[] = {{19224, 21.0f}, {10476, -300.0f}, {10473, 2.5f}};
    for (const auto& point : analog) {
        ASSERT_EQ(readFrom(OBJECT_ANALOG_INPUT, point.first, slot), 1) << point.first;
        EXPECT_EQ(bits(slot), bits(point.second)) << point.first;
    }
    // Whatever datatype was sent, a binary input arrives in the slot as an integer: the bits of a
    // float 1.0 would not read as 1 here.
    ASSERT_EQ(readFrom(OBJECT_BINARY_INPUT, 10143, slot), 1);
    EXPECT_EQ(asInteger(slot), 1) << "a REAL 1.0";
    ASSERT_EQ(readFrom(OBJECT_BINARY_INPUT, 10158, slot), 1);
    EXPECT_EQ(asInteger(slot), 0) << "a BOOLEAN false";
}

namespace {

// Returns a bound socket that the caller has to close, or -1. Port 0 lets the system choose a free
// port, which portOf then reads back.
int udpSocket(const char* address, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &bound.sin_addr);
    // A failed socket call is caught here as well, since fd is tested before bind uses it. Only a
    // descriptor that was really opened is closed.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    timeval wait{2, 0};  // a lost request ends the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    return fd;
}

unsigned short portOf(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

}  // namespace

// A hand-made device: it sees the request octets, then a forger on another
// loopback address with the device's own port answers first.
TEST(BacnetClientWire, SendsAFreshInvokeIdAndHearsOnlyTheDevicesAddress) {
    const int deviceSocket = udpSocket("127.0.0.1", 0);
    ASSERT_GE(deviceSocket, 0);
    const unsigned short port = portOf(deviceSocket);
    // Same port number as the device but another loopback address, so a client that checked the
    // port alone would accept the forger.
    const int forger = udpSocket("127.0.0.2", port);
    ASSERT_GE(forger, 0) << "127.0.0.2 is not usable";

    auto exchange = devhost::makeUdpExchange(std::chrono::milliseconds(1000));
    const devhost::BacnetRequest asked{OBJECT_ANALOG_INPUT, 19224, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    std::set<std::uint8_t> invokeIds;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(exchange->send("127.0.0.1", port, asked), 1);
        std::uint8_t request[64];
        sockaddr_in client{};
        socklen_t length = sizeof(client);
        const ssize_t got = ::recvfrom(deviceSocket, request, sizeof(request), 0,
                                       reinterpret_cast<sockaddr*>(&client), &length);
        // The buffer is larger than the expected 17 octets, so a longer request shows up as a
        // different count. A request that never came gives -1 after the 2 s receive timeout.
        ASSERT_EQ(got, 17);
        const std::uint8_t id = request[8];
        invokeIds.insert(id);
        // The id is taken from the request itself and used to encode the expected octets, so the
        // test need not know how ids are chosen. Comparing hex text makes a mismatch readable.
        EXPECT_EQ(hexText(std::vector<std::uint8_t>(request, request + got)),
                  hexText(bacnet::encodeReadProperty(id, asked)));

        // Both answers share this beginning, with the right invoke id, and differ in the value
        // alone. The sender's address is thus the one thing that tells -42 from 21.5.
        const std::string ack = "01 00 30 " + hexText({id}) + " 0c 0c 00 00 4b 18 19 55 3e 44 ";
        const std::vector<std::uint8_t> forged = unicast(ack + "c2 28 00 00 3f");  // -42
        const std::vector<std::uint8_t> real = unicast(ack + "41 ac 00 00 3f");    // 21.5
        ::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
        ::sendto(deviceSocket, real.data(), real.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
        std::uint8_t slot[4];
        ASSERT_EQ(exchange->receive(slot), 1);
        float value;
        std::memcpy(&value, slot, sizeof(value));
        EXPECT_EQ(value, 21.5f);
    }
    // Three rounds on one exchange gave three different ids: a repeated id would collapse in the
    // set.
    EXPECT_EQ(invokeIds.size(), 3u);
    ::close(forger);
    ::close(deviceSocket);
}
