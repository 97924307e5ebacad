/*
 * Sets up a BACnet device and passes its reads to an exchange kept in the host-side table, not in
 * the object. Init stores the peer and timeout, a request sends through the exchange, and Receive
 * then copies the answer into the device.
 */
#include "host/KVXBacNetDevice.h"

#include <cstring>

#include "devhost/HostSide.h"

KVXBacNetDevice::KVXBacNetDevice() = default;

// The client goes with the BACnet device, before the bases' parts of the object.
KVXBacNetDevice::~KVXBacNetDevice() { devhost::hostside::of(*this).exchange.reset(); }

// Config members: "address" (IPv4 text), "port" (1-65535), "apduTimeoutMs".
bool KVXBacNetDevice::Init(std::weak_ptr<KVXController> controller, unsigned int dataId,
                           const Json::Value& config) {
    if (!KVXSocketDevice::Init(std::move(controller), dataId, config)) return false;
    // A null config keeps the defaults and succeeds; any other non-object fails before a member is
    // looked up in it.
    if (!config.isObject()) return config.isNull();
    const Json::Value& address = config["address"];
    if (!address.isNull()) {
        if (!address.isString()) return false;
        m_ip = address.asString();
    }
    const Json::Value& port = config["port"];
    if (!port.isNull()) {
        // Whole numbers written as reals pass: 47808.0 is integral, 47808.5 is not.
        if (!port.isIntegral() || port.asInt64() < 1 || port.asInt64() > 65535) return false;
        m_port = static_cast<unsigned short>(port.asInt64());
    }
    const Json::Value& timeout = config["apduTimeoutMs"];
    if (!timeout.isNull()) {
        if (!timeout.isIntegral() || timeout.asInt64() < 1 || timeout.asInt64() > 600000) return false;
        devhost::hostside::of(*this).state.apduTimeout = std::chrono::milliseconds(timeout.asInt64());
    }
    return true;
}

int KVXBacNetDevice::Send_Read_Property_Request_Address(BACnetObjectType type, unsigned int instance,
                                                        BACNET_PROPERTY_ID property,
                                                        unsigned int arrayIndex) {
    devhost::HostSide& side = devhost::hostside::of(*this);
    // The timeout is handed over here once, so a later change does not reach an exchange already
    // made.
    if (!side.exchange) side.exchange = devhost::makeUdpExchange(side.state.apduTimeout);
    return side.exchange->send(m_ip, m_port, {type, instance, property, arrayIndex});
}

int KVXBacNetDevice::Receive() {
    devhost::BacnetExchange* const exchange = devhost::hostside::of(*this).exchange.get();
    if (!exchange) return 0;
    // A local slot, so a failed receive leaves the previous m_receivedValue untouched.
    std::uint8_t slot[4];
    if (exchange->receive(slot) == 0) return 0;
    std::memcpy(m_receivedValue, slot, sizeof(slot));
    return 1;
}
