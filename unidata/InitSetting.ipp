#pragma once
// Settings: the record's data id, the threshold mode and the loader of that mode.

#include <cstdlib>
#include <memory>
#include <string>

#include <json/value.h>

#include "host/KVXVDevice.h"
#include "unidata/HostMembers.h"
#include "unidata/Locks.h"
#include "unidata/Log.h"
#include "unidata/SettingHelpers.h"

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::InitSetting(const Json::Value& settings) {
    recordDataId();
    return loadSettings(settings);
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::recordDataId() {
    const unsigned int dataId = unidata::HostMembers::dataId(*this);
    updateRecord([dataId](DataT& record) { record.data_id = dataId; });
}

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::loadSettings(const Json::Value& settings) {
    const unsigned int dataId = unidata::HostMembers::dataId(*this);

    int mode = 0;
    bool modeGiven = false;
    const Json::Value& appSetting = settings["appSetting"];
    if (appSetting.type() == Json::objectValue) {
        const Json::Value& modeValue = appSetting["b_mode"];
        if (!modeValue.isNull()) {
            // An array or an object throws here, before the mode changes.
            mode = unidata::modeFromText(modeValue.asString());
            modeGiven = true;
        }
    }
    {
        // The round picks its check pass by the mode under the round lock, so
        // a round of a mode without a check pass never waits for the layer mutex.
        unidata::RoundHold round(roundMutex_);
        if (modeGiven) {
            b_mode_ = mode;
        } else {
            mode = b_mode_;
        }
    }
    if (modeGiven) unidata::logLine("InitSetting ", dataId, " b_mode_:", mode);

    if (mode == 1) {
        loadSignalMapFile();
    } else if (mode == 3) {
        loadSignalIdentification(settings);
    } else if (mode == 5) {
        loadThresholdTables(settings);
    }
    // The host's own InitSetting may fill what a round reads (the change-report
    // settings, the address text): it runs between rounds. The hold goes
    // through the lifeline, which outlives a device that the host destroys
    // in this call.
    const std::shared_ptr<unidata::Lifeline> life = life_;
    unidata::RoundHold round(roundMutex_);
    return this->KVXVDevice::InitSetting(settings);
}
