// The destructor's two virtual-table entries, through a real device object:
// unlike the slot order, this needs the host's out-of-line operations.
#include <gtest/gtest.h>

#include "driver/morvak7.h"
#include "spine/VtableSlot.h"

namespace {

// The destructor's two entries sit between UseControllerDb and Reset, and the
// deleting one really destroys and frees the object.
struct DestructorWitness : morvak7 {
    explicit DestructorWitness(bool& destroyed) : destroyed_(destroyed) {}
    ~DestructorWitness() override { destroyed_ = true; }
    bool& destroyed_;
};

TEST(VirtualTableOrder, DestructorTakesSlotsEightAndNine) {
    ASSERT_EQ(vtableSlot(&KVXVDevice::Reset) - vtableSlot(&VDeviceInterface::UseControllerDb), 3);
    bool destroyed = false;
    VDeviceInterface* device = new DestructorWitness(destroyed);
    using DeletingDestructor = void (*)(VDeviceInterface*);
    void* const* vtable = *reinterpret_cast<void* const* const*>(device);
    auto deleting = reinterpret_cast<DeletingDestructor>(vtable[9]);
    deleting(device);
    EXPECT_TRUE(destroyed);
}

}  // namespace
