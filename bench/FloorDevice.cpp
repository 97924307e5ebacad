#include "bench/FloorDevice.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale>
#include <tuple>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/locks.hpp>

#include "driver/morvak7Points.h"
#include "host/ttime.h"

namespace bench {

namespace {

constexpr int kSampleType = 5156;

// One line: formatted into a buffer, then written and so flushed at once.
__attribute__((format(printf, 1, 2))) void line(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    if (::write(STDOUT_FILENO, text, static_cast<std::size_t>(length)) < 0) std::abort();
}

// A number as the host takes it: nine significant digits, as %g writes them.
void numberText(std::string& text, float value) {
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%.9g", static_cast<double>(value));
    text.assign(digits, static_cast<std::size_t>(length));
}

}  // namespace

FloorDevice::FloorDevice() {
    std::memset(&record, 0, sizeof record);
    m_deviceType = "morvak7";
}

void FloorDevice::pass() {
    line("morvak7::RefreshStatus\n");
    if (m_ip.empty()) return;
    for (const morvak7Point& point : kMorvak7Points) {
        boost::unique_lock<boost::mutex> exchange(m_requestLock);
        if (Send_Read_Property_Request_Address(point.objectType, static_cast<unsigned int>(point.instance),
                                               PROP_PRESENT_VALUE, BACNET_ARRAY_ALL) == 0) {
            line("send failed\n");
            return;
        }
        if (Receive() == 0) {
            line("receive failed\n");
            return;
        }
        if (point.objectType == OBJECT_BINARY_INPUT) {
            std::int32_t raw;
            std::memcpy(&raw, m_receivedValue, sizeof raw);
            const unsigned state = static_cast<std::uint32_t>(raw) & 0xFFu;
            record.bi_state[point.element] = static_cast<std::uint8_t>(state);
            line("%s get 3 %d value:%u\n", m_ip.c_str(), point.instance, state);
        } else {
            float value;
            std::memcpy(&value, m_receivedValue, sizeof value);
            record.ai_value[point.element] = value;
            line("%s get 0 %d value:%g\n", m_ip.c_str(), point.instance, static_cast<double>(value));
        }
    }
    RoundDone();
}

void FloorDevice::round() {
    m_hasData = true;
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    m_roundTime =
        boost::posix_time::ptime(boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                                                        static_cast<unsigned short>(local.tm_mon + 1),
                                                        static_cast<unsigned short>(local.tm_mday)),
                                 boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
    record.sample_time = get_ttime(m_roundTime);
    KVXVDevice::SendSP(kSampleType, reinterpret_cast<const unsigned char*>(&record), sizeof record, false);
    Reset();
    m_roundStatus = 1;
    m_thresholdResult = false;
    RunCheckThreshold();
    if (mode == 1) {
        signalMapPass();
    } else if (mode == 5) {
        GenJsonData();
        std::lock_guard<std::mutex> layer(layerMutex);
        thresholdTable(up, true);
        thresholdTable(up2, true);
        thresholdTable(low, false);
        thresholdTable(low2, false);
    }
    line("rvSize is %d\n", static_cast<int>(m_ruleBatch.size()));
    m_thresholdResult = KVXVDevice::DoBatchCheckThreshold(m_ruleBatch) || m_thresholdResult;
    KVXVDevice::SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    m_ruleBatch.clear();
}

void FloorDevice::signalMapPass() {
    GenJsonData();
    std::lock_guard<std::mutex> layer(layerMutex);
    for (const auto& entry : signalMap) {
        const std::string& key = entry.first;
        // The inserting lookup: a signal without a value gains a null member.
        const Json::Value* value = &current[key];
        if (!value->isNumeric()) continue;
        const std::string& signalId = entry.second.first;
        derivedId_ = signalId;
        derivedId_[3] = '6';
        derivedId_[8] = '1';
        const float number = value->asFloat();
        KVXVDevice::CheckThreshold(derivedId_, entry.second.second, number, 1);

        // The change report: the signal's setting, else its fallback's.
        auto found = m_aoReportSettings.find(signalId);
        if (found == m_aoReportSettings.end()) {
            const auto fallback = m_aoReportSettings.find(derivedId_);
            if (fallback == m_aoReportSettings.end()) continue;
            found = m_aoReportSettings.emplace(signalId, fallback->second).first;
        }
        BAOSetting& setting = found->second;
        bool due = false;
        if (setting.absoluteEnabled) {
            const float upper = setting.lastReportValue + setting.absoluteDelta;
            const float lower = setting.lastReportValue - setting.absoluteDelta;
            due = number > upper || number < lower;
        }
        if (!due && setting.percentEnabled) {
            const float upperScaled = setting.lastReportValue * (setting.percentDelta + 100.0f);
            const float lowerScaled = setting.lastReportValue * (100.0f - setting.percentDelta);
            due = number > upperScaled / 100.0f || number < lowerScaled / 100.0f;
        }
        if (!due && setting.periodEnabled) {
            const float clock = static_cast<float>(static_cast<std::int32_t>(std::time(nullptr)));
            const float next = static_cast<float>(setting.lastReportTime) + setting.periodMinutes * 60.0f;
            due = clock > next;
        }
        if (!due) continue;
        setting.lastReportValue = number;
        setting.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
        KVXVDevice::CheckAOReport(signalId, number);
    }
}

void FloorDevice::thresholdTable(unidata::ThresholdMap& table, bool upper) {
    for (auto& entry : table) {
        const std::string& name = entry.first;
        const Json::Value* value = current.find(name.data(), name.data() + name.size());
        if (value == nullptr || !value->isNumeric()) continue;
        const float number = value->asFloat();
        unidata::ThresholdTuple& tuple = entry.second;
        bool& active = std::get<3>(tuple);
        if (upper) {
            active = active ? !(number <= std::get<2>(tuple)) : number >= std::get<1>(tuple);
        } else {
            active = active ? !(number >= std::get<2>(tuple)) : number <= std::get<1>(tuple);
        }
        numberText(valueText_, number);
        message_.clear();
        if (active) {
            char threshold[32];
            const int length =
                std::snprintf(threshold, sizeof threshold, "%.9g", static_cast<double>(std::get<1>(tuple)));
            message_.append("当前值").append(valueText_).append(upper ? "高于阈值:" : "低于阈值:");
            message_.append(threshold, static_cast<std::size_t>(length));
        }
        KVXVDevice::CheckThresholdBool(std::get<4>(tuple), name, std::get<0>(tuple), valueText_, message_,
                                       active, static_cast<unsigned short>(1));
    }
}

bool FloorDevice::load(const Json::Value& settings) {
    const unsigned int dataId = DataId();
    record.data_id = dataId;
    const Json::Value& appSetting = settings["appSetting"];
    if (appSetting.isObject()) {
        const Json::Value& modeValue = appSetting["b_mode"];
        if (!modeValue.isNull()) {
            mode = std::atoi(modeValue.asString().c_str());
            line("InitSetting %u b_mode_:%d\n", dataId, mode);
        }
    }
    if (mode == 1) loadSignalMap();
    return KVXVDevice::InitSetting(settings);
}

void FloorDevice::loadSignalMap() {
    const unsigned int dataId = DataId();
    char idText[16];
    std::snprintf(idText, sizeof idText, "%u", dataId);
    static const char* const kDirectories[] = {"./ini/", "./ini/varden/"};
    static const char* const kEndings[] = {".yaml", ".ini"};
    const char* const names[] = {idText, m_deviceType.c_str()};
    char path[256] = "";
    bool found = false;
    for (const char* directory : kDirectories) {
        for (const char* name : names) {
            for (const char* ending : kEndings) {
                std::snprintf(path, sizeof path, "%s%s%s", directory, name, ending);
                if (::access(path, F_OK) == 0) {
                    found = true;
                    goto searched;
                }
            }
        }
    }
searched:
    if (!found) {
        path[0] = '\0';
        line("data_id:%u model:%s b ini not found\n", dataId, m_deviceType.c_str());
    }
    line("parse ini/yaml filename:%s\n", path);
    if (!found) return;
    const std::size_t length = std::strlen(path);
    if (length >= 4 && std::strcmp(path + length - 4, ".ini") == 0) {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(path, tree, std::locale());
        for (const auto& entry : tree.get_child("AI")) {
            const std::string& value = entry.second.data();
            const std::size_t comma = value.find(',');
            auto& slot = signalMap[entry.first];
            if (comma == std::string::npos) {
                slot.first = value;
                slot.second = value;
            } else {
                slot.first.assign(value, 0, comma);
                slot.second.assign(value, comma + 1, std::string::npos);
            }
        }
        for (const auto& entry : tree.get_child("ALARM")) {
            const std::string& value = entry.second.data();
            std::string& slot = alarmMap[entry.first];
            slot.assign(value, 0, value.find(','));
            line("alarmSignalIdMap_ %s : %s\n", entry.first.c_str(), slot.c_str());
        }
    }
    line("AI %u\n", dataId);
    for (const auto& entry : signalMap) {
        line("first:%s second:%s name:%s\n", entry.first.c_str(), entry.second.first.c_str(),
             entry.second.second.c_str());
    }
}

}  // namespace bench
