#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>
#include <json/value.h>

#include "sim/SimulatedDevice.h"

namespace sim {
namespace {

// In the order of FaultKind.
const char* const kFaultNames[] = {"None",           "Silent",    "Error",         "Reject",
                                   "Abort",          "Delay",     "WrongInvokeId", "Truncated",
                                   "WrongValueType", "Duplicate", "Oversized",     "GarbageFromOtherPort"};
static_assert(std::size(kFaultNames) == kFaultKinds, "one name for each FaultKind, in its order");

// In the order of ValueType.
const char* const kValueTypeNames[] = {"Native", "Boolean", "Unsigned",  "Signed",
                                       "Real",   "Double",  "Enumerated"};
static_assert(std::size(kValueTypeNames) == static_cast<std::size_t>(ValueType::Enumerated) + 1,
              "one name for each ValueType, in its order");

template <std::size_t N>
std::string nameList(const char* const (&names)[N]) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i)
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i];
    return list;
}

template <typename Enum, std::size_t N>
bool fromName(const char* const (&names)[N], const std::string& name, Enum& out) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            out = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::uint32_t instanceFrom(const std::string& key) {
    if (key.empty() || key.size() > 7 || key.find_first_not_of("0123456789") != std::string::npos)
        throw ConfigError("\"" + key + "\" is not an object instance");
    const unsigned long instance = std::stoul(key);
    if (instance > 0x3FFFFF) throw ConfigError("\"" + key + "\" is not an object instance (0 to 4194303)");
    return static_cast<std::uint32_t>(instance);
}

void requireObject(const Json::Value& value, const std::string& what) {
    if (!value.isObject()) throw ConfigError(what + " must be an object");
}

Fault faultFrom(const Json::Value& value, const std::string& key) {
    const std::string where = "faults." + key;
    Fault fault;
    const Json::Value* kindValue = &value;
    if (value.isObject()) {
        for (const std::string& member : value.getMemberNames())
            if (member != "kind" && member != "delayMs" && member != "times")
                throw ConfigError(where + ": unknown member \"" + member + "\"");
        kindValue = &value["kind"];
        const Json::Value& delay = value["delayMs"];
        if (!delay.isNull()) {
            if (!delay.isIntegral() || delay.asInt64() < 0 || delay.asInt64() > 600000)
                throw ConfigError(where + ".delayMs must be a whole number of milliseconds, 0 to 600000");
            fault.delay = std::chrono::milliseconds(delay.asInt64());
        }
        const Json::Value& times = value["times"];
        if (!times.isNull()) {
            if (!times.isIntegral() || times.asInt64() < -1 || times.asInt64() > 1000000)
                throw ConfigError(where + ".times must be -1 (always) or a count");
            fault.times = static_cast<int>(times.asInt64());
        }
    }
    if (!kindValue->isString() || !faultKindFromName(kindValue->asString(), fault.kind))
        throw ConfigError(where + ": the kind must be one of " + nameList(kFaultNames));
    return fault;
}

DeviceConfig configFrom(const Json::Value& root) {
    DeviceConfig config;
    requireObject(root, "the configuration");
    for (const std::string& member : root.getMemberNames())
        if (member != "address" && member != "port" && member != "binaryInputs" && member != "analogInputs" &&
            member != "faults" && member != "valueTypes")
            throw ConfigError("unknown member \"" + member + "\"");

    if (root.isMember("address")) {
        if (!root["address"].isString()) throw ConfigError("address must be a text");
        config.address = root["address"].asString();
    }
    if (root.isMember("port")) {
        const Json::Value& port = root["port"];
        if (!port.isIntegral() || port.asInt64() < 0 || port.asInt64() > 65535)
            throw ConfigError("port must be 0 to 65535");
        config.port = static_cast<unsigned short>(port.asInt64());
    }
    if (root.isMember("binaryInputs")) {
        const Json::Value& section = root["binaryInputs"];
        requireObject(section, "binaryInputs");
        config.binaryInputs.clear();
        for (const std::string& key : section.getMemberNames()) {
            const Json::Value& state = section[key];
            if (!state.isIntegral() || state.asInt64() < 0 || state.asInt64() > 0xFFFFFFFFll)
                throw ConfigError("binaryInputs." + key + " must be a whole number, 0 to 4294967295");
            config.binaryInputs[instanceFrom(key)] = static_cast<std::uint32_t>(state.asInt64());
        }
    }
    if (root.isMember("analogInputs")) {
        const Json::Value& section = root["analogInputs"];
        requireObject(section, "analogInputs");
        config.analogInputs.clear();
        for (const std::string& key : section.getMemberNames()) {
            const Json::Value& value = section[key];
            if (!value.isNumeric()) throw ConfigError("analogInputs." + key + " must be a number");
            config.analogInputs[instanceFrom(key)] = value.asFloat();
        }
    }
    if (root.isMember("valueTypes")) {
        const Json::Value& section = root["valueTypes"];
        requireObject(section, "valueTypes");
        for (const std::string& key : section.getMemberNames()) {
            ValueType type;
            if (!section[key].isString() || !valueTypeFromName(section[key].asString(), type))
                throw ConfigError("valueTypes." + key + " must be one of " + nameList(kValueTypeNames));
            config.valueTypes[instanceFrom(key)] = type;
        }
    }
    if (root.isMember("faults")) {
        const Json::Value& section = root["faults"];
        requireObject(section, "faults");
        for (const std::string& key : section.getMemberNames()) {
            if (key == "all") {
                config.allObjects = faultFrom(section[key], key);
            } else {
                config.faults[instanceFrom(key)] = faultFrom(section[key], key);
            }
        }
    }
    return config;
}

}  // namespace

bool faultKindFromName(const std::string& name, FaultKind& kind) { return fromName(kFaultNames, name, kind); }

const char* faultKindName(FaultKind kind) {
    const std::size_t index = static_cast<std::size_t>(kind);
    return index < std::size(kFaultNames) ? kFaultNames[index] : "?";
}

bool valueTypeFromName(const std::string& name, ValueType& type) {
    return fromName(kValueTypeNames, name, type);
}

DeviceConfig loadDeviceConfig(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        throw std::runtime_error(path + ": not JSON: " + errors);
    try {
        return configFrom(root);
    } catch (const ConfigError& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace sim
