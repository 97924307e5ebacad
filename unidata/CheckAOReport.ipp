#pragma once
// Analog change-report check.

#include <cstdint>
#include <ctime>

#include "unidata/HostMembers.h"

template <typename DataT, typename BaseT, int SampleType>
int UniDataDevice<DataT, BaseT, SampleType>::CheckAOReport(const std::string& fallbackId,
                                                           const std::string& signalId, float value) {
    typedef unidata::HostMembers Host;
    auto& settings = Host::aoReportSettings(*this);
    auto found = settings.find(signalId);
    if (found == settings.end()) {
        const auto fallback = settings.find(fallbackId);
        if (fallback == settings.end()) return 0;
        // The signal starts from the fallback's whole setting, last report included.
        const Host::AOReportSetting copy = fallback->second;
        found = settings.emplace(signalId, copy).first;
    }
    Host::AOReportSetting& setting = found->second;

    // All in 32-bit float; strict comparisons, false when a side is not a number.
    // Each product is its own statement so it is rounded to float on its own.
    bool due = false;
    if (Host::aoAbsoluteEnabled(setting)) {
        const float last = Host::aoLastReportValue(setting);
        const float delta = Host::aoAbsoluteDelta(setting);
        const float upperBound = last + delta;
        const float lowerBound = last - delta;
        if (value > upperBound || value < lowerBound) due = true;
    }
    if (Host::aoPercentEnabled(setting)) {
        const float last = Host::aoLastReportValue(setting);
        const float percent = Host::aoPercentDelta(setting);
        const float upperScaled = last * (percent + 100.0f);
        const float upperBound = upperScaled / 100.0f;
        const float lowerScaled = last * (100.0f - percent);
        const float lowerBound = lowerScaled / 100.0f;
        if (value > upperBound || value < lowerBound) due = true;
    }
    if (Host::aoPeriodEnabled(setting)) {
        const float now = static_cast<float>(static_cast<std::int32_t>(std::time(nullptr)));
        const float periodSeconds = Host::aoPeriodMinutes(setting) * 60.0f;
        const float nextReport = static_cast<float>(Host::aoLastReportTime(setting)) + periodSeconds;
        if (now > nextReport) due = true;
    }
    if (!due) return 0;

    Host::setAOLastReport(setting, value, static_cast<std::uint32_t>(std::time(nullptr)));
    this->KVXVDevice::CheckAOReport(signalId, value);
    return 1;
}
