#include "bench/FloorDevice.h"

#include <langinfo.h>
#include <unistd.h>

#include <ext/stdio_sync_filebuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <locale>
#include <tuple>
#include <typeinfo>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/locks.hpp>

#include "driver/morvak7Points.h"
#include "host/ttime.h"
#include "unidata/GeneralFormat.h"

namespace bench {

namespace {

constexpr int kSampleType = 5156;

// One line composed by hand in a buffer and handed whole to std::cout's
// buffer, then flushed: the plug-in shares std::cout with the host, which may
// hold output of its own in stdout's C-library buffer or give std::cout a
// buffer of its own, so the line goes where std::cout's would and after what
// is already there. That is the cheapest correct flushed line; a write(2) to
// the descriptor is not correct for either host. Integers are formatted by
// hand; floats through GeneralFormat, the cheapest conversion to the stream's
// default text (six significant digits, as "%g") there is: about 270
// instructions a float where to_chars takes 700 and printf 2 400.
class Line {
public:
    Line& text(const char* piece, std::size_t length) {
        if (length > static_cast<std::size_t>(std::end(buffer_) - end_)) std::abort();  // no line is so long
        std::memcpy(end_, piece, length);
        end_ += length;
        return *this;
    }
    template <std::size_t N>
    Line& operator<<(const char (&literal)[N]) {
        return text(literal, N - 1);
    }
    Line& operator<<(const std::string& piece) { return text(piece.data(), piece.size()); }
    Line& operator<<(unsigned long number) {
        char digits[20];
        char* first = std::end(digits);
        do {
            *--first = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        return text(first, static_cast<std::size_t>(std::end(digits) - first));
    }
    Line& operator<<(unsigned number) { return *this << static_cast<unsigned long>(number); }
    Line& operator<<(int number) {
        if (number < 0) {
            text("-", 1);
            return *this << (0ul - static_cast<unsigned long>(static_cast<long>(number)));
        }
        return *this << static_cast<unsigned long>(number);
    }
    Line& operator<<(float number) {
        char digits[unidata::GeneralFormat::kMaxLength];
        std::size_t length = unidata::GeneralFormat::write(number, 6, digits);
        if (length == 0)
            length = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%g", number));
        return text(digits, length);
    }
    // The line break, and the line to std::cout's buffer and flushed, as its
    // write and flush would: a tied stream first, nothing while the stream is
    // in error, a failing buffer marks it bad. The standard buffer writes
    // through the C library's locked stdout; any other, and a tied stream, is
    // the host's and takes one line at a time.
    ~Line() {
        text("\n", 1);
        if (std::cout.getloc() != std::locale::classic()) std::abort();  // the benchmark's host sets none
        std::streambuf* sink = std::cout.rdbuf();
        if (std::cout.tie() == nullptr && sink != nullptr &&
            typeid(*sink) == typeid(__gnu_cxx::stdio_sync_filebuf<char>)) {
            put(sink);
            return;
        }
        std::lock_guard<std::mutex> one(hostBufferLock());
        if (std::ostream* tied = std::cout.tie()) tied->flush();
        put(std::cout.rdbuf());
    }

private:
    void put(std::streambuf* sink) {
        if (!std::cout.good() || sink == nullptr) {
            std::cout.setstate(std::ios_base::failbit);
            return;
        }
        const auto size = static_cast<std::streamsize>(end_ - buffer_);
        if (sink->sputn(buffer_, size) != size || sink->pubsync() == -1)
            std::cout.setstate(std::ios_base::badbit);
    }
    static std::mutex& hostBufferLock() {
        static std::mutex lock;
        return lock;
    }
    char buffer_[256];
    char* end_ = buffer_;
};

// A number as the host takes it: the float widened to double and written as
// "%.9g" writes it in the C locale, through GeneralFormat while that locale's
// point is ".".
void numberText(std::string& text, float value) {
    char digits[unidata::GeneralFormat::kMaxLength];
    const char* point = nl_langinfo(RADIXCHAR);
    std::size_t length =
        point[0] == '.' && point[1] == '\0' ? unidata::GeneralFormat::write(value, 9, digits) : 0;
    if (length == 0)
        length = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%.9g", double{value}));
    text.assign(digits, length);
}

// The member name under a current-value iterator beside a key, byte by byte
// as both ordered containers sort them.
// Inlined, as a hand-written walk would have it: a call per step costs more than the step.
__attribute__((always_inline)) inline int compareName(const Json::Value::const_iterator& member,
                                                      const std::string& key) {
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    const std::size_t length = static_cast<std::size_t>(end - name);
    const int order = std::memcmp(name, key.data(), std::min(length, key.size()));
    if (order != 0) return order;
    return length < key.size() ? -1 : length > key.size() ? 1 : 0;
}

}  // namespace

FloorDevice::FloorDevice() {
    std::memset(&record, 0, sizeof record);
    m_deviceType = "morvak7";
}

void FloorDevice::pass() {
    Line() << "morvak7::RefreshStatus";
    if (m_ip.empty()) return;
    // The values wait here until the round takes the record: a restore on a
    // host thread may be in a round of its own meanwhile.
    std::uint8_t states[sizeof record.bi_state];
    float values[sizeof record.ai_value / sizeof(float)];
    for (const morvak7Point& point : kMorvak7Points) {
        boost::unique_lock<boost::mutex> exchange(m_requestLock);
        if (Send_Read_Property_Request_Address(point.objectType, static_cast<unsigned int>(point.instance),
                                               PROP_PRESENT_VALUE, BACNET_ARRAY_ALL) == 0) {
            Line() << "send failed";
            return;
        }
        if (Receive() == 0) {
            Line() << "receive failed";
            return;
        }
        if (point.objectType == OBJECT_BINARY_INPUT) {
            std::int32_t raw;
            std::memcpy(&raw, m_receivedValue, sizeof raw);
            const unsigned state = static_cast<std::uint32_t>(raw) & 0xFFu;
            states[point.element] = static_cast<std::uint8_t>(state);
            exchange.unlock();
            Line() << m_ip << " get 3 " << point.instance << " value:" << state;
        } else {
            float value;
            std::memcpy(&value, m_receivedValue, sizeof value);
            values[point.element] = value;
            exchange.unlock();
            Line() << m_ip << " get 0 " << point.instance << " value:" << value;
        }
    }
    std::lock_guard<std::mutex> hold(roundMutex);
    std::memcpy(record.bi_state, states, sizeof states);
    std::memcpy(record.ai_value, values, sizeof values);
    roundHeld();
}

void FloorDevice::round() {
    std::lock_guard<std::mutex> hold(roundMutex);
    roundHeld();
}

void FloorDevice::roundHeld() {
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
        thresholdTable(up, true);
        thresholdTable(up2, true);
        thresholdTable(low, false);
        thresholdTable(low2, false);
    }
    Line() << "rvSize is " << static_cast<int>(m_ruleBatch.size());
    m_thresholdResult = KVXVDevice::DoBatchCheckThreshold(m_ruleBatch) || m_thresholdResult;
    KVXVDevice::SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    m_ruleBatch.clear();
}

void FloorDevice::signalMapPass() {
    GenJsonData();
    // The signal map and the current-value object are both ordered by key, byte
    // by byte: one walk through both finds each key's member, and a key without
    // one gains a null member where the inserting lookup would put it.
    if (current.isNull()) current = Json::Value(Json::objectValue);
    auto member = static_cast<const Json::Value&>(current).begin();
    const auto members = static_cast<const Json::Value&>(current).end();
    for (const auto& entry : signalMap) {
        const std::string& key = entry.first;
        int order = 1;
        while (member != members && (order = compareName(member, key)) < 0) ++member;
        if (member == members || order != 0) {
            current[key];  // the null member; the walk's place stays valid
            continue;
        }
        const Json::Value& value = *member;
        ++member;
        if (!value.isNumeric()) continue;
        const std::string& signalId = entry.second.first;
        derivedId_ = signalId;
        derivedId_[3] = '6';
        derivedId_[8] = '1';
        const float number = value.asFloat();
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
    // One walk through the table and the current-value object, both ordered
    // by key; a signal without a member is skipped, and once the members run
    // out so is every signal after it.
    const Json::Value& values = current;
    if (values.empty()) return;  // no member, no value: the unit's case every round
    auto member = values.begin();
    const auto members = values.end();
    for (auto& entry : table) {
        const std::string& name = entry.first;
        int order = 1;
        while (member != members && (order = compareName(member, name)) < 0) ++member;
        if (member == members) break;
        if (order != 0) continue;
        const Json::Value& value = *member;
        ++member;
        if (!value.isNumeric()) continue;
        const float number = value.asFloat();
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
            numberText(thresholdText_, std::get<1>(tuple));
            message_.append("当前值").append(valueText_).append(upper ? "高于阈值:" : "低于阈值:");
            message_.append(thresholdText_);
        }
        KVXVDevice::CheckThresholdBool(std::get<4>(tuple), name, std::get<0>(tuple), valueText_, message_,
                                       active, static_cast<unsigned short>(1));
    }
}

bool FloorDevice::load(const Json::Value& settings) {
    // The tables change only between rounds.
    std::lock_guard<std::mutex> hold(roundMutex);
    const unsigned int dataId = DataId();
    record.data_id = dataId;
    const Json::Value& appSetting = settings["appSetting"];
    if (appSetting.isObject()) {
        const Json::Value& modeValue = appSetting["b_mode"];
        if (!modeValue.isNull()) {
            mode = std::atoi(modeValue.asString().c_str());
            Line() << "InitSetting " << dataId << " b_mode_:" << mode;
        }
    }
    if (mode == 1) loadSignalMap();
    return KVXVDevice::InitSetting(settings);
}

void FloorDevice::loadSignalMap() {
    const unsigned int dataId = DataId();
    char idText[16];
    char* idFirst = std::end(idText);
    *--idFirst = '\0';
    unsigned int rest = dataId;
    do {
        *--idFirst = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    static const char* const kDirectories[] = {"./ini/", "./ini/varden/"};
    static const char* const kEndings[] = {".yaml", ".ini"};
    const char* const names[] = {idFirst, m_deviceType.c_str()};
    char path[256] = "";
    std::size_t length = 0;
    bool found = false;
    for (const char* directory : kDirectories) {
        for (const char* name : names) {
            for (const char* ending : kEndings) {
                char* end = path;
                for (const char* piece : {directory, name, ending}) {
                    const std::size_t size = std::strlen(piece);
                    if (size >= static_cast<std::size_t>(std::end(path) - end)) std::abort();
                    std::memcpy(end, piece, size + 1);
                    end += size;
                }
                length = static_cast<std::size_t>(end - path);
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
        length = 0;
        Line() << "data_id:" << dataId << " model:" << m_deviceType << " b ini not found";
    }
    Line().text("parse ini/yaml filename:", 24).text(path, length);
    if (!found) return;
    if (length >= 4 && std::memcmp(path + length - 4, ".ini", 4) == 0) {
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
            Line() << "alarmSignalIdMap_ " << entry.first << " : " << slot;
        }
    }
    Line() << "AI " << dataId;
    for (const auto& entry : signalMap) {
        Line() << "first:" << entry.first << " second:" << entry.second.first
               << " name:" << entry.second.second;
    }
}

}  // namespace bench
