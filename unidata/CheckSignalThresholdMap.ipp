#pragma once
// Threshold map check with hysteresis.

#include <string>
#include <tuple>

#include <boost/lexical_cast.hpp>

#include "host/KVXVDevice.h"

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::CheckSignalThresholdMap(ThresholdMap& table,
                                                                      bool upper) {
    // Read-only access: a signal without a value must not gain a member.
    const Json::Value& values = jsonData_;
    for (auto& entry : table) {
        const std::string& signalName = entry.first;
        // One lookup: find is what isMember asks, and it gives the value too.
        const Json::Value* current =
            values.find(signalName.data(), signalName.data() + signalName.size());
        if (current == nullptr || !current->isNumeric()) continue;
        const float value = current->asFloat();

        ThresholdTuple& tuple = entry.second;
        const float threshold = std::get<1>(tuple);
        const float recovery = std::get<2>(tuple);
        bool active = std::get<3>(tuple);
        // Inclusive and ordered: a value that is not a number changes nothing.
        if (upper) {
            active = active ? !(value <= recovery) : (value >= threshold);
        } else {
            active = active ? !(value >= recovery) : (value <= threshold);
        }
        std::get<3>(tuple) = active;

        const std::string valueText = boost::lexical_cast<std::string>(value);
        std::string message;
        if (active) {
            message = "当前值" + valueText + (upper ? "高于阈值:" : "低于阈值:") +
                      boost::lexical_cast<std::string>(threshold);
        }
        this->KVXVDevice::CheckThresholdBool(std::get<4>(tuple), signalName, std::get<0>(tuple),
                                             valueText, message, active,
                                             static_cast<unsigned short>(1));
    }
}
