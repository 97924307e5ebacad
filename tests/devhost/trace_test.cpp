// The packet trace that devhost writes, read by a standard tool: Debian's
// tshark decodes the ReadProperty requests and answers of a pass from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/app/CommissionCommands.h"
#include "sim/SimulatedDevice.h"
#include "support/Emulator.h"
#include "support/ScratchPath.h"
#include "support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

// The program runs without a search of PATH.
const char kTshark[] = "/usr/bin/tshark";

bool haveTshark() { return access(kTshark, X_OK) == 0; }

// Everything but the time and the port stays as tshark's text, so a field that a frame lacks
// compares as an empty string and never as zero.
struct Frame {
    double time = 0;
    unsigned sourcePort = 0;
    std::string type, service, objectType, instance, property;
};

// tshark's reading of the trace, one frame a line.
std::vector<Frame> decoded(const std::string& path, unsigned short devicePort) {
    // The -d rule makes tshark decode the device's port as BACnet/IP, which it would otherwise
    // expect on the standard port alone. The order of the -e options fixes the columns that the
    // parsing below picks by index.
    const ProcessResult ran = runProcess({kTshark,
                                          "-r",
                                          path,
                                          "-d",
                                          "udp.port==" + std::to_string(devicePort) + ",bvlc",
                                          "-T",
                                          "fields",
                                          "-E",
                                          "separator=|",
                                          "-e",
                                          "frame.time_epoch",
                                          "-e",
                                          "udp.srcport",
                                          "-e",
                                          "bacapp.type",
                                          "-e",
                                          "bacapp.confirmed_service",
                                          "-e",
                                          "bacapp.objectType",
                                          "-e",
                                          "bacapp.instance_number",
                                          "-e",
                                          "bacapp.property_identifier"},
                                         60s);
    // An ASSERT cannot be used in a function that returns a value, so parsing goes on after a
    // failure and the callers' checks of the frame count stop the test.
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    std::vector<Frame> frames;
    for (const std::string& line : ran.outLines()) {
        std::vector<std::string> field;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, '|');) field.push_back(part);
        // std::getline yields nothing after a final separator: "1.5|4000|0||||" has seven columns
        // but splits into six parts. Padding with empty strings keeps field[6] in range.
        field.resize(7);
        Frame frame;
        // Both conversions throw on empty text, so a line without a time or a UDP source port ends
        // the test by an exception.
        frame.time = std::stod(field[0]);
        frame.sourcePort = static_cast<unsigned>(std::stoul(field[1]));
        frame.type = field[2];
        frame.service = field[3];
        frame.objectType = field[4];
        frame.instance = field[5];
        frame.property = field[6];
        frames.push_back(frame);
    }
    return frames;
}

// Seconds since the epoch on the system clock, to be comparable with tshark's frame.time_epoch; a
// steady clock has another origin.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Object type and instance in the order in which the pass reads them, as text because they are
// compared with tshark's columns. Type 3 is a binary input, type 0 an analog input.
const char* const kPoints[][2] = {{"3", "10143"}, {"3", "10158"}, {"3", "10152"}, {"3", "10170"},
                                  {"0", "19224"}, {"0", "10476"}, {"0", "10473"}};

TEST(DevhostTrace, HoldsThePassReadPropertyByReadPropertyForTshark) {
    if (!haveTshark()) GTEST_SKIP() << "tshark (Debian package tshark) is not installed";
    sim::SimulatedDevice device;
    const std::string path = scratchPath("devhost-pass.pcap");
    // The two clock readings bracket the whole run of the program, so each frame's time must fall
    // between them.
    const double before = now();
    const ProcessResult ran = runProcess(
        underEmulator({MORVAK7_BUILD_DIR "/bin/devhost", "--plugin", MORVAK7_PLUGIN_PATH, "--data-id", "1201",
                       "--address", device.address(), "--port", std::to_string(device.port()), "--rounds",
                       "1", "--seconds", "30", "--trace", path}),
        60s);
    const double after = now();
    ASSERT_EQ(ran.exitCode, 0) << ran.err;

    const std::vector<Frame> frames = decoded(path, device.port());
    // Seven points, each with a request and an answer. The check must stop the test on another
    // count, because the loop uses i / 2 as an index into the seven rows of kPoints.
    ASSERT_EQ(frames.size(), 14u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        // Requests and answers alternate strictly: frame 8 asks for kPoints[4], analog input
        // 19224, and frame 9 answers it.
        const bool request = i % 2 == 0;
        EXPECT_EQ(frame.type, request ? "0" : "3") << i;  // Confirmed-Request, Complex-ACK
        EXPECT_EQ(frame.service, "12") << i;              // readProperty
        EXPECT_EQ(frame.objectType, kPoints[i / 2][0]) << i;
        EXPECT_EQ(frame.instance, kPoints[i / 2][1]) << i;
        EXPECT_EQ(frame.property, "85") << i;  // present-value
        // Compares two truths: an answer must come from the device's port and a request must not.
        EXPECT_EQ(frame.sourcePort == device.port(), !request) << i;
        // The millisecond of slack on either side absorbs rounding between the trace's timestamps
        // and this clock.
        EXPECT_GE(frame.time, before - 0.001) << i;
        EXPECT_LE(frame.time, after + 0.001) << i;
        if (i > 0) {
            EXPECT_GE(frame.time, frames[i - 1].time) << i;
        }
    }
    // The first request to the last answer lies within the pass that devhost timed.
    const std::string summary = "pass time median ";
    const std::size_t at = ran.err.find(summary);
    ASSERT_NE(at, std::string::npos) << ran.err;
    // std::stod stops at the first character that is not part of the number, so text after the
    // figure does no harm.
    const double passMs = std::stod(ran.err.substr(at + summary.size()));
    // Frame times are in seconds and the summary is in milliseconds, hence the factor; 0.002 ms
    // allows for rounding to microseconds.
    EXPECT_LE((frames.back().time - frames.front().time) * 1000, passMs + 0.002);
    std::remove(path.c_str());
}

TEST(DevhostTrace, HoldsWhatACommissioningCommandSentAndReceivedIgnoredDatagramsToo) {
    if (!haveTshark()) GTEST_SKIP() << "tshark (Debian package tshark) is not installed";
    sim::SimulatedDevice device;
    // First a forged answer with another invoke id, then the real one.
    device.setFault(19224, {sim::FaultKind::WrongInvokeId, 0ms, 1});
    const std::string path = scratchPath("devhost-read.pcap");
    // The command runs inside this process, so its messages are caught in these streams instead of
    // being read from a child's output.
    std::ostringstream out, err;
    const std::string where = device.address() + ":" + std::to_string(device.port());
    // The array starts at the command's own name, without a program name. It borrows the text of
    // where and path, which must outlive the call.
    const char* const argv[] = {"read",         where.c_str(), "analog-input", "19224",     "units",
                                "--timeout-ms", "200",         "--trace",      path.c_str()};
    devhost::runReadCommand(static_cast<int>(std::size(argv)), argv, out, err);
    const std::vector<Frame> frames = decoded(path, device.port());
    ASSERT_EQ(frames.size(), 2u);  // the units request and the answer with the wrong invoke id
    EXPECT_EQ(frames[0].type, "0");
    // 117 is BACnet's identifier for the units property, which the command line gives by name.
    EXPECT_EQ(frames[0].property, "117");
    EXPECT_EQ(frames[1].type, "3");
    EXPECT_NE(err.str().find("1 datagram ignored: another invoke id"), std::string::npos) << err.str();
    std::remove(path.c_str());
}

}  // namespace
