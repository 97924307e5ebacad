/*
 * Runs a simulated device inside this process, bound to loopback whatever its configuration says.
 */
#include "devhost/app/SimulatedPeer.h"

#include "sim/SimulatedDevice.h"

namespace devhost {

SimulatedPeer::SimulatedPeer(const std::string& configPath) {
    sim::DeviceConfig config = configPath.empty() ? sim::DeviceConfig{} : sim::loadDeviceConfig(configPath);
    config.address = "127.0.0.1";
    // Port 0 asks the system for a free port; port() then tells which.
    config.port = 0;
    device_ = std::make_unique<sim::SimulatedDevice>(std::move(config));
}

// Defined here, where SimulatedDevice is a complete type, as unique_ptr needs.
SimulatedPeer::~SimulatedPeer() = default;

unsigned short SimulatedPeer::port() const { return device_->port(); }

}  // namespace devhost
