#pragma once

#include <memory>
#include <string>

namespace sim {
class SimulatedDevice;
}

namespace devhost {

// The simulated field device that --simulate polls, in this process, on a free
// loopback port.
class SimulatedPeer {
public:
    // Point values from `configPath` (JSON), or the simulator's defaults when empty.
    explicit SimulatedPeer(const std::string& configPath);
    ~SimulatedPeer();
    unsigned short port() const;

private:
    std::unique_ptr<sim::SimulatedDevice> device_;
};

}  // namespace devhost
