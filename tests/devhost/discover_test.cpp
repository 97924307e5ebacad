// devhost discover against simulated devices on loopback: a directed Who-Is,
// the broadcast one on 127.255.255.255 reaching devices on two loopback
// addresses, and the instance range that each device honours.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <sstream>
#include <string>
#include <vector>

#include "bacnet/Discovery.h"
#include "devhost/app/CommissionCommands.h"
#include "devhost/app/CommissionOptions.h"
#include "sim/SimulatedDevice.h"

namespace {

struct Ran {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs the command inside the test process with both streams captured. The subcommand word goes
// first and the 300 ms wait last, so a test passes just its target and options. words is taken by
// value because it grows here.
Ran discover(std::vector<std::string> words) {
    words.insert(words.begin(), "discover");
    words.push_back("--wait-ms");
    words.push_back("300");
    std::vector<const char*> argv;
    // argv borrows the characters held by words, so words must not change until the command
    // returns: another push_back could reallocate and leave the pointers dangling.
    for (const std::string& word : words) argv.push_back(word.c_str());
    std::ostringstream out, err;
    Ran ran;
    ran.status = devhost::runDiscoverCommand(static_cast<int>(argv.size()), argv.data(), out, err);
    std::istringstream in(out.str());
    // getline drops the newline, so expected lines are written without one, and empty output gives
    // no lines.
    for (std::string line; std::getline(in, line);) ran.lines.push_back(line);
    ran.err = err.str();
    return ran;
}

// With port 0 the device takes a free port, which the tests read back through port(). The vendor
// name holds a character outside ASCII, to show that its UTF-8 octets reach the output unchanged.
sim::DeviceConfig deviceAt(const std::string& address, unsigned short port, std::uint32_t instance) {
    sim::DeviceConfig config;
    config.address = address;
    config.port = port;
    config.broadcastAddress = "127.255.255.255";
    config.device.instance = instance;
    config.device.objectName = "plant-" + std::to_string(instance);
    config.device.vendorName = "Vendor \xc3\x9c";
    config.device.vendorIdentifier = 260;
    return config;
}

TEST(DevhostDiscover, ReadsTheDeviceObjectOfEachDeviceThatAnswers) {
    sim::SimulatedDevice device(deviceAt("127.0.0.1", 0, 1201));
    const std::string where = "127.0.0.1:" + std::to_string(device.port());
    const Ran text = discover({where});
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.lines.size(), 1u) << text.err;
    EXPECT_EQ(text.lines[0],
              "device 1201 at " + where +
                  ", object-name \"plant-1201\" (UTF-8), vendor-name \"Vendor \xc3\x9c\" (UTF-8), "
                  "model-name \"simulated field device\" (UTF-8), firmware-revision \"1.0\" (UTF-8), "
                  "max-apdu-length-accepted 1476, segmentation-supported no-segmentation");

    // The JSON form also carries vendorIdentifier, which the text line above leaves out.
    const Ran json = discover({where, "--json"});
    ASSERT_EQ(json.lines.size(), 1u) << json.err;
    Json::Value line;
    std::istringstream in(json.lines[0]);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &line, nullptr)) << json.lines[0];
    EXPECT_EQ(line["instance"], 1201);
    EXPECT_EQ(line["vendorIdentifier"], 260);
    EXPECT_EQ(line["object-name"], "plant-1201");
    EXPECT_EQ(line["max-apdu-length-accepted"], 1476);
    EXPECT_EQ(line["segmentation-supported"], "no-segmentation");
}

TEST(DevhostDiscover, ABroadcastWhoIsFindsEveryDeviceInItsRange) {
    sim::SimulatedDevice first(deviceAt("127.0.0.1", 0, 1201));
    // One broadcast goes to a single port, so the second device must share the first one's port
    // and differ by address. The first must therefore exist before this line.
    sim::SimulatedDevice second(deviceAt("127.0.0.2", first.port(), 2400));
    const std::string broadcast = "127.255.255.255:" + std::to_string(first.port());
    struct Case {
        const char* range;  // empty: no range
        std::vector<std::string> found;
    } cases[] = {
        {"", {"device 1201 at 127.0.0.1", "device 2400 at 127.0.0.2"}},
        {"1201-1201", {"device 1201 at 127.0.0.1"}},
        {"1202-4194303", {"device 2400 at 127.0.0.2"}},
        {"0-1200", {}},
    };
    // The ranges sit right at the edges of 1201: 1201-1201 shows that both ends count, 1202 starts
    // one past it and 1200 stops one short. An empty result also has its own status.
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--broadcast", broadcast};
        if (*c.range) {
            words.push_back("--instances");
            words.push_back(c.range);
        }
        const Ran ran = discover(words);
        EXPECT_EQ(ran.status, c.found.empty() ? devhost::kCommissionNoAnswer : 0)
            << c.range << ": " << ran.err;
        // A fatal check, because the loop below indexes ran.lines by the expected count.
        ASSERT_EQ(ran.lines.size(), c.found.size()) << c.range << ": " << ran.err;
        for (std::size_t i = 0; i < c.found.size(); ++i)
            EXPECT_EQ(ran.lines[i].rfind(c.found[i], 0), 0u) << c.range << ": " << ran.lines[i];
    }
}

TEST(DiscoveryCodec, EncodesWhoIsAndReadsIAmOctetForOctet) {
    // The fourth octet, 0x0e, is the total length of 14; 03 e8 and 07 d0 are the range's 1000 and
    // 2000, high octet first. Without a range those two fields of three octets go, which leaves 8.
    EXPECT_EQ(bacnet::encodeWhoIs(bacnet::InstanceRange{1000, 2000}, true),
              (std::vector<std::uint8_t>{0x81, 0x0b, 0x00, 0x0e, 0x01, 0x00, 0x10, 0x08, 0x0a, 0x03, 0xe8,
                                         0x1a, 0x07, 0xd0}));
    EXPECT_EQ(bacnet::encodeWhoIs(std::nullopt, false),
              (std::vector<std::uint8_t>{0x81, 0x0a, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08}));
    const std::vector<std::uint8_t> iAm = {0x81, 0x0a, 0x00, 0x14, 0x01, 0x00, 0x10, 0x00, 0xc4, 0x02,
                                           0x00, 0x04, 0xd2, 0x22, 0x05, 0xc4, 0x91, 0x03, 0x21, 0x07};
    bacnet::IAm decoded;
    ASSERT_TRUE(bacnet::decodeIAm(iAm.data(), iAm.size(), decoded));
    EXPECT_EQ(decoded.instance, 1234u);
    EXPECT_EQ(decoded.maxApduLengthAccepted, 1476u);
    EXPECT_EQ(decoded.segmentationSupported, 3u);
    EXPECT_EQ(decoded.vendorIdentifier, 7u);
    // Encoding the decoded fields must give back the same 20 octets, so neither direction can
    // drift alone.
    EXPECT_EQ(bacnet::encodeIAm(decoded), iAm);
    // Cut, or an object identifier of another type than device.
    EXPECT_FALSE(bacnet::decodeIAm(iAm.data(), iAm.size() - 1, decoded));
    std::vector<std::uint8_t> analog = iAm;
    // Octet 9 is the top of the object identifier. Clearing it changes the object type but leaves
    // the instance at 1234, so the refusal comes from the type alone.
    analog[9] = 0x00;
    EXPECT_FALSE(bacnet::decodeIAm(analog.data(), analog.size(), decoded));
}

}  // namespace
