// Pins the order of the virtual operations: the real host's virtual table has
// this order, and a plug-in built against headers in another order would call
// the wrong function. It needs the headers only, so it also runs in a build
// against a unit's SDK, without the stand-in host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/morvak7.h"
#include "spine/VtableSlot.h"

namespace {

// Compares the slot that vtableSlot derives from a member pointer with the number the host
// expects. The first test walks a table of such rows, from the root interface down to the data
// layer; the second repeats the check for functions named through the driver class. No device is
// constructed, because member pointers alone carry the information. Rows are independent of each
// other, so one wrong slot does not hide the next.
struct Slot {
    const char* name;
    // Written by hand as the fixed reference, counted from 0; deriving it from the headers would
    // make the comparison agree with itself.
    long expected;
    long actual;
};

using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, 5156>;
using Buffers = std::vector<boost::asio::const_buffer>;

// A derived class adds its new virtual functions after the inherited ones, so the numbers run on
// from class to class: VDeviceInterface up to 9, KVXVDevice 10 to 22, KVXSocketDevice 23 to 32,
// the layer from 33. A function inserted before ReadAi would move it from 21 to 22 and push the
// later rows up by one as well.
TEST(VirtualTableOrder, EveryOperationHasItsHostSlot) {
    // Overloaded names need a static_cast to select one function, since the bare address is
    // ambiguous. The numbers jump from 7 to 10 because C++ does not allow taking a destructor's
    // address.
    const std::vector<Slot> slots = {
        {"Get_Value", 0, vtableSlot(&VDeviceInterface::Get_Value)},
        {"LoadFromCache(string)", 1,
         vtableSlot(
             static_cast<bool (VDeviceInterface::*)(const std::string&)>(&VDeviceInterface::LoadFromCache))},
        {"LoadFromCache(bytes)", 2,
         vtableSlot(static_cast<bool (VDeviceInterface::*)(const unsigned char*, int)>(
             &VDeviceInterface::LoadFromCache))},
        {"DataId", 3, vtableSlot(&VDeviceInterface::DataId)},
        {"DeviceType", 4, vtableSlot(&VDeviceInterface::DeviceType)},
        {"DeviceIoControl", 5, vtableSlot(&VDeviceInterface::DeviceIoControl)},
        {"RoundDone", 6, vtableSlot(&VDeviceInterface::RoundDone)},
        {"UseControllerDb", 7, vtableSlot(&VDeviceInterface::UseControllerDb)},
        // slots 8 and 9: the complete and the deleting destructor
        {"Reset", 10, vtableSlot(&KVXVDevice::Reset)},
        {"InitV", 11, vtableSlot(&KVXVDevice::InitV)},
        {"Init", 12, vtableSlot(&KVXVDevice::Init)},
        {"InitSetting", 13, vtableSlot(&KVXVDevice::InitSetting)},
        {"IsSupportDevice", 14, vtableSlot(&KVXVDevice::IsSupportDevice)},
        {"GetChildVDevice", 15, vtableSlot(&KVXVDevice::GetChildVDevice)},
        {"GetAllChildVDevices", 16, vtableSlot(&KVXVDevice::GetAllChildVDevices)},
        {"SendSP", 17, vtableSlot(&KVXVDevice::SendSP)},
        {"SendDelayData", 18, vtableSlot(&KVXVDevice::SendDelayData)},
        {"SendDoData", 19, vtableSlot(&KVXVDevice::SendDoData)},
        {"ReadDi", 20, vtableSlot(&KVXVDevice::ReadDi)},
        {"ReadAi", 21, vtableSlot(&KVXVDevice::ReadAi)},
        {"Get_SP_Value", 22, vtableSlot(&KVXVDevice::Get_SP_Value)},
        {"process", 23, vtableSlot(&KVXSocketDevice::process)},
        {"process_data", 24, vtableSlot(&KVXSocketDevice::process_data)},
        {"OnConnected", 25, vtableSlot(&KVXSocketDevice::OnConnected)},
        {"RefreshStatus", 26, vtableSlot(&KVXSocketDevice::RefreshStatus)},
        {"StartSocket", 27, vtableSlot(&KVXSocketDevice::StartSocket)},
        {"CloseSocket", 28, vtableSlot(&KVXSocketDevice::CloseSocket)},
        {"SendSocketData(data)", 29,
         vtableSlot(static_cast<int (KVXSocketDevice::*)(const unsigned char*, unsigned int)>(
             &KVXSocketDevice::SendSocketData))},
        {"SendSocketData(socket, data)", 30,
         vtableSlot(static_cast<int (KVXSocketDevice::*)(int, const unsigned char*, unsigned int)>(
             &KVXSocketDevice::SendSocketData))},
        {"SendSocketData(buffers)", 31,
         vtableSlot(static_cast<int (KVXSocketDevice::*)(const Buffers&)>(&KVXSocketDevice::SendSocketData))},
        {"SendSocketData(socket, buffers)", 32,
         vtableSlot(
             static_cast<int (KVXSocketDevice::*)(int, const Buffers&)>(&KVXSocketDevice::SendSocketData))},
        {"RunCheckThreshold", 33, vtableSlot(&Layer::RunCheckThreshold)},
        {"GenJsonData", 34, vtableSlot(&Layer::GenJsonData)},
    };
    // A non-fatal check keeps the loop going, so a shift shows as a run of failures, and the first
    // name printed is where the order breaks.
    for (const Slot& slot : slots) {
        EXPECT_EQ(slot.actual, slot.expected) << slot.name;
    }
}

// The driver's overrides occupy the slots of the operations they override.
TEST(VirtualTableOrder, DriverOverridesKeepTheirSlots) {
    // The cast picks the byte overload, slot 2, and not the string one in slot 1. An override
    // reuses its base function's slot, whereas a virtual function with a different signature would
    // get a new one after the inherited slots.
    EXPECT_EQ(vtableSlot(static_cast<bool (morvak7::*)(const unsigned char*, int)>(&morvak7::LoadFromCache)),
              2);
    EXPECT_EQ(vtableSlot(&morvak7::RoundDone), 6);
    EXPECT_EQ(vtableSlot(&morvak7::InitSetting), 13);
    EXPECT_EQ(vtableSlot(&morvak7::process_data), 24);
    EXPECT_EQ(vtableSlot(&morvak7::RefreshStatus), 26);
    // This operation comes from the UniDataDevice layer, so its slot follows the last socket
    // operation, 32.
    EXPECT_EQ(vtableSlot(&morvak7::RunCheckThreshold), 33);
}

}  // namespace
