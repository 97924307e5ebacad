#pragma once
// The one driver of the layer for tests, fuzz targets and benchmarks: the
// layer alone, with no poller, so settings and rounds run only where the
// caller runs them. Its GenJsonData hook writes the round's values into the
// current-value object from a pluggable source, and its protected state is
// open to the caller.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/value.h>

#include "driver/morvak7.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/Locks.h"
#include "unidata/UniDataDevice"

class LayerDriver : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
public:
    // Both of the device's locks, for a test that reads or sets guarded state
    // directly: between rounds, as a loader or a round would.
    class MK7_SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(LayerDriver& device) MK7_ACQUIRE(device.roundMutex_, device.mutex_)
            : round_(device.roundMutex_), layer_(device.mutex_) {
            round_.lock();
            layer_.lock();
        }
        ~Hold() MK7_RELEASE() {
            layer_.unlock();
            round_.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        unidata::RoundLock& round_;
        unidata::Mutex& layer_;
    };

    using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType>;

    // Writes one round's values into the current-value object. It runs in
    // GenJsonData, under the round lock and before the layer mutex is taken.
    using ValueSource = std::function<void(Json::Value& current)>;

    // The model string is the driver's, as the signal-map search expects.
    explicit LayerDriver(unsigned int dataId = 0) {
        m_deviceType = "morvak7";
        m_dataId = dataId;
    }

    using Layer::aiSignalMap_;
    using Layer::alarmSignalIdMap_;
    using Layer::b_mode_;
    using Layer::data_;
    using Layer::jsonData_;
    using Layer::low2ThresholdMap_;
    using Layer::lowThresholdMap_;
    using Layer::m_aoReportSettings;
    using Layer::m_hasData;
    using Layer::m_levelTable;
    using Layer::m_roundStatus;
    using Layer::m_roundTime;
    using Layer::m_ruleBatch;
    using Layer::m_thresholdResult;
    using Layer::m_valueTable;
    using Layer::mutex_;
    using Layer::roundMutex_;
    using Layer::signalIdentificationMap_;
    using Layer::signalNameMap_;
    using Layer::up2ThresholdMap_;
    using Layer::updateRecord;
    using Layer::upThresholdMap_;

    int process_data(int, unsigned char*, int) override { return 0; }

    // The two checks on their own, under the locks that a check pass holds.
    int CheckAOReport(const std::string& fallbackId, const std::string& signalId, float value)
        MK7_EXCLUDES(mutex_) {
        unidata::RoundHold round(roundMutex_);
        unidata::LockGuard<unidata::Mutex> layer(mutex_);
        return Layer::CheckAOReport(fallbackId, signalId, value);
    }
    void CheckSignalThresholdMap(ThresholdMap& table, bool upper) MK7_EXCLUDES(mutex_) {
        unidata::RoundHold round(roundMutex_);
        unidata::LockGuard<unidata::Mutex> layer(mutex_);
        Layer::CheckSignalThresholdMap(table, upper);
    }

    // Replaces the source of every later round's values.
    void setValueSource(ValueSource source) MK7_EXCLUDES(mutex_) {
        unidata::RoundHold round(roundMutex_);
        source_ = std::move(source);
    }
    // A fixed value that every later round writes under `key`, before the source runs.
    void setValue(const std::string& key, Json::Value value) MK7_EXCLUDES(mutex_) {
        unidata::RoundHold round(roundMutex_);
        fixed_[key] = std::move(value);
    }
    // Drops `key` from the fixed values and from the current-value object.
    void removeValue(const std::string& key) MK7_EXCLUDES(mutex_) {
        unidata::RoundHold round(roundMutex_);
        fixed_.removeMember(key);
        jsonData_.removeMember(key);
    }

    // Every signal that the settings configured: the keys of the signal map
    // and of the four threshold tables.
    std::vector<std::string> configuredSignals() MK7_EXCLUDES(mutex_) {
        unidata::LockGuard<unidata::Mutex> layer(mutex_);
        std::vector<std::string> keys;
        for (const auto& entry : aiSignalMap_) keys.push_back(entry.first);
        for (const ThresholdMap* table :
             {&upThresholdMap_, &up2ThresholdMap_, &lowThresholdMap_, &low2ThresholdMap_})
            for (const auto& entry : *table) keys.push_back(entry.first);
        return keys;
    }

    void GenJsonData() override MK7_REQUIRES(roundMutex_) {
        ++genJsonDataCalls;
        for (const std::string& key : fixed_.getMemberNames()) jsonData_[key] = fixed_[key];
        if (source_) source_(jsonData_);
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

    unidata::Mutex& layerMutex() MK7_RETURN_CAPABILITY(mutex_) { return mutex_; }

    // Whether another thread could take the layer mutex right now.
    bool layerMutexFree() {
        bool free = false;
        std::thread probe([&] {
            if (mutex_.try_lock()) {
                mutex_.unlock();
                free = true;
            }
        });
        probe.join();
        return free;
    }

    // A test's callbacks at their step of a round.
    std::function<void()> onGenJsonData;
    std::function<void()> onRunCheckThreshold;
    std::function<void()> onReset;
    std::atomic<int> genJsonDataCalls{0};
    std::atomic<int> runCheckThresholdCalls{0};

private:
    Json::Value fixed_ MK7_GUARDED_BY(roundMutex_){Json::objectValue};
    ValueSource source_ MK7_GUARDED_BY(roundMutex_);
};
