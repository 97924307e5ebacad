#pragma once

#include <cstdint>
#include <memory>

#include <boost/thread/mutex.hpp>

#include "HostExport.h"
#include "KVXSocketDevice.h"
#include "bacnet_types.h"

// The host's BACnet client device: one confirmed ReadProperty at a time.
class KVX_HOST_API KVXBacNetDevice : public KVXSocketDevice {
public:
    KVXBacNetDevice();
    ~KVXBacNetDevice() override;

    bool Init(std::weak_ptr<KVXController> controller, unsigned int dataId,
              const Json::Value& config) override;

    // Nonzero when the request went out.
    int Send_Read_Property_Request_Address(BACnetObjectType type, unsigned int instance,
                                           BACNET_PROPERTY_ID property, unsigned int arrayIndex);
    // Nonzero when the answer to the request just sent arrived and was decoded
    // into m_receivedValue.
    int Receive();

protected:
    unsigned short m_port = 47808;
    // Serialises the request/answer exchanges of every user of this client.
    boost::mutex m_requestLock;
    // Decoded present value of the last answer: a 32-bit integer or a 32-bit
    // float, read with memcpy.
    std::uint8_t m_receivedValue[4] = {0, 0, 0, 0};
};
