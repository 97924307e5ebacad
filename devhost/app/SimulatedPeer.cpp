#include "devhost/app/SimulatedPeer.h"

#include <stdexcept>

namespace sim {
class SimulatedDevice {};
}  // namespace sim

namespace devhost {

SimulatedPeer::SimulatedPeer(const std::string&) {
    throw std::runtime_error("the simulated device is not built yet");
}
SimulatedPeer::~SimulatedPeer() = default;
unsigned short SimulatedPeer::port() const { return 0; }

}  // namespace devhost
