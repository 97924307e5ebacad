#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <json/value.h>

#include "bench/ValueSource.h"
#include "driver/morvak7.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

namespace bench {

// A driver of the layer whose GenJsonData writes every signal's value of the
// round into the current-value object, as a driver that has values does.
class ValueFillingDriver
    : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
public:
    using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType>;
    using Layer::aiSignalMap_;
    using Layer::b_mode_;
    using Layer::jsonData_;
    using Layer::low2ThresholdMap_;
    using Layer::lowThresholdMap_;
    using Layer::m_aoReportSettings;
    using Layer::up2ThresholdMap_;
    using Layer::upThresholdMap_;

    ValueFillingDriver() { m_deviceType = "morvak7"; }

    int process_data(int, unsigned char*, int) override { return 0; }

    void setRoundValues(std::vector<double> even, std::vector<double> odd) {
        values_ = ValueSource(std::move(even), std::move(odd));
        jsonData_ = Json::Value(Json::objectValue);
    }
    void declareSignal(const std::string& key) { jsonData_[key] = Json::Value(); }

    void GenJsonData() override { values_.fill(jsonData_); }

private:
    ValueSource values_;
};

// Signal keys that sort as their numbers do, so key order is index order.
inline std::string signalKey(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "sig%06d", i);
    return text;
}

}  // namespace bench
