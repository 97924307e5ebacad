#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>
#include <json/value.h>

#include "sim/SimulatedDevice.h"

namespace sim {
namespace {

const char* const kFaultNames[] = {"None",          "Silent",   "Error",        "Reject",
                                   "Abort",         "Delay",    "WrongInvokeId", "Truncated",
                                   "WrongValueType", "Duplicate", "Oversized",    "GarbageFromOtherPort"};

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
        throw ConfigError(where + ": the kind must be one of None, Silent, Error, Reject, Abort, Delay, "
                                  "WrongInvokeId, Truncated, WrongValueType, Duplicate, Oversized, "
                                  "GarbageFromOtherPort");
    return fault;
}

DeviceConfig configFrom(const Json::Value& root) {
    DeviceConfig config;
    requireObject(root, "the configuration");
    for (const std::string& member : root.getMemberNames())
        if (member != "address" && member != "port" && member != "binaryInputs" && member != "analogInputs" &&
            member != "faults")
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

bool faultKindFromName(const std::string& name, FaultKind& kind) {
    for (std::size_t i = 0; i < sizeof(kFaultNames) / sizeof(kFaultNames[0]); ++i) {
        if (name == kFaultNames[i]) {
            kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

const char* faultKindName(FaultKind kind) {
    const std::size_t index = static_cast<std::size_t>(kind);
    return index < sizeof(kFaultNames) / sizeof(kFaultNames[0]) ? kFaultNames[index] : "?";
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
    if (!Json::parseFromStream(builder, in, &root, &errors)) throw std::runtime_error(path + ": not JSON: " + errors);
    try {
        return configFrom(root);
    } catch (const ConfigError& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace sim
