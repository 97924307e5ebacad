#include "devhost/app/DeviceList.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <json/reader.h>
#include <json/value.h>

namespace devhost {
namespace {

namespace fs = std::filesystem;

std::string pathFrom(const Json::Value& value, const fs::path& base, const std::string& where) {
    if (!value.isString() || value.asString().empty()) throw DeviceListError(where + " must be a path text");
    const fs::path path(value.asString());
    return (path.is_absolute() ? path : base / path).lexically_normal().string();
}

unsigned long wholeNumber(const Json::Value& value, unsigned long min, unsigned long max,
                          const std::string& where) {
    if (!value.isIntegral() || value.asLargestInt() < static_cast<Json::LargestInt>(min) ||
        value.asLargestInt() > static_cast<Json::LargestInt>(max))
        throw DeviceListError(where + " must be a whole number from " + std::to_string(min) + " to " +
                              std::to_string(max));
    return static_cast<unsigned long>(value.asLargestInt());
}

DeviceEntry deviceFrom(const Json::Value& entry, const fs::path& base, const std::string& where) {
    if (!entry.isObject()) throw DeviceListError(where + " must be an object");
    for (const std::string& member : entry.getMemberNames())
        if (member != "dataId" && member != "address" && member != "port" && member != "settings" &&
            member != "workdir" && member != "timeoutMs")
            throw DeviceListError(where + ": unknown member \"" + member + "\"");
    if (!entry.isMember("dataId")) throw DeviceListError(where + " needs its dataId");
    if (!entry.isMember("address") || !entry["address"].isString())
        throw DeviceListError(where + " needs its address (IPv4 text)");
    DeviceEntry device;
    device.dataId =
        static_cast<std::uint32_t>(wholeNumber(entry["dataId"], 0, 4294967295UL, where + ".dataId"));
    device.address = entry["address"].asString();
    if (entry.isMember("port"))
        device.port = static_cast<unsigned short>(wholeNumber(entry["port"], 1, 65535, where + ".port"));
    if (entry.isMember("settings"))
        device.settingsPath = pathFrom(entry["settings"], base, where + ".settings");
    if (entry.isMember("workdir")) device.workdir = pathFrom(entry["workdir"], base, where + ".workdir");
    if (entry.isMember("timeoutMs"))
        device.timeoutMs = wholeNumber(entry["timeoutMs"], 1, 600000, where + ".timeoutMs");
    return device;
}

}  // namespace

std::vector<DeviceEntry> loadDeviceList(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DeviceListError("cannot read devices file " + path);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        for (char& c : errors)
            if (c == '\n') c = ' ';
        throw DeviceListError("devices file " + path + " is not valid JSON: " + errors);
    }
    const Json::Value& list = root.isObject() && root.isMember("devices") ? root["devices"] : root;
    if (!list.isArray() || list.empty())
        throw DeviceListError("devices file " + path + " must hold a non-empty list of devices");
    const fs::path base = fs::absolute(path).parent_path();
    std::vector<DeviceEntry> devices;
    std::set<std::uint32_t> seen;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string where = "devices file " + path + ": device " + std::to_string(i + 1);
        DeviceEntry device = deviceFrom(list[i], base, where);
        if (!seen.insert(device.dataId).second)
            throw DeviceListError(where + ": data id " + std::to_string(device.dataId) + " appears twice");
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace devhost
