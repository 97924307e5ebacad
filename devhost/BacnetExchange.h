#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bacnet/Exchange.h"
#include "host/bacnet_types.h"

namespace devhost {

// The request and failure of the codec, under the names the host's side uses.
using BacnetRequest = bacnet::ReadRequest;
using ExchangeFailure = bacnet::Failure;
using AnswerRemark = bacnet::Remark;

class StopWake;

// One request and its answer at a time, behind the host's BACnet device. The
// UDP client is the stand-in's own; tests install scripted ones.
class BacnetExchange {
public:
    virtual ~BacnetExchange() = default;
    // Nonzero when the request went out.
    virtual int send(const std::string& address, unsigned short port, const BacnetRequest& request) = 0;
    // Nonzero when the answer to the last request arrived and was decoded into
    // the four bytes of `slot`: an int32 for a binary object, a float for any
    // other (native order), as the plug-in reads the slot.
    virtual int receive(std::uint8_t (&slot)[4]) = 0;
    // Why the last send or receive failed; Kind::None when it did not, or
    // when this exchange does not say.
    virtual ExchangeFailure lastFailure() const { return {}; }
    // About the last answer taken; Kind::None when there is nothing to tell.
    virtual AnswerRemark lastRemark() const { return {}; }
};

// The stand-in's BACnet/IP client over UDP, sending from `localPort` (0: an
// ephemeral port), as sites that let BACnet/IP through only from port 47808
// need. A receive ends at once, failing with Kind::Stopped, when `stop` is
// triggered (or was before).
std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds apduTimeout,
                                                std::shared_ptr<const StopWake> stop = nullptr,
                                                unsigned short localPort = 0);
inline std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds apduTimeout,
                                                       unsigned short localPort) {
    return makeUdpExchange(apduTimeout, nullptr, localPort);
}

}  // namespace devhost
