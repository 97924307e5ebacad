#pragma once

#include <memory>

#include "devhost/BacnetExchange.h"
#include "devhost/DeviceState.h"
#include "devhost/HostSide.h"
#include "host/KVXBacNetDevice.h"

namespace devhost {

// The stand-in host's own view of a device: what it recorded, and the seam
// through which tests replace the BACnet client.
struct HostAccess {
    static DeviceState& state(const KVXVDevice& device) { return hostside::of(device).state; }
    static void installExchange(KVXBacNetDevice& device, std::unique_ptr<BacnetExchange> exchange) {
        hostside::of(device).exchange = std::move(exchange);
    }
};

inline DeviceState& stateOf(const KVXVDevice& device) { return HostAccess::state(device); }

}  // namespace devhost
