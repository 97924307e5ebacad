/*
 * Turns a JSON file into the simulator's DeviceConfig and refuses whatever it does not know, so
 * that a misspelled member is reported instead of silently ignored. loadDeviceConfig parses the
 * text and passes the root to configFrom, which reads it section by section through the small
 * helpers above it. A section or member that is absent leaves the default that DeviceConfig, or
 * the structure inside it, starts with. Helpers throw ConfigError naming the offending member, and
 * loadDeviceConfig adds the file's path. The two name tables serve both for reading the enums and
 * for listing the permitted words in error messages.
 */
#include <cerrno>
#include <cmath>
#include <fstream>
#include <initializer_list>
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
// Compares only the counts: a missing name stops the build, but two swapped names would compile
// and select the wrong fault.
static_assert(std::size(kFaultNames) == kFaultKinds, "one name for each FaultKind, in its order");

// In the order of ValueType.
const char* const kValueTypeNames[] = {"Native", "Boolean", "Unsigned",  "Signed",
                                       "Real",   "Double",  "Enumerated"};
static_assert(std::size(kValueTypeNames) == static_cast<std::size_t>(ValueType::Enumerated) + 1,
              "one name for each ValueType, in its order");

// Joins the names for an error message: three names A, B, C give "A, B or C", because the last one
// gets " or " in front and the first one nothing.
template <std::size_t N>
std::string nameList(const char* const (&names)[N]) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i)
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i];
    return list;
}

// The position in the table is the enum's value, so the enum must count up from 0 without gaps.
// The match is exact, including case: "Silent" is found, "silent" is not. When nothing matches,
// out keeps its old value.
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

// A type of its own lets loadDeviceConfig catch exactly these errors and put the file's path in
// front of them.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a JSON key as a 22-bit object instance. Leading zeros are accepted, so "007" and "7" name
// the same instance.
std::uint32_t instanceFrom(const std::string& key) {
    // Seven digits are enough for 4194303, and checking length and digits first means that stoul
    // below can neither fail nor overflow. "9999999" passes here and is refused by the range test.
    if (key.empty() || key.size() > 7 || key.find_first_not_of("0123456789") != std::string::npos)
        throw ConfigError("\"" + key + "\" is not an object instance");
    const unsigned long instance = std::stoul(key);
    if (instance > 0x3FFFFF) throw ConfigError("\"" + key + "\" is not an object instance (0 to 4194303)");
    return static_cast<std::uint32_t>(instance);
}

void requireObject(const Json::Value& value, const std::string& what) {
    if (!value.isObject()) throw ConfigError(what + " must be an object");
}

