#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/bacnet_types.h"

namespace devhost {

struct BacnetRequest {
    BACnetObjectType objectType = OBJECT_ANALOG_INPUT;
    unsigned int instance = 0;
    BACNET_PROPERTY_ID property = PROP_PRESENT_VALUE;
    unsigned int arrayIndex = BACNET_ARRAY_ALL;
};

// One request and its answer at a time, behind the host's BACnet device. The
// UDP client is the stand-in's own; tests install scripted ones.
class BacnetExchange {
public:
    virtual ~BacnetExchange() = default;
    // Nonzero when the request went out.
    virtual int send(const std::string& address, unsigned short port,
                     const BacnetRequest& request) = 0;
    // Nonzero when the answer to the last request arrived and was decoded into
    // the four bytes of `slot` (a 32-bit integer or float, native order).
    virtual int receive(std::uint8_t (&slot)[4]) = 0;
};

// The stand-in's BACnet/IP client over UDP.
std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds apduTimeout);

}  // namespace devhost
