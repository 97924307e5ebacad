/*
 * Reads a JSON file of devices into checked entries, stopping at the first fault. loadDeviceList
 * finds the array, deviceFrom checks one object and fills one entry, and pathFrom and wholeNumber
 * check single members. A text saying where the fault is gets passed down and grows on the way, so
 * that each message can name the file, the entry and the member. Members left out keep the
 * defaults of DeviceEntry.
 */
#include "devhost/app/DeviceList.h"

#include <filesystem>
#include <set>

#include <json/value.h>

#include "devhost/app/JsonFile.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// "devices file F: device 2 (data id 7): \"port\"": where a fault is, for its message.
std::string memberOf(const std::string& where, const char* member) { return where + ": \"" + member + "\""; }

// Joins a relative path to the directory of the devices file and tidies it as text only:
// "../a.json" under /etc/site becomes /etc/a.json. The file system is not asked whether the result
// exists.
std::string pathFrom(const Json::Value& value, const fs::path& base, const std::string& where) {
    if (!value.isString() || value.asString().empty())
        throw DeviceListError(where + " must be a path text, not " + jsonText(value));
    const fs::path path(value.asString());
    return (path.is_absolute() ? path : base / path).lexically_normal().string();
}

// Any JSON number that is whole and in range: a value beyond what the JSON
// library holds as a 64-bit integer is out of range too, not an exception.
unsigned long wholeNumber(const Json::Value& value, unsigned long min, unsigned long max,
                          const std::string& where) {
    // The type test comes first because asUInt64 throws on a negative number, a fraction or a
    // text. A whole number written as 1000.0 passes.
    const bool whole = value.isUInt64() && value.asUInt64() >= min && value.asUInt64() <= max;
    if (!whole)
        throw DeviceListError(where + " must be a whole number from " + std::to_string(min) + " to " +
                              std::to_string(max) + ", not " + jsonText(value));
    return static_cast<unsigned long>(value.asUInt64());
}

DeviceEntry deviceFrom(const Json::Value& entry, const fs::path& base, std::string where) {
    if (!entry.isObject()) throw DeviceListError(where + " must be an object, not " + jsonText(entry));
    if (!entry.isMember("dataId")) throw DeviceListError(where + " needs its dataId");
    DeviceEntry device;
    device.dataId =
        static_cast<std::uint32_t>(wholeNumber(entry["dataId"], 0, 4294967295UL, memberOf(where, "dataId")));
    where += " (data id " + std::to_string(device.dataId) + ")";
    // Unknown members are refused, so that a misspelt optional one such as "timeoutMS" is reported
    // and does not silently leave the default in force.
    for (const std::string& member : entry.getMemberNames())
        if (member != "dataId" && member != "address" && member != "port" && member != "settings" &&
            member != "workdir" && member != "timeoutMs")
            throw DeviceListError(where + ": unknown member \"" + member + "\"");
    if (!entry.isMember("address") || !entry["address"].isString())
        throw DeviceListError(where + " needs its address (IPv4 text)");
    device.address = entry["address"].asString();
    // An empty address is let through on purpose and means that the device has none; the member
    // itself must still be there.
    if (!device.address.empty() && !isIpv4Address(device.address))
        throw DeviceListError(memberOf(where, "address") +
                              " must be an IPv4 address such as 192.0.2.10 (or \"\" for none), not " +
                              jsonText(entry["address"]));
    if (entry.isMember("port"))
        device.port =
            static_cast<unsigned short>(wholeNumber(entry["port"], 1, 65535, memberOf(where, "port")));
    if (entry.isMember("settings"))
        device.settingsPath = pathFrom(entry["settings"], base, memberOf(where, "settings"));
    if (entry.isMember("workdir"))
        device.workdir = pathFrom(entry["workdir"], base, memberOf(where, "workdir"));
    if (entry.isMember("timeoutMs"))
        device.timeoutMs = wholeNumber(entry["timeoutMs"], 1, 600000, memberOf(where, "timeoutMs"));
    return device;
}

}  // namespace

std::vector<DeviceEntry> loadDeviceList(const std::string& path) {
    Json::Value root;
    try {
        root = readJsonFile(path, "devices file");
    } catch (const JsonFileError& error) {
        throw DeviceListError(error.what());
    }
    // A reference into root, not a copy, so root has to outlive the loop below. isObject is asked
    // first because isMember is meant for objects, and root may be an array.
    const Json::Value& list = root.isObject() && root.isMember("devices") ? root["devices"] : root;
    if (!list.isArray() || list.empty())
        throw DeviceListError("devices file " + path + " must hold a non-empty list of devices");
    // Made absolute first, so that a devices file given as a bare name still yields a full
    // directory and the paths in the entries come out absolute.
    const fs::path base = fs::absolute(path).parent_path();
    std::vector<DeviceEntry> devices;
    std::set<std::uint32_t> seen;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string where = "devices file " + path + ": device " + std::to_string(i + 1);
        DeviceEntry device = deviceFrom(list[i], base, where);
        // insert reports false for an id already in the set, so the message names the later of the
        // two entries.
        if (!seen.insert(device.dataId).second)
            throw DeviceListError(where + ": data id " + std::to_string(device.dataId) + " appears twice");
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace devhost
