#pragma once

#include <cstddef>
#include <memory>

#include "devhost/BacnetExchange.h"
#include "devhost/DeviceState.h"

class KVXVDevice;

namespace devhost {

// What the stand-in host keeps of one device, outside the device object: the
// host classes' layout is the host's declared one, and the plug-in compiles
// against nothing of the stand-in.
struct HostSide {
    DeviceState state;
    // Made on the first request unless a test or the session installed one.
    std::unique_ptr<BacnetExchange> exchange;
};

// The table of every live device's host side. KVXVDevice's constructor adds
// the device before any derived constructor runs and its destructor removes
// it after every derived destructor, so a device's host side exists for as
// long as any of the host operations can run on it.
namespace hostside {
void add(const KVXVDevice& device);
void remove(const KVXVDevice& device);
// Any thread, any number at once: a lookup locks one of many shards.
HostSide& of(const KVXVDevice& device);
// Devices alive now; a host that makes and drops devices returns to where it began.
std::size_t count();
}  // namespace hostside

}  // namespace devhost
