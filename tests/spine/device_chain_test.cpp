// A new morvak7 as the host receives it from create(): defaults, the inline
// host operations and the driver's do-nothing overrides.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "devhost/HostAccess.h"
#include "testing/Morvak7Probe.h"

namespace {

// Pins down what a freshly constructed device does before anything has fed it data. Each test
// builds its own morvak7, so no test depends on another. State is read and set through
// Morvak7Probe, calls go through the device or a reference to one of its bases, and what was sent
// or published is read back from a snapshot of devhost::stateOf(device), taken after the calls.
static_assert(std::is_final<morvak7>::value, "the driver ends the class chain");

TEST(NewDevice, HoldsTheDefaultsOfTheChain) {
    morvak7 device;
    EXPECT_EQ(device.DeviceType(), "morvak7");
    // Taking the address needs an lvalue, so a return by value would stop the build here.
    EXPECT_EQ(&device.DeviceType(), &device.DeviceType()) << "a reference to the member, no copy";
    EXPECT_TRUE(Morvak7Probe::isSocketDevice(device));
    EXPECT_EQ(Morvak7Probe::mode(device), 1);
    for (const auto& table : Morvak7Probe::settingsSizes(device)) EXPECT_EQ(table.second, 0u) << table.first;
    EXPECT_TRUE(Morvak7Probe::currentValues(device).isNull());
    const morvak7_Data_t record = Morvak7Probe::record(device);
    std::array<unsigned char, 27> bytes;
    // Comparing raw bytes covers padding as well as fields; the copy reads 27 bytes, so the record
    // must be at least that large.
    std::memcpy(bytes.data(), &record, bytes.size());
    EXPECT_EQ(bytes, (std::array<unsigned char, 27>{})) << "the record starts as 27 zero bytes";
    EXPECT_FALSE(device.UseControllerDb());
    EXPECT_EQ(device.DataId(), 0u);
}

TEST(NewDevice, GetValueAlwaysThrowsDataNotReady) {
    morvak7 device;
    const VDeviceInterface& root = device;
    for (unsigned int id : {0u, 1u, 5156u, 0xFFFFFFFFu}) {
        for (const char* name : {"", "ai", "任意"}) {
            // ADD_FAILURE does not end the test, so all twelve pairs of id and name are tried even
            // after one returns.
            try {
                root.Get_Value(id, name);
                ADD_FAILURE() << "Get_Value returned for id " << id;
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "数据未就绪");
            }
        }
    }
}

TEST(NewDevice, HasNoChildDevices) {
    morvak7 device;
    EXPECT_EQ(device.GetChildVDevice(0), nullptr);
    EXPECT_EQ(device.GetChildVDevice(12345), nullptr);
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

TEST(NewDevice, DoNothingOverridesReturnZeroAndSendNothing) {
    morvak7 device;
    KVXSocketDevice& socketDevice = device;
    EXPECT_EQ(socketDevice.process_data(0, nullptr, 0), 0);
    // Null data with a length of 4096: an override that touched the buffer would dereference null.
    EXPECT_EQ(socketDevice.process_data(3, nullptr, 4096), 0);
    EXPECT_EQ(socketDevice.RefreshStatus(), 0);
    device.RunCheckThreshold();
    const devhost::HostLog log = devhost::stateOf(device).snapshot();
    EXPECT_TRUE(log.socketSends.empty());
    EXPECT_TRUE(log.published.empty());
    EXPECT_TRUE(log.history.empty());
}

TEST(SendSocketData, ForwardersUseTheSocketNumberCurrentAtTheCall) {
    morvak7 device;
    KVXSocketDevice& socketDevice = device;
    const unsigned char bytes[] = {1, 2, 3};
    // The buffers only point into bytes, split as {1, 2} and {3}; a send of both returns 2 + 1 =
    // 3.
    const std::vector<boost::asio::const_buffer> buffers = {boost::asio::buffer(bytes, 2),
                                                            boost::asio::buffer(bytes + 2, 1)};
    // Each overload is called under two numbers, 7 and 9 for the pointer form, 9 and 11 for the
    // buffer list, so a remembered number would show in the log.
    Morvak7Probe::setSocket(device, 7);
    EXPECT_EQ(socketDevice.SendSocketData(bytes, 3), 3);
    Morvak7Probe::setSocket(device, 9);
    EXPECT_EQ(socketDevice.SendSocketData(bytes, 2), 2);
    EXPECT_EQ(socketDevice.SendSocketData(buffers), 3);
    Morvak7Probe::setSocket(device, 11);
    EXPECT_EQ(socketDevice.SendSocketData(buffers), 3);

    const devhost::HostLog log = devhost::stateOf(device).snapshot();
    // One entry per call, the two-buffer sends included; ASSERT stops here before a short log is
    // indexed.
    ASSERT_EQ(log.socketSends.size(), 4u);
    EXPECT_EQ(log.socketSends[0].socket, 7);
    EXPECT_EQ(log.socketSends[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(log.socketSends[1].socket, 9);
    EXPECT_EQ(log.socketSends[1].bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(log.socketSends[2].socket, 9);
    EXPECT_EQ(log.socketSends[2].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(log.socketSends[3].socket, 11);
}

}  // namespace
