#pragma once
// The floors: written by hand, each does the work that its behaviour cannot
// avoid and nothing else. Lines are composed by hand (integers digit by digit,
// floats with to_chars at the stream's six digits) and written with one
// write(2) each, as a flushed line must be; the host's number texts are
// to_chars at nine digits; the signal map and the threshold tables are walked
// beside the current-value object, all ordered by key, instead of a lookup per
// key; the host operations are the benchmark's minimal host
// (bench/NullHost.cpp), the same ones the plug-in calls. bench_check holds
// each floor's lines and host calls equal to the plug-in's. Nothing here is
// the plug-in's code.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <json/value.h>

#include "bench/ValueSource.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

namespace bench {

class FloorDevice : public KVXBacNetDevice {
public:
    using KVXSocketDevice::m_ip;
    using KVXVDevice::m_aoReportSettings;
    using KVXVDevice::m_ruleBatch;

    FloorDevice();

    // A poll pass: the first line, seven exchanges with their lines, the round.
    void pass();
    // A round under the round lock: stamp, hand-over, the mode's check pass,
    // the count line, the batch evaluation, the history write. One lock for
    // all of it: a pass and a restore on a host thread must not mix records,
    // and a reload of the settings must not change the tables under a check.
    void round();
    // Settings: data id, mode, and in mode 1 the signal-map file with its lines.
    bool load(const Json::Value& settings);

    // The hooks of a driver, reached through the virtual table as the layer's are.
    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {
        if (!values.empty()) values.fill(current);
    }

    bool LoadFromCache(const unsigned char*, int) override { return false; }
    void RoundDone() override { round(); }

    morvak7_Data_t record;
    int mode = 1;
    std::mutex roundMutex;
    Json::Value current;
    ValueSource values;
    std::map<std::string, std::pair<std::string, std::string>> signalMap;
    std::map<std::string, std::string> alarmMap;
    unidata::ThresholdMap up, up2, low, low2;

private:
    void roundHeld();
    void signalMapPass();
    void thresholdTable(unidata::ThresholdMap& table, bool upper);
    void loadSignalMap();

    // Kept from call to call, as a hand-written loop keeps its buffers.
    std::string derivedId_;
    std::string valueText_;
    std::string message_;
    std::string thresholdText_;
};

}  // namespace bench
