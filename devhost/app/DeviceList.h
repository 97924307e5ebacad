#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devhost {

// One field device of a run: from the command line, or one entry of --devices.
struct DeviceEntry {
    std::uint32_t dataId = 1;
    std::string address;
    unsigned short port = 47808;
    std::optional<std::string> settingsPath;  // absolute
    std::optional<std::string> workdir;       // absolute
    std::optional<unsigned long> timeoutMs;
};

class DeviceListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON array of objects (or an object whose "devices" member is one):
//   {"dataId": 7, "address": "192.0.2.10", "port": 47808,
//    "settings": "settings.json", "workdir": "site", "timeoutMs": 1000}
// dataId and address are required, and each data id appears once. Relative
// paths are relative to the file's own directory. Throws DeviceListError
// naming the file, the entry and the fault.
std::vector<DeviceEntry> loadDeviceList(const std::string& path);

}  // namespace devhost
