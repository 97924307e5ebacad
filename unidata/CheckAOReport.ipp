#pragma once
// Analog change-report check. (Placeholder until the checks land.)

template <typename DataT, typename BaseT, int SampleType>
int UniDataDevice<DataT, BaseT, SampleType>::CheckAOReport(const std::string& fallbackId,
                                                           const std::string& signalId,
                                                           float value) {
    (void)fallbackId;
    (void)signalId;
    (void)value;
    return 0;
}
