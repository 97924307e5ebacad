#pragma once
// morvak7 devices that poll simulated field devices over loopback UDP, and
// what the host received from them, read back field by field.

#include <pthread.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/ThreadCount.h"

#include "devhost/HostAccess.h"
#include "devhost/app/RecordCodec.h"
#include "driver/morvak7.h"
#include "sim/SimulatedDevice.h"

namespace wire {

// The poller's points in table order.
constexpr std::array<std::uint32_t, 4> kBinary = {10143, 10158, 10152, 10170};
constexpr std::array<std::uint32_t, 3> kAnalog = {19224, 10476, 10473};
constexpr std::array<std::uint32_t, 7> kPoints = {10143, 10158, 10152, 10170, 19224, 10476, 10473};

struct Values {
    std::array<std::uint8_t, 4> binary{};
    std::array<float, 3> analog{};
};

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool operator==(const Values& a, const Values& b) {
    for (std::size_t i = 0; i < a.binary.size(); ++i)
        if (a.binary[i] != b.binary[i]) return false;
    for (std::size_t i = 0; i < a.analog.size(); ++i)
        if (!sameBits(a.analog[i], b.analog[i])) return false;
    return true;
}

inline std::string describe(const Values& v) {
    char text[160];
    std::snprintf(text, sizeof text, "bi {%u %u %u %u} ai {%.9g %.9g %.9g}", v.binary[0], v.binary[1],
                  v.binary[2], v.binary[3], v.analog[0], v.analog[1], v.analog[2]);
    return text;
}

// The values of a fresh simulated device.
inline Values simDefaults() { return {{1, 0, 1, 0}, {21.5f, 0.1234567f, -3.25f}}; }

// A set of values that differs from `simDefaults` in every field.
inline Values freshValues(int k) {
    return {{0, 1, 0, 1}, {100.25f + static_cast<float>(k), -7.5f - static_cast<float>(k), 1e6f}};
}

inline void setValues(sim::SimulatedDevice& device, const Values& values) {
    for (std::size_t i = 0; i < kBinary.size(); ++i) device.setBinaryValue(kBinary[i], values.binary[i]);
    for (std::size_t i = 0; i < kAnalog.size(); ++i) device.setAnalogValue(kAnalog[i], values.analog[i]);
}

struct Record {
    std::uint32_t dataId = 0;
    Values values;
    std::array<std::uint8_t, 7> time{};
};

// The 27 bytes through the host's record codec; a record of the wrong size
// reads as all zeros.
inline Record decode(const std::vector<std::uint8_t>& bytes) {
    Record record;
    const std::optional<devhost::RecordFields> fields = devhost::decodeRecord(bytes);
    if (!fields) return record;
    record.dataId = fields->dataId;
    std::copy(std::begin(fields->states), std::end(fields->states), record.values.binary.begin());
    std::copy(std::begin(fields->values), std::end(fields->values), record.values.analog.begin());
    std::copy(std::begin(fields->time), std::end(fields->time), record.time.begin());
    return record;
}

inline std::vector<std::uint8_t> encode(std::uint32_t dataId, const Values& values) {
    devhost::RecordFields fields;
    fields.dataId = dataId;
    std::copy(values.binary.begin(), values.binary.end(), std::begin(fields.states));
    std::copy(values.analog.begin(), values.analog.end(), std::begin(fields.values));
    return devhost::encodeRecord(fields);
}

// A device set up by the host to poll `sim`; polling starts with its settings.
inline std::unique_ptr<morvak7> makeDevice(const sim::SimulatedDevice& sim, unsigned int dataId,
                                           std::chrono::milliseconds apduTimeout) {
    auto device = std::make_unique<morvak7>();
    Json::Value config;
    config["address"] = sim.address();
    config["port"] = static_cast<Json::UInt>(sim.port());
    config["apduTimeoutMs"] = static_cast<Json::Int64>(apduTimeout.count());
    if (!device->Init(std::weak_ptr<KVXController>{}, dataId, config)) return nullptr;
    return device;
}

inline Json::Value modeSettings(const char* mode) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = mode;
    return settings;
}

inline devhost::HostLog hostLog(morvak7& device) { return devhost::stateOf(device).snapshot(); }

inline bool waitForRounds(morvak7& device, std::size_t rounds, std::chrono::milliseconds timeout) {
    return devhost::stateOf(device).waitFor(
        [rounds](const devhost::HostLog& log) {
            // A round hands its record over first and stores it in the history last.
            return log.published.size() >= rounds && log.history.size() >= rounds;
        },
        timeout);
}

// A size line of /proc/self/status ("VmRSS:", "VmSize:"), in kB.
inline long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}
inline long residentKb() { return statusKb("VmRSS:"); }
// Address space in use, in kB: the mappings of /proc/self/maps that can be
// accessed. Reservations (PROT_NONE: guard pages, the unused part of malloc's
// arenas) are left out. User-mode emulation answers with the emulated
// process's own mappings, so the figure holds for the armhf build too.
inline long virtualKb() {
    std::ifstream maps("/proc/self/maps");
    unsigned long long total = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || end <= begin) continue;
        if (std::string(perms, 3) == "---") continue;
        total += end - begin;
    }
    return static_cast<long>(total / 1024);
}

// The stack a new thread reserves unless it asks for another size, in kB.
inline long defaultThreadStackKb() {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_default_np(&attributes) != 0) return -1;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return static_cast<long>(size / 1024);
}

}  // namespace wire
