#pragma once
// Settings: the record's data id, the threshold mode and the loader of that mode.

#include <cstdlib>
#include <string>

#include <json/value.h>

#include "host/KVXVDevice.h"
#include "unidata/HostMembers.h"
#include "unidata/Locks.h"
#include "unidata/Log.h"
#include "unidata/SettingHelpers.h"

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::InitSetting(const Json::Value& settings) {
    const unsigned int dataId = unidata::HostMembers::dataId(*this);
    updateRecord([dataId](DataT& record) { record.data_id = dataId; });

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
        unidata::LockGuard<unidata::RecursiveMutex> round(roundMutex_);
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
    return this->KVXVDevice::InitSetting(settings);
}
