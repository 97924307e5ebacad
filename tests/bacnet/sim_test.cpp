/*
 * Tests the simulated BACnet/IP device at three levels: the in-process device is sent raw
 * datagrams and its replies are compared as hex, configuration files are loaded and checked
 * against expected values and defaults, and the bacnet-sim program is run as a child process.
 * Ports are chosen at run time: taken from the device object, or parsed from the line the program
 * announces on standard output, which therefore has to be read before a request can be sent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bytes.h"
#include "sim/SimulatedDevice.h"
#include "support/Emulator.h"
#include "support/ScratchPath.h"

namespace {

// A client socket on loopback whose receive gives up after two seconds.
class RawClient {
public:
    // Binding with the port left at zero makes the system pick a free one, which the socket keeps
    // for its lifetime, so replies to every send come back to the same place.
    RawClient() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        timeval wait{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~RawClient() { ::close(fd_); }

    void send(unsigned short port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The next datagram as hex, "" when none came.
    std::string next() {
        std::vector<std::uint8_t> buffer(4096);
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0) return "";
        buffer.resize(static_cast<std::size_t>(got));
        return hexText(buffer);
    }

private:
    int fd_;
};

struct Exchange {
    const char* name;
    const char* request;
    const char* answer;
};

}  // namespace

TEST(BacnetSim, AnswersCapturedRequestsOctetForOctet) {
    sim::SimulatedDevice device;
    RawClient client;
    // Octets three and four give the length of the whole datagram, so 00 11 means 17 octets, and
    // an edited row needs them recounted. The invoke id returns in the answer: 07 in the row for
    // an object of another type comes back in 50 07.
    const Exchange exchanges[] = {
        {"binary input", "81 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55",
         "81 0a 00 14 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"},
        {"analog input", "81 0a 00 11 01 04 00 05 01 0c 0c 00 00 4b 18 19 55",
         "81 0a 00 17 01 00 30 01 0c 0c 00 00 4b 18 19 55 3e 44 41 ac 00 00 3f"},
        {"other clients' header", "81 0a 00 11 01 04 02 75 00 0c 0c 00 c0 27 9f 19 55",
         "81 0a 00 14 01 00 30 00 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"},
        {"array index", "81 0a 00 13 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55 29 01",
         "81 0a 00 0d 01 00 50 01 0c 91 02 91 32"},
        {"unknown object", "81 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 a0 19 55",
         "81 0a 00 0d 01 00 50 01 0c 91 01 91 1f"},
        {"object of another type", "81 0a 00 11 01 04 00 05 07 0c 0c 01 00 27 9f 19 55",
         "81 0a 00 0d 01 00 50 07 0c 91 01 91 1f"},
        {"object-name", "81 0a 00 11 01 04 00 05 02 0c 0c 00 c0 27 9f 19 4d",
         "81 0a 00 1d 01 00 30 02 0c 0c 00 c0 27 9f 19 4d 3e 75 09 00 42 49 2d 31 30 31 34 33 3f"},
        {"units of a binary input", "81 0a 00 11 01 04 00 05 02 0c 0c 00 c0 27 9f 19 75",
         "81 0a 00 0d 01 00 50 02 0c 91 02 91 20"},
        {"status-flags", "81 0a 00 11 01 04 00 05 02 0c 0c 00 00 4b 18 19 6f",
         "81 0a 00 15 01 00 30 02 0c 0c 00 00 4b 18 19 6f 3e 82 04 00 3f"},
        {"device object, segmentation-supported", "81 0a 00 11 01 04 00 05 02 0c 0c 02 00 04 b1 19 6b",
         "81 0a 00 14 01 00 30 02 0c 0c 02 00 04 b1 19 6b 3e 91 03 3f"},
        {"a property the object lacks (object-list)", "81 0a 00 11 01 04 00 05 02 0c 0c 00 c0 27 9f 19 4c",
         "81 0a 00 0d 01 00 50 02 0c 91 02 91 20"},
        {"other service", "81 0a 00 11 01 04 00 05 03 0e 0c 00 c0 27 9f 19 55", "81 0a 00 09 01 00 60 03 09"},
        {"segmented request", "81 0a 00 13 01 04 08 05 04 00 01 0c 0c 00 c0 27 9f 19 55",
         "81 0a 00 09 01 00 71 04 04"},
        {"no property", "81 0a 00 0f 01 04 00 05 05 0c 0c 00 c0 27 9f", "81 0a 00 09 01 00 60 05 04"},
    };
    for (const Exchange& e : exchanges) {
        client.send(device.port(), hexBytes(e.request));
        EXPECT_EQ(client.next(), e.answer) << e.name;
    }
    // Requests that end in an error, reject or abort count as received too, so the total equals
    // the number of rows.
    EXPECT_EQ(device.requestsReceived(), sizeof(exchanges) / sizeof(exchanges[0]));
}

// What is not a local confirmed request goes unanswered: the answer that
// follows is the one to the valid request sent last.
TEST(BacnetSim, LeavesOtherTrafficUnanswered) {
    sim::SimulatedDevice device;
    RawClient client;
    const char* const ignored[] = {
        "81 0a 00 12 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55",              // BVLC length too large
        "82 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55",              // not BACnet/IP
        "81 0a 00 14 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f",     // an answer
        "81 0a 00 15 01 24 00 05 01 ff 01 0c 0c 00 c0 27 9f 19 55 00 00",  // for another network
        "81 0a 00 08 01 80 00 00",                                         // network-layer message
        "81 0a",
    };
    // All six go out before anything is read. Datagrams from one socket queue in order on
    // loopback, so a reply to one of them would be what next() returns below, instead of the reply
    // with invoke id 09.
    for (const char* bytes : ignored) client.send(device.port(), hexBytes(bytes));
    client.send(device.port(), hexBytes("81 0a 00 11 01 04 00 05 09 0c 0c 00 00 28 ec 19 55"));
    EXPECT_EQ(client.next(), "81 0a 00 17 01 00 30 09 0c 0c 00 00 28 ec 19 55 3e 44 3d fc d6 de 3f");
    // Seven datagrams were sent, but the count covers only the valid one.
    EXPECT_EQ(device.requestsReceived(), 1u);
}

// The instance's own fault first, for its count of requests; then the one for
// all objects, for its count; then none.
TEST(BacnetSim, FaultsSpoilTheirCountOfRequestsThenStop) {
    sim::SimulatedDevice device;
    RawClient client;
    // Traced for 10170: requests 01 and 02 use up the two silent turns, 03 meets the single
    // reject, and 04 gets the value. The fault for all objects is not spent while the instance's
    // own one lasts.
    device.setFault(10170, {sim::FaultKind::Silent, std::chrono::milliseconds(0), 2});
    device.setFault({sim::FaultKind::Reject, std::chrono::milliseconds(0), 1});
    device.setBinaryValue(10170, 257);
    for (const char* id : {"01", "02", "03", "04"})
        client.send(device.port(),
                    hexBytes(std::string("81 0a 00 11 01 04 00 05 ") + id + " 0c 0c 00 c0 27 ba 19 55"));
    EXPECT_EQ(client.next(), "81 0a 00 09 01 00 60 03 00");
    EXPECT_EQ(client.next(), "81 0a 00 15 01 00 30 04 0c 0c 00 c0 27 ba 19 55 3e 92 01 01 3f");
    client.send(device.port(), hexBytes("81 0a 00 11 01 04 00 05 05 0c 0c 00 c0 27 9f 19 55"));
    EXPECT_EQ(client.next(), "81 0a 00 14 01 00 30 05 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f");
    EXPECT_EQ(device.requestsReceived(), 5u);
}

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratchPath(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it; an existing file of that name is overwritten.
    std::ofstream(path) << text;
    return path;
}

}  // namespace

TEST(BacnetSimConfig, ExampleFileHoldsTheFieldDevicesPoints) {
    const sim::DeviceConfig example = sim::loadDeviceConfig(MORVAK7_SOURCE_DIR "/examples/sim-values.json");
    // A default-constructed configuration carries built-in points, so a point added there must be
    // added to the example file as well, and the reverse.
    const sim::DeviceConfig fresh;
    EXPECT_EQ(example.binaryInputs, fresh.binaryInputs);
    EXPECT_EQ(example.analogInputs, fresh.analogInputs);
    // Equality alone would also hold for two empty maps; the sizes rule that out.
    EXPECT_EQ(fresh.binaryInputs.size(), 4u);
    EXPECT_EQ(fresh.analogInputs.size(), 3u);
}

TEST(BacnetSimConfig, SiteExampleNamesThePointsAndTheDeviceObject) {
    const sim::DeviceConfig site = sim::loadDeviceConfig(MORVAK7_SOURCE_DIR "/examples/sim-site.json");
    EXPECT_EQ(site.broadcastAddress, "127.255.255.255");
    EXPECT_EQ(site.device.instance, 1201u);
    EXPECT_EQ(site.device.firmwareRevision, "2.4.1");
    EXPECT_EQ(site.device.maxApduLengthAccepted, 1476u);  // not in the file: the fresh one's
    // Stops before the at() calls, which throw for an absent key. The map is keyed by instance
    // number alone, with binary input 10143 and analog input 10476 side by side.
    ASSERT_EQ(site.properties.size(), 7u);
    const sim::PointProperties& outside = site.properties.at(10473);
    EXPECT_EQ(outside.objectName, "AHU-3 outside air temperature");
    EXPECT_EQ(outside.statusFlags, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(outside.reliability, 12u);
    EXPECT_EQ(site.properties.at(10476).units, 29u);
    EXPECT_FALSE(site.properties.at(10143).outOfService);
}

TEST(BacnetSimConfig, SectionsReplaceTheFreshOnes) {
    const sim::DeviceConfig config = sim::loadDeviceConfig(writeFile("sim-sections.json",
                                                                     R"({"port": 0, "binaryInputs": {"7": 2},
            "faults": {"7": "Silent", "all": {"kind": "Delay", "delayMs": 250, "times": 3}}})"));
    // The whole map is compared: naming one instance drops the built-in ones instead of adding to
    // them, while the unnamed analog section keeps its defaults.
    EXPECT_EQ(config.binaryInputs, (std::map<std::uint32_t, std::uint32_t>{{7, 2}}));
    EXPECT_EQ(config.analogInputs, sim::DeviceConfig{}.analogInputs);
    ASSERT_EQ(config.faults.count(7), 1u);
    EXPECT_EQ(config.faults.at(7).kind, sim::FaultKind::Silent);
    EXPECT_EQ(config.allObjects.kind, sim::FaultKind::Delay);
    EXPECT_EQ(config.allObjects.delay.count(), 250);
    EXPECT_EQ(config.allObjects.times, 3);
}

TEST(BacnetSimConfig, BadFilesAreRefusedWithTheirNameAndFault) {
    // Each row breaks one rule. 4194304 is 2^22, the first instance that 22 bits cannot hold;
    // 4194303 does fit but is refused for a device, since BACnet uses it as a wildcard. The
    // misspelt binaryInput must not pass unnoticed and leave the defaults in force.
    const std::pair<const char*, const char*> bad[] = {
        {"not JSON", "{"},
        {"unknown member", R"({"binaryInput": {}})"},
        {"instance not a number", R"({"binaryInputs": {"x1": 1}})"},
        {"instance beyond 22 bits", R"({"analogInputs": {"4194304": 1.0}})"},
        {"state not whole", R"({"binaryInputs": {"1": 1.5}})"},
        {"analog value a text", R"({"analogInputs": {"1": "21.5"}})"},
        {"unknown fault", R"({"faults": {"1": "Slow"}})"},
        {"negative delay", R"({"faults": {"1": {"kind": "Delay", "delayMs": -1}}})"},
        {"duplicate key", R"({"binaryInputs": {"1": 1, "1": 0}})"},
        {"unknown point property", R"({"objects": {"1": {"colour": "red"}}})"},
        {"three status flags", R"({"objects": {"1": {"statusFlags": [false, false, false]}}})"},
        {"units a text", R"({"objects": {"1": {"units": "degrees-Celsius"}}})"},
        {"out-of-service a number", R"({"objects": {"1": {"outOfService": 1}}})"},
        {"device instance of any device", R"({"device": {"instance": 4194303}})"},
        {"unknown device property", R"({"device": {"serialNumber": "x"}})"},
        {"broadcast address a number", R"({"broadcastAddress": 1})"},
    };
    for (const auto& c : bad) {
        const std::string path = writeFile("sim-bad.json", c.second);
        try {
            sim::loadDeviceConfig(path);
            ADD_FAILURE() << c.first << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(path + ": ", 0), 0u) << c.first << ": " << error.what();
        }
    }
    EXPECT_THROW(sim::loadDeviceConfig(::testing::TempDir() + "no-such-sim.json"), std::runtime_error);
}

namespace {

// out and err are the parent's read ends of the child's pipes. The caller closes them and reaps
// pid through waitExit.
struct Process {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Runs a command with its standard output and error on pipes. The parent closes its copies of the
// write ends after the fork; if it kept them, readFrom would not see end of file when the child
// exits.
Process start(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    const std::vector<std::string> command = underEmulator(arguments);
    std::vector<char*> argv;
    // The pointers refer to strings inside command, which must stay alive and unchanged until
    // execv.
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child ends with _exit if execv fails, so it neither returns into the test run nor
    // flushes buffers copied from the parent; 127 then reaches waitExit as an ordinary exit code.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

// Everything the descriptor gives within five seconds, up to `until` if found.
std::string readFrom(int fd, const std::string& until = "") {
    std::string text;
    char chunk[256];
    // Fifty rounds of up to 100 ms make the limit. A round that reads data counts as well, so at
    // most 50 * 256 = 12800 octets are returned.
    for (int i = 0; i < 50; ++i) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (!until.empty() && text.find(until) != std::string::npos) break;
    }
    return text;
}

// Polls for about 100 * 50 ms = 5 seconds, then kills and reaps the process so that none is left
// behind. -1 stands for death by a signal and -2 for the kill here; neither can be an exit code,
// which is 0 to 255.
int waitExit(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

const std::string kProgram = MORVAK7_BUILD_DIR "/bin/bacnet-sim";

}  // namespace

TEST(BacnetSimProgram, ServesOnTheAnnouncedPortUntilTerminated) {
    Process sim = start({kProgram, "--port", "0", "--config", MORVAK7_SOURCE_DIR "/examples/sim-values.json",
                         "--bi", "10143=257", "--ai", "19224=-1.5"});
    const std::string line = readFrom(sim.out, "\n");
    std::smatch found;
    ASSERT_TRUE(
        std::regex_match(line, found, std::regex("bacnet-sim listening on 127\\.0\\.0\\.1:([0-9]+)\n")))
        << line;
    const unsigned short port = static_cast<unsigned short>(std::stoul(found[1]));
    EXPECT_NE(port, 0);

    RawClient client;
    client.send(port, hexBytes("81 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55"));
    EXPECT_EQ(client.next(), "81 0a 00 15 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 92 01 01 3f");
    client.send(port, hexBytes("81 0a 00 11 01 04 00 05 02 0c 0c 00 00 4b 18 19 55"));
    EXPECT_EQ(client.next(), "81 0a 00 17 01 00 30 02 0c 0c 00 00 4b 18 19 55 3e 44 bf c0 00 00 3f");
    client.send(port, hexBytes("81 0a 00 11 01 04 00 05 03 0c 0c 00 c0 27 ae 19 55"));  // 10158 from the file
    EXPECT_EQ(client.next(), "81 0a 00 14 01 00 30 03 0c 0c 00 c0 27 ae 19 55 3e 91 00 3f");

    ::kill(sim.pid, SIGTERM);
    // Zero shows that the process ended itself on SIGTERM; dying from the signal would give -1.
    EXPECT_EQ(waitExit(sim.pid), 0);
    EXPECT_EQ(readFrom(sim.out), "");  // the one line, nothing after it
    ::close(sim.out);
    ::close(sim.err);
}

TEST(BacnetSimProgram, RefusesBadArgumentsOnStandardError) {
    // Each command holds one bad argument: 65536 is one above the largest port, 10143 lacks its
    // =value, and localhost is a name, not a numeric address.
    const std::vector<std::vector<std::string>> bad = {
        {kProgram, "--port", "65536"},    {kProgram, "--bi", "10143"},
        {kProgram, "--ai", "19224=warm"}, {kProgram, "--config", ::testing::TempDir() + "no-such-sim.json"},
        {kProgram, "--frobnicate", "1"},  {kProgram, "--address", "localhost"},
    };
    for (const auto& arguments : bad) {
        Process sim = start(arguments);
        // With no text to wait for, this reads until the program ends or the time limit passes, so
        // the exit code is collected only after both streams have been drained.
        const std::string out = readFrom(sim.out);
        const std::string err = readFrom(sim.err);
        const int code = waitExit(sim.pid);
        EXPECT_NE(code, 0) << arguments[1];
        EXPECT_EQ(out, "") << arguments[1];
        EXPECT_EQ(err.rfind("bacnet-sim: ", 0), 0u) << arguments[1] << ": " << err;
        ::close(sim.out);
        ::close(sim.err);
    }
}
