#pragma once
// Modes 3 and 5: the member thresholdSetting of the settings.

#include <string>
#include <utility>

#include <json/value.h>

#include "unidata/HostMembers.h"
#include "unidata/Locks.h"
#include "unidata/Log.h"
#include "unidata/ScopeExit.h"
#include "unidata/SettingHelpers.h"

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::loadSignalIdentification(const Json::Value& settings) {
    unidata::logLine("here 1");
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (thresholds.isNull()) return;
    unidata::logLine("here 2");

    const unsigned int dataId = unidata::HostMembers::dataId(*this);
    static const char* const kPieces[] = {"NMAlarmID", "ID", "SignalNumber"};
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const std::string key = it.key().asString();
        unidata::logLine("here ", key);
        // Looked up by its name; in an array that throws, after the line above.
        const Json::Value& member = thresholds[key];
        if (member.type() != Json::objectValue) continue;

        const Json::Value& signalName = member["SignalName"];
        if (!signalName.isNull()) {
            std::string name = signalName.asString();
            unidata::LockGuard<unidata::Mutex> layer(mutex_);
            signalNameMap_[key] = std::move(name);
        }

        std::string identification;
        for (const char* piece : kPieces) {
            const Json::Value& value = member[piece];
            if (!value.isNull()) {
                identification += value.asString();
            } else {
                unidata::logLine(dataId, " ", piece, " is missing");
            }
            identification += ";";
        }
        // The host's tables gain a 0 entry for a key they lack. A round's
        // host calls may read them, so they change between rounds only.
        int level;
        float value;
        {
            unidata::RoundHold round(roundMutex_);
            level = unidata::HostMembers::levelEntry(*this, key);
            value = unidata::HostMembers::valueEntry(*this, key);
        }
        unidata::logLine("corvin:", key, ":", identification, " level:", level, " value:", value);
        unidata::LockGuard<unidata::Mutex> layer(mutex_);
        signalIdentificationMap_[key] = identification;
    }
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::loadThresholdTables(const Json::Value& settings) {
    // Built aside and put in place whole under the mutex, so a check pass sees
    // the old tables or the new ones. Leaving by an exception puts in place
    // what was built up to the failing element: the tables were emptied and
    // then refilled that far.
    ThresholdMap up, up2, low, low2;
    const auto install = unidata::makeScopeExit([&] {
        unidata::LockGuard<unidata::Mutex> layer(mutex_);
        upThresholdMap_.swap(up);
        up2ThresholdMap_.swap(up2);
        lowThresholdMap_.swap(low);
        low2ThresholdMap_.swap(low2);
    });

    const Json::Value& thresholds = settings["thresholdSetting"];
    if (thresholds.type() != Json::objectValue) return;

    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const Json::Value& element = *it;
        if (element.type() != Json::objectValue) continue;
        const Json::Value& idValue = element["ID"];
        if (idValue.isNull()) continue;
        const std::string id = idValue.asString();
        if (id.empty()) continue;
        const Json::Value& nameValue = element["SignalName"];
        if (nameValue.isNull()) continue;
        const std::string signalName = nameValue.asString();
        if (signalName.empty()) continue;

        unidata::LoadThresholdEntry(element, signalName, id, "UpValue", "UpReconverValue", "UpAlarmLevel",
                                    "001", up);
        unidata::LoadThresholdEntry(element, signalName, id, "Up2Value", "Up2ReconverValue", "Up2AlarmLevel",
                                    "002", up2);
        unidata::LoadThresholdEntry(element, signalName, id, "LowValue", "LowReconverValue", "LowAlarmLevel",
                                    "003", low);
        unidata::LoadThresholdEntry(element, signalName, id, "Low2Value", "Low2ReconverValue",
                                    "Low2AlarmLevel", "004", low2);
    }
}
