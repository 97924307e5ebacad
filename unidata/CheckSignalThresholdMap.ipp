#pragma once
// Threshold map check. (Placeholder until the checks land.)

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::CheckSignalThresholdMap(ThresholdMap& table,
                                                                      bool upper) {
    (void)table;
    (void)upper;
}
