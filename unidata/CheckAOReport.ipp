#pragma once
// Analog change-report check.

#include <cstdint>
#include <ctime>

#include "host/KVXVDevice.h"
#include "unidata/HostMembers.h"

template <typename DataT, typename BaseT, int SampleType>
int UniDataDevice<DataT, BaseT, SampleType>::CheckAOReport(const std::string& fallbackId,
                                                           const std::string& signalId, float value) {
    auto& settings = unidata::HostMembers::aoReportSettings(*this);
    auto found = settings.find(signalId);
    if (found == settings.end()) {
        const auto fallback = settings.find(fallbackId);
        if (fallback == settings.end()) return 0;
        // The signal starts from the fallback's whole setting, last report included.
        const KVXVDevice::BAOSetting copy = fallback->second;
        found = settings.emplace(signalId, copy).first;
    }
    KVXVDevice::BAOSetting& setting = found->second;

    // All in 32-bit float; strict comparisons, false when a side is not a number.
    // Each product is its own statement so it is rounded to float on its own.
    bool due = false;
    if (setting.absoluteEnabled) {
        const float upperBound = setting.lastReportValue + setting.absoluteDelta;
        const float lowerBound = setting.lastReportValue - setting.absoluteDelta;
        if (value > upperBound || value < lowerBound) due = true;
    }
    if (setting.percentEnabled) {
        const float upperScaled = setting.lastReportValue * (setting.percentDelta + 100.0f);
        const float upperBound = upperScaled / 100.0f;
        const float lowerScaled = setting.lastReportValue * (100.0f - setting.percentDelta);
        const float lowerBound = lowerScaled / 100.0f;
        if (value > upperBound || value < lowerBound) due = true;
    }
    if (setting.periodEnabled) {
        const float now = static_cast<float>(static_cast<std::int32_t>(std::time(nullptr)));
        const float periodSeconds = setting.periodMinutes * 60.0f;
        const float nextReport = static_cast<float>(setting.lastReportTime) + periodSeconds;
        if (now > nextReport) due = true;
    }
    if (!due) return 0;

    setting.lastReportValue = value;
    setting.lastReportTime = static_cast<std::uint32_t>(std::time(nullptr));
    this->KVXVDevice::CheckAOReport(signalId, value);
    return 1;
}