// Accepts two forms: a bare name such as "Silent", or an object such as {"kind": "Delay",
// "delayMs": 500, "times": 3}. The bare form keeps Fault's own delay and count.
Fault faultFrom(const Json::Value& value, const std::string& key) {
    const std::string where = "faults." + key;
    Fault fault;
    const Json::Value* kindValue = &value;
    if (value.isObject()) {
        for (const std::string& member : value.getMemberNames())
            if (member != "kind" && member != "delayMs" && member != "times")
                throw ConfigError(where + ": unknown member \"" + member + "\"");
        // On a const value, a missing member reads as null rather than being created. A missing
        // kind therefore fails the string test at the end, which makes it mandatory in the object
        // form.
        kindValue = &value["kind"];
        const Json::Value& delay = value["delayMs"];
        // An explicit null counts as absent here and for times, unlike in textFrom and numberFrom,
        // where a null member is an error.
        if (!delay.isNull()) {
            // The type test must come first, since asInt64 throws on a text or an array.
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
    // Both forms meet here, with kindValue pointing at the value itself or at its kind member.
    if (!kindValue->isString() || !faultKindFromName(kindValue->asString(), fault.kind))
        throw ConfigError(where + ": the kind must be one of " + nameList(kFaultNames));
    return fault;
}

// Checks that value is an object before asking for its member names, then refuses the first name
// that is not in known. A member newly read by a caller must also be added to that caller's list,
// or files using it are rejected.
void requireMembers(const Json::Value& value, const std::string& where,
                    std::initializer_list<const char*> known) {
    requireObject(value, where);
    for (const std::string& member : value.getMemberNames()) {
        bool found = false;
        for (const char* name : known) found = found || member == name;
        if (!found) throw ConfigError(where + ": unknown member \"" + member + "\"");
    }
}

// Leaves out untouched when the member is absent, so the caller's default stands. An empty text is
// a value and replaces the default.
void textFrom(const Json::Value& object, const char* member, const std::string& where, std::string& out) {
    if (!object.isMember(member)) return;
    if (!object[member].isString()) throw ConfigError(where + "." + member + " must be a text");
    out = object[member].asString();
}

// Like textFrom, keeps the default when the member is absent. A number written as 12.0 counts as
// whole, 12.5 does not.
void numberFrom(const Json::Value& object, const char* member, const std::string& where, std::uint32_t& out) {
    if (!object.isMember(member)) return;
    const Json::Value& value = object[member];
    // The limit guards the narrowing below: 4294967295 fits into 32 bits, while 4294967296 would
    // wrap to 0.
    if (!value.isIntegral() || value.asInt64() < 0 || value.asInt64() > 0xFFFFFFFFll)
        throw ConfigError(where + "." + member + " must be a whole number, 0 to 4294967295");
    out = static_cast<std::uint32_t>(value.asInt64());
}

// Starts from the defaults of PointProperties and overwrites just the members present, so an empty
// object is valid and changes nothing.
PointProperties pointPropertiesFrom(const Json::Value& value, const std::string& where) {
    requireMembers(
        value, where,
        {"objectName", "description", "units", "statusFlags", "reliability", "outOfService", "eventState"});
    PointProperties point;
    textFrom(value, "objectName", where, point.objectName);
    textFrom(value, "description", where, point.description);
    numberFrom(value, "units", where, point.units);
    numberFrom(value, "reliability", where, point.reliability);
    numberFrom(value, "eventState", where, point.eventState);
    if (value.isMember("outOfService")) {
        if (!value["outOfService"].isBool()) throw ConfigError(where + ".outOfService must be true or false");
        point.outOfService = value["outOfService"].asBool();
    }
    if (value.isMember("statusFlags")) {
        const Json::Value& flags = value["statusFlags"];
        // All four flags must be given at once; a shorter array is refused rather than filled up.
        // The fixed loop below relies on this size.
        if (!flags.isArray() || flags.size() != 4)
            throw ConfigError(where +
                              ".statusFlags must be four of true or false: in-alarm, fault, overridden, "
                              "out-of-service");
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            if (!flags[i].isBool())
                throw ConfigError(where +
                                  ".statusFlags must be four of true or false: in-alarm, fault, overridden, "
                                  "out-of-service");
            // The position decides the meaning: [false, true, false, false] sets index 1, fault,
            // alone.
            point.statusFlags[i] = flags[i].asBool();
        }
    }
    return point;
}

DeviceObject deviceObjectFrom(const Json::Value& value) {
    requireMembers(value, "device",
                   {"instance", "objectName", "vendorName", "modelName", "firmwareRevision",
                    "vendorIdentifier", "maxApduLengthAccepted", "segmentationSupported"});
    DeviceObject device;
    if (value.isMember("instance")) {
        const Json::Value& instance = value["instance"];
        // One less than the limit in instanceFrom, because BACnet reserves 4194303 as the wildcard
        // for a device instance.
        if (!instance.isIntegral() || instance.asInt64() < 0 || instance.asInt64() > 0x3FFFFE)
            throw ConfigError("device.instance must be 0 to 4194302");
        device.instance = static_cast<std::uint32_t>(instance.asInt64());
    }
    textFrom(value, "objectName", "device", device.objectName);
    textFrom(value, "vendorName", "device", device.vendorName);
    textFrom(value, "modelName", "device", device.modelName);
    textFrom(value, "firmwareRevision", "device", device.firmwareRevision);
    numberFrom(value, "vendorIdentifier", "device", device.vendorIdentifier);
    numberFrom(value, "maxApduLengthAccepted", "device", device.maxApduLengthAccepted);
    numberFrom(value, "segmentationSupported", "device", device.segmentationSupported);
    return device;
}

// Builds the result in a local, so an error in a late section leaves no half-filled configuration
// with the caller. Sections are not checked against each other: a fault or value type may name an
// instance that no input section lists.
DeviceConfig configFrom(const Json::Value& root) {
    DeviceConfig config;
    requireObject(root, "the configuration");
    for (const std::string& member : root.getMemberNames())
        if (member != "address" && member != "port" && member != "binaryInputs" && member != "analogInputs" &&
            member != "faults" && member != "valueTypes" && member != "objects" && member != "device" &&
            member != "broadcastAddress")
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
        // A given section replaces the default points instead of adding to them, so {} yields a
        // device without binary inputs. The analog section works the same way.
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
            // JSON numbers are read as double and narrowed here, so 0.1 becomes the nearest 32-bit
            // float.
            config.analogInputs[instanceFrom(key)] = value.asFloat();
        }
    }
    if (root.isMember("valueTypes")) {
        const Json::Value& section = root["valueTypes"];
        requireObject(section, "valueTypes");
        for (const std::string& key : section.getMemberNames()) {
            // Needs no initial value: it is used only after valueTypeFromName has returned true
            // and set it.
            ValueType type;
            if (!section[key].isString() || !valueTypeFromName(section[key].asString(), type))
                throw ConfigError("valueTypes." + key + " must be one of " + nameList(kValueTypeNames));
            config.valueTypes[instanceFrom(key)] = type;
        }
    }
    if (root.isMember("broadcastAddress")) {
        if (!root["broadcastAddress"].isString()) throw ConfigError("broadcastAddress must be a text");
        config.broadcastAddress = root["broadcastAddress"].asString();
    }
    if (root.isMember("objects")) {
        const Json::Value& section = root["objects"];
        requireObject(section, "objects");
        // The key's text goes along as the location, so an error reads like "objects.12.units must
        // be a whole number".
        for (const std::string& key : section.getMemberNames())
            config.properties[instanceFrom(key)] = pointPropertiesFrom(section[key], "objects." + key);
    }
    if (root.isMember("device")) config.device = deviceObjectFrom(root["device"]);
    if (root.isMember("faults")) {
        const Json::Value& section = root["faults"];
        requireObject(section, "faults");
        for (const std::string& key : section.getMemberNames()) {
            // Must be tested before instanceFrom, which would reject the word as no number. The
            // fault is kept apart from those of single instances.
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
    // A value outside the table, such as one cast from a bad integer, gives "?" instead of a read
    // past the end.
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
    // Without this, the later of two equal keys would silently win. It compares texts, so "7" and
    // "007" still count as different keys.
    builder["rejectDupKeys"] = true;
    // Refuses text after the document, such as a second object left behind by an edit.
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        throw std::runtime_error(path + ": not JSON: " + errors);
    try {
        return configFrom(root);
    } catch (const ConfigError& error) {
        // Rethrown as a plain runtime_error, since ConfigError is local to this source; callers
        // see path, colon, then the message.
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace sim
