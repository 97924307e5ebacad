#pragma once
// Mode 1: the signal-map file under ./ini/.

#include <locale>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "unidata/HostMembers.h"
#include "unidata/Locks.h"
#include "unidata/Log.h"
#include "unidata/SettingHelpers.h"

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::loadSignalMapFile() {
    const unsigned int dataId = unidata::HostMembers::dataId(*this);
    const std::string& model = unidata::HostMembers::modelString(*this);
    const std::string path = unidata::findSignalMapFile(boost::lexical_cast<std::string>(dataId), model);
    if (path.empty()) unidata::logLine("data_id:", dataId, " model:", model, " b ini not found");
    unidata::logLine("parse ini/yaml filename:", path);
    if (path.empty()) return;

    // A ".yaml" file is found but not read: the maps stay as they are.
    if (unidata::endsWith(path, ".ini")) {
        // Parsed before any lock is taken; a file that fails to parse stores nothing.
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(path, tree, std::locale());

        std::vector<std::pair<std::string, std::pair<std::string, std::string>>> analog;
        for (const auto& entry : tree.get_child("AI")) {
            analog.emplace_back(entry.first, unidata::splitAtFirstComma(entry.second.data()));
        }
        {
            // The mode-1 check pass walks this map under the mutex: it sees
            // the map before this file or after it, never in between.
            unidata::LockGuard<unidata::Mutex> layer(mutex_);
            for (auto& entry : analog) aiSignalMap_[entry.first] = std::move(entry.second);
        }

        // Throws when ALARM is missing, after AI was stored.
        std::vector<std::pair<std::string, std::string>> alarms;
        for (const auto& entry : tree.get_child("ALARM")) {
            alarms.emplace_back(entry.first, unidata::beforeFirstComma(entry.second.data()));
        }
        {
            unidata::LockGuard<unidata::Mutex> layer(mutex_);
            for (const auto& entry : alarms) alarmSignalIdMap_[entry.first] = entry.second;
        }
        for (const auto& entry : alarms) {
            unidata::logLine("alarmSignalIdMap_ ", entry.first, " : ", entry.second);
        }
    }

    // Walked under the mutex rather than copied: a large map's copy would cost
    // more than its lines. The log's own lock is always taken last.
    unidata::LockGuard<unidata::Mutex> layer(mutex_);
    unidata::logLine("AI ", dataId);
    for (const auto& entry : aiSignalMap_) {
        unidata::logLine("first:", entry.first, " second:", entry.second.first,
                         " name:", entry.second.second);
    }
}
