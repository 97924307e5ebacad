#include "devhost/BacnetExchange.h"

namespace devhost {
namespace {

// Placeholder until the BACnet/IP client lands: every request fails.
class UnavailableExchange : public BacnetExchange {
public:
    int send(const std::string&, unsigned short, const BacnetRequest&) override { return 0; }
    int receive(std::uint8_t (&)[4]) override { return 0; }
};

}  // namespace

std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds) {
    return std::make_unique<UnavailableExchange>();
}

}  // namespace devhost
