#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <json/value.h>

#include "driver/morvak7.h"
#include "unidata/Locks.h"

// The driver's protected state, for tests of the driver itself. The driver is
// final; its friend reads and sets what a test needs. Tests of the layer alone
// use LayerDriver instead.
struct Morvak7Probe {
    using TextMap = std::map<std::string, std::string>;

    static morvak7_Data_t record(morvak7& device) {
        unidata::RoundHold round(device.roundMutex_);
        morvak7_Data_t copy;
        std::memcpy(&copy, &device.data_, sizeof(copy));
        return copy;
    }
    template <typename Write>
    static void updateRecord(morvak7& device, Write&& write) {
        device.updateRecord(std::forward<Write>(write));
    }
    static int mode(morvak7& device) {
        unidata::RoundHold round(device.roundMutex_);
        return device.b_mode_;
    }
    static Json::Value currentValues(morvak7& device) {
        unidata::RoundHold round(device.roundMutex_);
        return device.jsonData_;
    }
    // The size of every settings map and threshold table, by member name.
    static std::map<std::string, std::size_t> settingsSizes(morvak7& device) {
        unidata::LockGuard<unidata::Mutex> layer(device.mutex_);
        return {{"aiSignalMap_", device.aiSignalMap_.size()},
                {"alarmSignalIdMap_", device.alarmSignalIdMap_.size()},
                {"signalIdentificationMap_", device.signalIdentificationMap_.size()},
                {"signalNameMap_", device.signalNameMap_.size()},
                {"upThresholdMap_", device.upThresholdMap_.size()},
                {"up2ThresholdMap_", device.up2ThresholdMap_.size()},
                {"lowThresholdMap_", device.lowThresholdMap_.size()},
                {"low2ThresholdMap_", device.low2ThresholdMap_.size()}};
    }
    // An entry of the signal map, as the mode-1 loader stores one.
    static void setSignal(morvak7& device, const std::string& key, const std::string& signalId,
                          const std::string& signalName) {
        unidata::LockGuard<unidata::Mutex> layer(device.mutex_);
        device.aiSignalMap_[key] = {signalId, signalName};
    }
    // Values that every later check pass finds, since the driver's own
    // GenJsonData writes none.
    static void setCurrentValues(morvak7& device, const Json::Value& values) {
        unidata::RoundHold round(device.roundMutex_);
        device.jsonData_ = values;
    }
    // Only before the sampling thread starts, or under the round lock.
    static std::map<std::string, KVXVDevice::BAOSetting>& aoReportSettings(morvak7& device) {
        return device.m_aoReportSettings;
    }
    // The mode, as the settings set it, without the sampling thread that
    // InitSetting starts.
    static void setMode(morvak7& device, int mode) {
        unidata::RoundHold round(device.roundMutex_);
        device.b_mode_ = mode;
    }
    // An entry of threshold table 0 to 3 (upper, second upper, lower, second
    // lower), as the mode-5 loader stores one.
    static void setThreshold(morvak7& device, int table, const std::string& signalName,
                             const morvak7::ThresholdTuple& tuple) {
        unidata::LockGuard<unidata::Mutex> layer(device.mutex_);
        morvak7::ThresholdMap* const tables[] = {&device.upThresholdMap_, &device.up2ThresholdMap_,
                                                 &device.lowThresholdMap_, &device.low2ThresholdMap_};
        (*tables[table])[signalName] = tuple;
    }
    static bool isSocketDevice(morvak7& device) { return device.m_isSocketDevice; }
    static void setSocket(morvak7& device, int socket) { device.m_socket = socket; }
};
