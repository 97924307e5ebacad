// The destructor's two virtual-table entries, through real device objects:
// unlike the slot order, this needs the host's out-of-line operations.
#include <gtest/gtest.h>

#include "driver/morvak7.h"
#include "spine/VtableSlot.h"
#include "testing/LayerDriver.h"

namespace {

// The destructor's two entries sit between UseControllerDb and Reset, and the
// deleting one really destroys and frees the object. The driver is final, so
// the witness is the layer's test driver, whose chain up to the layer is the
// driver's; the driver's own deleting entry runs as well, and the sanitizer
// builds would report memory that it did not free.
struct DestructorWitness : LayerDriver {
    explicit DestructorWitness(bool& destroyed) : destroyed_(destroyed) {}
    ~DestructorWitness() override { destroyed_ = true; }
    bool& destroyed_;
};

using DeletingDestructor = void (*)(VDeviceInterface*);

DeletingDestructor deletingDestructorOf(VDeviceInterface* device) {
    void* const* vtable = *reinterpret_cast<void* const* const*>(device);
    return reinterpret_cast<DeletingDestructor>(vtable[9]);
}

TEST(VirtualTableOrder, DestructorTakesSlotsEightAndNine) {
    ASSERT_EQ(vtableSlot(&KVXVDevice::Reset) - vtableSlot(&VDeviceInterface::UseControllerDb), 3);
    bool destroyed = false;
    VDeviceInterface* witness = new DestructorWitness(destroyed);
    deletingDestructorOf(witness)(witness);
    EXPECT_TRUE(destroyed);

    VDeviceInterface* driver = new morvak7;
    deletingDestructorOf(driver)(driver);
}

}  // namespace
