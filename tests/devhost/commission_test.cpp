// The commissioning commands against the project's simulated device, on
// loopback: what they print, and the exit status of each kind of failure.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/app/CommissionCommands.h"
#include "devhost/app/CommissionOptions.h"
#include "sim/SimulatedDevice.h"
#include "support/LoopbackPort.h"
#include "support/ScratchPath.h"

namespace {

// What one command run leaves behind: its return value and the text it put on each stream. The
// tests build it through run(), mostly by way of read(), and then compare status, out and err
// separately, since a run can print results and still end with a failure status.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls the command function inside the test process, with string streams in place of standard
// output and error, so no devhost process is started. The pointers handed over point into the
// by-value copy of the words, which lives until the call returns.
Ran run(int (*command)(int, const char* const*, std::ostream&, std::ostream&),
        std::vector<std::string> words) {
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // The argument list ends with the last word and has no null pointer after it, so a command has
    // to go by the count it is given.
    std::ostringstream out, err;
    Ran ran;
    ran.status = command(static_cast<int>(argv.size()), argv.data(), out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
}

// The address:port word that the commands take as their target. The port is asked of the running
// device, so each test reaches its own simulator.
std::string where(const sim::SimulatedDevice& device) {
    return device.address() + ":" + std::to_string(device.port());
}

// Puts the command name and the device's address before the words given, so a test lists only what
// follows: object type, instance, then properties and options in any mix that the command takes.
Ran read(const sim::SimulatedDevice& device, std::vector<std::string> rest) {
    std::vector<std::string> words = {"read", where(device)};
    words.insert(words.end(), rest.begin(), rest.end());
    return run(devhost::runReadCommand, words);
}

// Splits at newlines. The newline that ends the last line adds no empty element, so the size is
// the number of lines printed, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A device with known values on one analog input and on its device object, for tests that compare
// printed text. Whatever is not set here comes from the simulator's own defaults, such as the
// present value 21.5 that the read test expects.
sim::DeviceConfig configuredSite() {
    sim::DeviceConfig config;
    sim::PointProperties supply;
    supply.objectName = "Zuluft T";
    // The literal is split after the degree sign because a hex escape takes in all hex digits that
    // follow it, and the C would count as one. The inner quotes are there to be seen escaped in
    // the output.
    supply.description =
        "Zuluft \xc2\xb0"
        "C \"Nord\"";
    supply.units = 64;
    // The flags in BACnet order: in-alarm, fault, overridden, out-of-service. The second and
    // fourth are set, which the read command prints as 0101 (fault, out-of-service).
    supply.statusFlags = {false, true, false, true};
    supply.reliability = 12;
    supply.outOfService = true;
    supply.eventState = 1;
    // The key is the bare instance number, without an object type; the tests read the object as
    // analog-input 19224.
    config.properties[19224] = supply;
    config.device.instance = 4711;
    config.device.vendorName = "Site Vendor";
    return config;
}

TEST(DevhostRead, DecodesEachPropertyInItsOwnDatatypeAndNamesItsEnumeration) {
    sim::SimulatedDevice device(configuredSite());
    const Ran ran =
        read(device, {"analog-input", "19224", "present-value", "object-name", "description", "units",
                      "status-flags", "reliability", "out-of-service", "event-state", "object-type"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The whole list is compared, so a missing, extra or reordered line fails too. Enumerations
    // show their name and number, as units 64 does with degrees-Fahrenheit, while the strings show
    // their character set and escaped quotes.
    EXPECT_EQ(lines(ran.out), (std::vector<std::string>{
                                  "analog-input 19224 present-value: 21.5 (Real)",
                                  "analog-input 19224 object-name: \"Zuluft T\" (UTF-8) (CharacterString)",
                                  "analog-input 19224 description: \"Zuluft \xc2\xb0"
                                  "C \\\"Nord\\\"\" (UTF-8) (CharacterString)",
                                  "analog-input 19224 units: degrees-Fahrenheit (Enumerated 64)",
                                  "analog-input 19224 status-flags: 0101 (fault, out-of-service) (BitString)",
                                  "analog-input 19224 reliability: communication-failure (Enumerated 12)",
                                  "analog-input 19224 out-of-service: true (Boolean)",
                                  "analog-input 19224 event-state: fault (Enumerated 1)",
                                  "analog-input 19224 object-type: analog-input (Enumerated 0)",
                              }));

    // The device object is addressed by the instance set in configuredSite(), 4711. Only that
    // number and the vendor name were configured; the other expected values are the simulator's
    // own.
    const Ran deviceObject =
        read(device, {"device", "4711", "object-name", "vendor-name", "model-name", "firmware-revision",
                      "max-apdu-length-accepted", "segmentation-supported"});
    EXPECT_EQ(deviceObject.status, 0) << deviceObject.err;
    EXPECT_EQ(lines(deviceObject.out),
              (std::vector<std::string>{
                  "device 4711 object-name: \"bacnet-sim\" (UTF-8) (CharacterString)",
                  "device 4711 vendor-name: \"Site Vendor\" (UTF-8) (CharacterString)",
                  "device 4711 model-name: \"simulated field device\" (UTF-8) (CharacterString)",
                  "device 4711 firmware-revision: \"1.0\" (UTF-8) (CharacterString)",
                  "device 4711 max-apdu-length-accepted: 1476 (Unsigned)",
                  "device 4711 segmentation-supported: no-segmentation (Enumerated 3)",
              }));
}

// The middle property, units, is one this binary input does not have. The line after it must still
// come, so a failed property does not end the run, yet the exit status tells of the failure.
TEST(DevhostRead, PrintsOneJsonObjectPerPropertyFailuresIncluded) {
    sim::SimulatedDevice device(configuredSite());
    const Ran ran =
        read(device, {"binary-input", "10143", "present-value", "units", "status-flags", "--json"});
    EXPECT_EQ(ran.status, devhost::kCommissionErrorPdu);
    const std::vector<std::string> got = lines(ran.out);
    // Fatal, because the loop below indexes three lines and would run past the end of a shorter
    // list.
    ASSERT_EQ(got.size(), 3u) << ran.out;
    Json::Value line[3];
    for (int i = 0; i < 3; ++i) {
        std::istringstream in(got[i]);
        // Each line is parsed by itself, so a consumer may read the output line by line without
        // holding it all.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &line[i], nullptr)) << got[i];
        EXPECT_EQ(line[i]["object"], "binary-input 10143");
    }
    EXPECT_EQ(line[0]["property"], "present-value");
    EXPECT_EQ(line[0]["datatype"], "Enumerated");
    // The number stays a JSON number, and the name of the enumeration value goes beside it in
    // text.
    EXPECT_EQ(line[0]["value"], 1);
    EXPECT_EQ(line[0]["text"], "active");
    // The time differs from run to run, so only its kind is checked. A missing member would read
    // as null, which is not integral.
    EXPECT_TRUE(line[0]["responseUs"].isIntegral());
    EXPECT_EQ(line[1]["property"], "units");
    // A failed property keeps its line and carries the reason in failure.
    EXPECT_EQ(line[1]["failure"], "Error: property: unknown-property");
    EXPECT_EQ(line[2]["datatype"], "BitString");
    // The four status flags come as four separate elements, not as one word of digits as in the
    // plain output.
    EXPECT_EQ(line[2]["value"].size(), 4u);
    // The failure is also told on standard error, with the object and property, so it is seen when
    // standard output goes into another program.
    EXPECT_NE(
        ran.err.find("devhost: read failed at binary-input 10143 units: Error: property: unknown-property"),
        std::string::npos)
        << ran.err;
}

// One way for a device to fail: the fault it is told to play, the exit status that must follow,
// and the reason as it stands after the property name on standard error.
struct FailureCase {
    const char* name;
    sim::FaultKind fault;
    int status;
    const char* reason;
};

TEST(DevhostRead, SaysWhyAReadFailedAndExitsWithThatKind) {
    // Different faults may share a status. An answer with another invoke id does not count as the
    // answer, so the read waits out its 150 ms just as with silence. Reject and Abort share one
    // status too, and there the reason text tells them apart.
    const FailureCase cases[] = {
        {"silent device", sim::FaultKind::Silent, devhost::kCommissionNoAnswer, "no answer within 150 ms"},
        {"answer with another invoke id", sim::FaultKind::WrongInvokeId, devhost::kCommissionNoAnswer,
         "no answer within 150 ms"},
        {"Error PDU", sim::FaultKind::Error, devhost::kCommissionErrorPdu, "Error: device: other"},
        {"Reject PDU", sim::FaultKind::Reject, devhost::kCommissionRejected, "Reject: other"},
        {"Abort PDU", sim::FaultKind::Abort, devhost::kCommissionRejected, "Abort: other"},
        {"cut answer", sim::FaultKind::Truncated, devhost::kCommissionUndecodable,
         "an answer that could not be decoded"},
    };
    // One device serves all cases; each turn sets a new fault on the same instance before reading
    // it.
    sim::SimulatedDevice device;
    for (const FailureCase& c : cases) {
        device.setFault(19224, {c.fault, std::chrono::milliseconds(0), -1});
        // No property is named, so the read falls back to present-value, as the expected message
        // shows. The short timeout keeps the cases that get no usable answer from slowing the
        // test.
        const Ran ran = read(device, {"analog-input", "19224", "--timeout-ms", "150"});
        EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find(std::string("devhost: read failed at analog-input 19224 present-value: ") +
                               c.reason),
                  std::string::npos)
            << c.name << ": " << ran.err;
        // In the plain format a failure leaves standard output empty, unlike the JSON format,
        // which prints a line for it.
        EXPECT_EQ(ran.out, "") << c.name;
    }
    // The answer that came with another invoke id is counted among those set aside.
    device.setFault(19224, {sim::FaultKind::WrongInvokeId, std::chrono::milliseconds(0), -1});
    // The fault had to be set again just above, because the loop ended with the cut answer in
    // force.
    EXPECT_NE(read(device, {"analog-input", "19224", "--timeout-ms", "150"})
                  .err.find("devhost: 1 datagram ignored: another invoke id"),
              std::string::npos);

    // Here no fault is played: the simulator itself answers that it has no such object. The status
    // is the same as for the played Error PDU, and only the text tells the two apart.
    const Ran unknown = read(device, {"analog-input", "4242"});
    EXPECT_EQ(unknown.status, devhost::kCommissionErrorPdu);
    EXPECT_NE(unknown.err.find("Error: object: unknown-object"), std::string::npos) << unknown.err;
}

TEST(DevhostRead, TellsAPortNobodyListensOnFromASilentDevice) {
    // A port with no socket on it. The system reports a datagram sent there on loopback as
    // undeliverable, so the command can tell this from silence. The long timeout leaves room for
    // that report to arrive first.
    const unsigned short port = freePort();
    const Ran ran = run(devhost::runReadCommand, {"read", "127.0.0.1:" + std::to_string(port), "analog-input",
                                                  "19224", "--timeout-ms", "2000"});
    EXPECT_EQ(ran.status, devhost::kCommissionRefused) << ran.err;
    EXPECT_NE(ran.err.find("nothing listens there"), std::string::npos) << ran.err;
}

TEST(DevhostRead, SendsFromTheLocalPortAskedAndSaysWhenItIsTaken) {
    sim::SimulatedDevice device;
    sim::SimulatedDevice holder;  // holds a port on the loopback address, as another program would
    const Ran taken = read(device, {"analog-input", "19224", "--local-port", std::to_string(holder.port())});
    // The holder is bound to 127.0.0.1 only; the client binds every address, which the system refuses.
    EXPECT_EQ(taken.status, devhost::kCommissionError) << taken.err;
    EXPECT_NE(taken.err.find("local port " + std::to_string(holder.port()) + " is taken by another program"),
              std::string::npos)
        << taken.err;

    // The same option with a port that is free must succeed. This half checks only the status;
    // that requests really leave from the port is checked with a packet trace in the probe tests.
    const unsigned short port = freePort();
    const Ran ran = read(device, {"analog-input", "19224", "--local-port", std::to_string(port)});
    EXPECT_EQ(ran.status, 0) << ran.err;
}

// The command lines go wrong in various places: words missing, a target that is not address:port,
// port 0, unknown object type, property or option, and a timeout of 0. The instance 4194304 is 2
// to the power 22, one past the largest that fits in BACnet's 22 bits.
TEST(DevhostRead, RefusesACommandLineItCannotTake) {
    sim::SimulatedDevice device;
    // This name hides the lines() helper within the test.
    const std::vector<std::vector<std::string>> lines = {
        {"read"},
        {"read", where(device), "analog-input"},
        {"read", "localhost", "analog-input", "1"},
        {"read", "127.0.0.1:0", "analog-input", "1"},
        {"read", where(device), "analog-thing", "1"},
        {"read", where(device), "analog-input", "4194304"},
        {"read", where(device), "analog-input", "1", "colour"},
        {"read", where(device), "analog-input", "1", "--timeout-ms", "0"},
        {"read", where(device), "analog-input", "1", "--frobnicate"},
    };
    for (const auto& words : lines) {
        const Ran ran = run(devhost::runReadCommand, words);
        EXPECT_EQ(ran.status, devhost::kCommissionUsage) << words.size() << ": " << ran.err;
        // The device counts over the whole loop, so zero here means that neither this command line
        // nor an earlier one sent anything before it was refused.
        EXPECT_EQ(device.requestsReceived(), 0u);
    }
}

TEST(DevhostProbe, ReadsTheSevenPointsAsThePlugInWouldPublishThem) {
    sim::SimulatedDevice device(configuredSite());
    const Ran ran = run(devhost::runProbeCommand, {"probe", where(device)});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<std::string> table = lines(ran.out);
    // A heading and seven points, so the row index is also the point number: table[5] is point 5,
    // analog-input 19224.
    ASSERT_EQ(table.size(), 8u) << ran.out;
    EXPECT_EQ(table[0].rfind("point  object", 0), 0u) << table[0];
    // The cells are looked for as substrings of a row, which leaves column widths free to change.
    // 0.123456702 has nine significant digits, enough to tell any two float values apart.
    const char* const expected[][5] = {
        {"1", "binary-input 10143", "1", "BI-10143", "0000 (none set)"},
        {"4", "binary-input 10170", "0", "BI-10170", "0000 (none set)"},
        {"5", "analog-input 19224", "21.5", "Zuluft T", "0101 (fault, out-of-service)"},
        {"6", "analog-input 10476", "0.123456702", "AI-10476", "0000 (none set)"},
    };
    // Row i of expected belongs to rows[i], so both lists must be kept in the same order.
    const std::size_t rows[] = {1, 4, 5, 6};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string& row = table[rows[i]];
        for (const char* cell : expected[i])
            EXPECT_NE(row.find(cell), std::string::npos) << cell << " in " << row;
    }
    EXPECT_NE(table[5].find("degrees-Fahrenheit"), std::string::npos) << table[5];
    // The times vary, so the pattern fixes only the count, the wording and the two decimals.
    EXPECT_TRUE(std::regex_search(ran.err,
                                  std::regex("7 of 7 points answered in the right datatype; response "
                                             "time median [0-9]+\\.[0-9]{2} ms, max [0-9]+\\.[0-9]{2} ms\n")))
        << ran.err;
}

// Two points fail for different reasons: point 2 is silent and point 7 answers with a Boolean. The
// status must be that of point 2, the first in probing order, and 7 minus 2 gives the 5 of 7 in
// the summary.
TEST(DevhostProbe, CarriesOnPastAFailingPointAndExitsWithTheFirstFailure) {
    sim::DeviceConfig config;
    config.valueTypes[10473] = sim::ValueType::Boolean;  // no analog value
    sim::SimulatedDevice device(config);
    device.setFault(10158, {sim::FaultKind::Silent, std::chrono::milliseconds(0), 1});
    // A doubled answer is no failure: point 5 still counts among the five, and only the surplus
    // copy is set aside.
    device.setFault(19224, {sim::FaultKind::Duplicate, std::chrono::milliseconds(0), 1});
    const Ran ran = run(devhost::runProbeCommand, {"probe", where(device), "--timeout-ms", "150"});
    EXPECT_EQ(ran.status, devhost::kCommissionNoAnswer) << ran.err;
    const std::vector<std::string> table = lines(ran.out);
    ASSERT_EQ(table.size(), 8u) << ran.out;
    EXPECT_NE(table[2].find("no answer within 150 ms"), std::string::npos) << table[2];
    EXPECT_NE(table[7].find("a value of the wrong datatype: Boolean"), std::string::npos) << table[7];
    // Point 3 comes right after the silent one and is still read, its name included.
    EXPECT_NE(table[3].find("BI-10152"), std::string::npos) << table[3];
    EXPECT_NE(ran.err.find("5 of 7 points answered in the right datatype"), std::string::npos) << ran.err;
    // The copy of an answer that came again is set aside and counted: while the next request waits
    // (another invoke id), or before it goes out.
    EXPECT_TRUE(ran.err.find(": 1 datagram ignored: another invoke id") != std::string::npos ||
                ran.err.find(": 1 datagram ignored: arrived before the request") != std::string::npos)
        << ran.err;
}

// Only the second device fails, and the exit status of the whole run is that device's. Each
// summary names its device by data id and address, so the results can be told apart.
TEST(DevhostProbe, ProbesEveryDeviceOfADevicesFileSideBySide) {
    sim::SimulatedDevice good;
    sim::DeviceConfig faulty;
    faulty.faults[19224] = {sim::FaultKind::Reject, std::chrono::milliseconds(0), -1};
    sim::SimulatedDevice rejecting(faulty);
    const std::string path = scratchPath("commission-devices.json");
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the probe opens it.
    std::ofstream(path) << "[{\"dataId\": 1201, \"address\": \"127.0.0.1\", \"port\": " << good.port()
                        << "}, {\"dataId\": 1202, \"address\": \"127.0.0.1\", \"port\": " << rejecting.port()
                        << "}]";
    const Ran ran = run(devhost::runProbeCommand, {"probe", "--devices", path});
    EXPECT_EQ(ran.status, devhost::kCommissionRejected) << ran.err;
    EXPECT_NE(ran.out.find("data id 1201 at 127.0.0.1:" + std::to_string(good.port())), std::string::npos);
    EXPECT_NE(ran.out.find("Reject: other"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("data id 1201 at 127.0.0.1:" + std::to_string(good.port()) +
                           ": 7 of 7 points answered in the right datatype"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("data id 1202 at 127.0.0.1:" + std::to_string(rejecting.port()) +
                           ": 6 of 7 points answered in the right datatype"),
              std::string::npos)
        << ran.err;
    std::remove(path.c_str());
}

// The UDP ports of each packet of a pcap file of raw IPv4, read by hand.
std::vector<std::pair<unsigned, unsigned>> tracedPorts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<unsigned, unsigned>> ports;
    // Copies four bytes in the byte order of the machine; the magic number checked below shows
    // that the file was written in that same order. The copy also avoids a misaligned read. It
    // does no bounds check, so callers look at the size first.
    auto u32 = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, file.data() + at, 4);
        return value;
    };
    EXPECT_GE(file.size(), 24u);
    // The expectation above does not stop the function, and a fatal assertion cannot be used in
    // one that returns a value, so a short file has to leave here.
    if (file.size() < 24) return ports;
    EXPECT_EQ(u32(0), 0xa1b2c3d4u);
    EXPECT_EQ(u32(20), 101u);  // raw IPv4
    // The file header takes 24 bytes, then each packet has a 16-byte header of its own, with the
    // captured length at offset 8. The loop ends when no full packet header is left.
    for (std::size_t at = 24; at + 16 <= file.size();) {
        const std::uint32_t length = u32(at + 8);
        const auto* packet = reinterpret_cast<const unsigned char*>(file.data() + at + 16);
        // 0x45 means IP version 4 and a header of five 32-bit words, 20 bytes. That is why the UDP
        // ports below are read at offsets 20 and 22.
        EXPECT_EQ(packet[0], 0x45);
        EXPECT_EQ(packet[9], 17);  // UDP
        // Ports are in network byte order, high byte first: the bytes 0xba 0xc0 make 0xbac0, which
        // is 47808.
        ports.emplace_back(packet[20] << 8 | packet[21], packet[22] << 8 | packet[23]);
        at += 16 + length;
    }
    return ports;
}

// The packets themselves are the proof: the probe writes a trace of its traffic with two devices,
// and each packet must have the chosen local port on devhost's side.
TEST(DevhostProbe, SendsEveryRequestFromTheLocalPortAskedDevicesFileIncluded) {
    sim::SimulatedDevice first;
    sim::SimulatedDevice second;
    const unsigned short local = freePort();
    const std::string devices = scratchPath("commission-local-port.json");
    std::ofstream(devices) << "[{\"dataId\": 1, \"address\": \"127.0.0.1\", \"port\": " << first.port()
                           << "}, {\"dataId\": 2, \"address\": \"127.0.0.1\", \"port\": " << second.port()
                           << "}]";
    const std::string trace = scratchPath("commission-local-port.pcap");
    const Ran ran = run(devhost::runProbeCommand, {"probe", "--devices", devices, "--local-port",
                                                   std::to_string(local), "--trace", trace});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The trace holds both directions. Each device gets 7 times 3 plus 3, or 24 requests, so two
    // devices and two directions make 96 packets.
    const auto ports = tracedPorts(trace);
    // Each of the 7 points: present value, object-name and status-flags, and units of the 3 analog ones.
    ASSERT_EQ(ports.size(), 2u * 2 * (7 * 3 + 3));
    std::size_t toFirst = 0;
    for (const auto& [from, to] : ports) {
        // A packet going to a device's port is a request and must come from the local port; any
        // other is an answer and must go to it.
        const bool sent = to == first.port() || to == second.port();
        EXPECT_EQ(sent ? from : to, local);
        // Adds one for each request to the first device, so that the 96 packets cannot all belong
        // to the other one.
        toFirst += to == first.port();
    }
    EXPECT_EQ(toFirst, 7u * 3 + 3);
    std::remove(devices.c_str());
    std::remove(trace.c_str());
}

}  // namespace
