#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bacnet/Exchange.h"
#include "bacnet/Property.h"

namespace devhost {

class PcapTrace;

// "A.B.C.D" or "A.B.C.D:PORT" (47808 when no port is given); false for
// anything else.
bool parseEndpoint(const std::string& text, sockaddr_in& out);
std::string endpointText(const sockaddr_in& endpoint);

struct ClientSettings {
    std::chrono::milliseconds timeout{3000};
    unsigned short localPort = 0;  // 0: an ephemeral port
    PcapTrace* trace = nullptr;
};

// The commissioning commands' BACnet/IP client: one request at a time to one
// device, over a UDP socket connected to it, so that a host that answers
// "port unreachable" is told apart from a silent device.
class PropertyClient {
public:
    // Throws std::runtime_error saying why when the socket cannot be had, a
    // local port that another program holds among the reasons.
    PropertyClient(const sockaddr_in& device, const ClientSettings& settings);
    ~PropertyClient();
    PropertyClient(const PropertyClient&) = delete;
    PropertyClient& operator=(const PropertyClient&) = delete;

    struct Result {
        bacnet::PropertyAnswer answer;
        bacnet::DecodedAnswer asThePlugInReadsIt;  // the present value as the pass decodes it
        std::chrono::microseconds elapsed{0};      // from the request to its answer
    };
    Result read(const bacnet::ReadRequest& request);

    // Datagrams received and set aside, by why.
    const std::map<std::string, std::size_t>& ignored() const { return ignored_; }

private:
    void traced(bool sent, const std::uint8_t* data, std::size_t size);

    ClientSettings settings_;
    sockaddr_in device_{};
    sockaddr_in local_{};
    int socket_ = -1;
    std::uint8_t nextInvokeId_;
    std::map<std::string, std::size_t> ignored_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace devhost
