#pragma once
// Round completion and cache restore. (Placeholder until the round lands.)

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::LoadFromCache(const unsigned char* data, int length) {
    if (data == nullptr || length != static_cast<int>(sizeof(DataT))) return false;
    return false;
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::RoundDone() {}
