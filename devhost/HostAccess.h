#pragma once

#include <memory>

#include "devhost/BacnetExchange.h"
#include "devhost/DeviceState.h"
#include "host/KVXBacNetDevice.h"

namespace devhost {

// The stand-in host's own view of a device: what it recorded, and the seam
// through which tests replace the BACnet client.
struct HostAccess {
    static DeviceState& state(KVXVDevice& device) { return *device.m_host; }
    static void installExchange(KVXBacNetDevice& device, std::unique_ptr<BacnetExchange> exchange) {
        device.m_exchange = std::move(exchange);
    }
    static BacnetExchange* exchange(KVXBacNetDevice& device) { return device.m_exchange.get(); }
};

inline DeviceState& stateOf(KVXVDevice& device) { return HostAccess::state(device); }

}  // namespace devhost
