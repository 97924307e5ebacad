#pragma once
// Settings: mode selection and the loaders. (Placeholder until the loaders land.)

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::InitSetting(const Json::Value& settings) {
    updateRecord([this](DataT& record) { record.data_id = this->DataId(); });
    return KVXVDevice::InitSetting(settings);
}
