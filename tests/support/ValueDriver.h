#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <json/value.h>

#include "driver/morvak7.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

// A driver of the layer whose GenJsonData hook writes the values a test set
// into the current-value object, so the check passes have something to check.
// The hooks and Reset can also run a test's callback at their step of a round.
class ValueDriver
    : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
public:
    using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType>;

    using Layer::aiSignalMap_;
    using Layer::b_mode_;
    using Layer::data_;
    using Layer::jsonData_;
    using Layer::low2ThresholdMap_;
    using Layer::lowThresholdMap_;
    using Layer::m_aoReportSettings;
    using Layer::m_hasData;
    using Layer::m_roundStatus;
    using Layer::m_roundTime;
    using Layer::m_ruleBatch;
    using Layer::m_thresholdResult;
    using Layer::up2ThresholdMap_;
    using Layer::upThresholdMap_;
    using Layer::updateRecord;

    int process_data(int, unsigned char*, int) override { return 0; }

    // The value that every later GenJsonData writes under `key`.
    void setValue(const std::string& key, Json::Value value) {
        std::lock_guard<std::recursive_mutex> round(roundMutex_);
        values_[key] = std::move(value);
    }
    // Drops `key` from the values and from the current-value object.
    void removeValue(const std::string& key) {
        std::lock_guard<std::recursive_mutex> round(roundMutex_);
        values_.removeMember(key);
        jsonData_.removeMember(key);
    }

    void GenJsonData() override {
        ++genJsonDataCalls;
        for (const std::string& key : values_.getMemberNames()) jsonData_[key] = values_[key];
        if (onGenJsonData) onGenJsonData();
    }
    void RunCheckThreshold() override {
        ++runCheckThresholdCalls;
        if (onRunCheckThreshold) onRunCheckThreshold();
    }
    void Reset() override {
        if (onReset) onReset();
        KVXVDevice::Reset();
    }

    std::mutex& layerMutex() { return mutex_; }

    // Whether another thread could take the layer mutex right now.
    bool layerMutexFree() {
        bool free = false;
        std::thread probe([&] {
            free = mutex_.try_lock();
            if (free) mutex_.unlock();
        });
        probe.join();
        return free;
    }

    std::function<void()> onGenJsonData;
    std::function<void()> onRunCheckThreshold;
    std::function<void()> onReset;
    std::atomic<int> genJsonDataCalls{0};
    std::atomic<int> runCheckThresholdCalls{0};

private:
    Json::Value values_{Json::objectValue};
};
