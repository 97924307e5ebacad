#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A BACnet/IP field device for tests and desk runs: it answers confirmed
// ReadProperty of the present value of its binary inputs (ENUMERATED) and
// analog inputs (REAL), of the properties an engineer reads when
// commissioning (names, units, status) and of its device object, and
// misbehaves on request.
namespace sim {

enum class FaultKind {
    None,
    Silent,          // the request goes unanswered, as from an object that is offline
    Error,           // an Error PDU (device, other) instead of the value
    Reject,          // a Reject PDU (other)
    Abort,           // an Abort PDU from the server (other)
    Delay,           // the right answer, `delay` late: after the client gave up, it is a late answer
    WrongInvokeId,   // the answer carries the next invoke id, and nothing else comes
    Truncated,       // the answer loses its last three octets; its BVLC length matches what is left
    WrongValueType,  // the value comes as a character string
    Duplicate,       // the answer, and the same datagram again `delay` later
    Oversized,       // a well-formed answer larger than any BACnet/IP datagram
    // A garbage datagram and a forged answer (right invoke id, other value) from
    // another port of the device's address, then the real answer `delay` later.
    GarbageFromOtherPort,  // the last kind: kFaultKinds counts up to it
};
constexpr std::size_t kFaultKinds = static_cast<std::size_t>(FaultKind::GarbageFromOtherPort) + 1;

// The datatype a point's present value is sent in: Native is the object
// type's own (ENUMERATED for a binary input, REAL for an analog input).
enum class ValueType { Native, Boolean, Unsigned, Signed, Real, Double, Enumerated };

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds delay{0};
    int times = -1;  // how many requests it spoils; -1: every one
};

// What a point tells besides its present value. Units are an analog
// input's only; a binary input answers them with unknown-property.
struct PointProperties {
    std::string objectName;  // empty: "BI-<instance>" or "AI-<instance>"
    std::string description;
    std::uint32_t units = 62;  // degrees-Celsius
    std::vector<bool> statusFlags = {false, false, false,
                                     false};  // in-alarm, fault, overridden, out-of-service
    std::uint32_t reliability = 0;            // no-fault-detected
    bool outOfService = false;
    std::uint32_t eventState = 0;  // normal
};

// The device object.
struct DeviceObject {
    std::uint32_t instance = 1201;
    std::string objectName = "bacnet-sim";
    std::string vendorName = "morvak7 project";
    std::string modelName = "simulated field device";
    std::string firmwareRevision = "1.0";
    std::uint32_t vendorIdentifier = 0;
    std::uint32_t maxApduLengthAccepted = 1476;
    std::uint32_t segmentationSupported = 3;  // no-segmentation
};

// The device's objects and their values. A fresh configuration holds the
// field device's seven points.
struct DeviceConfig {
    std::string address = "127.0.0.1";
    unsigned short port = 0;       // 0: any free port
    std::string broadcastAddress;  // where a broadcast Who-Is comes, 127.255.255.255 say; empty: none
    std::map<std::uint32_t, std::uint32_t> binaryInputs = {{10143, 1}, {10158, 0}, {10152, 1}, {10170, 0}};
    std::map<std::uint32_t, float> analogInputs = {{19224, 21.5f}, {10476, 0.1234567f}, {10473, -3.25f}};
    std::map<std::uint32_t, ValueType> valueTypes;        // by object instance; Native when absent
    std::map<std::uint32_t, Fault> faults;                // by object instance
    Fault allObjects;                                     // for instances without their own fault
    std::map<std::uint32_t, PointProperties> properties;  // by object instance; the defaults when absent
    DeviceObject device;
};

// Reads a JSON configuration; each section it has replaces that of the fresh
// configuration. Throws std::runtime_error naming the file and the fault.
DeviceConfig loadDeviceConfig(const std::string& path);

// "Silent" and the other names of FaultKind; false for an unknown name.
bool faultKindFromName(const std::string& name, FaultKind& kind);
const char* faultKindName(FaultKind kind);
// "Native", "Boolean", "Unsigned", "Signed", "Real", "Double", "Enumerated".
bool valueTypeFromName(const std::string& name, ValueType& type);

// Binds a UDP socket and serves on its own thread until destroyed. Throws
// std::system_error when the address cannot be bound.
class SimulatedDevice {
public:
    explicit SimulatedDevice(DeviceConfig config = DeviceConfig{});
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }

    void setBinaryValue(std::uint32_t instance, std::uint32_t state);
    void setAnalogValue(std::uint32_t instance, float value);
    // A fault of kind None removes the instance's own fault (or the one for all).
    void setFault(std::uint32_t instance, Fault fault);
    void setFault(Fault fault);
    void clearFaults();

    // Confirmed requests received, whether answered or not.
    std::size_t requestsReceived() const { return requests_.load(); }

private:
    struct Impl;
    std::string address_;
    unsigned short port_ = 0;
    std::atomic<std::size_t> requests_{0};
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace sim
