#pragma once
// Threshold map check with hysteresis.

#include <cstring>
#include <string>
#include <tuple>

#include "host/KVXVDevice.h"
#include "unidata/MemberOrder.h"
#include "unidata/NumberText.h"

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::checkThresholdTable(ThresholdMap& table, bool upper,
                                                                  unidata::Lifeline& life) {
    // Read-only access: a signal without a value must not gain a member.
    const Json::Value& values = jsonData_;
    // No member, no value: nothing reaches the host (the unit's case every round).
    if (values.isNull()) return true;
    const bool walk = values.isObject();
    // The table and the object are both ordered by name: one walk through both
    // finds each signal's member, where a lookup per signal would search anew.
    Json::Value::const_iterator member = values.begin();
    const Json::Value::const_iterator members = values.end();
    for (auto& entry : table) {
        const std::string& signalName = entry.first;
        const Json::Value* current = nullptr;
        if (walk) {
            int order = 1;
            while (member != members && (order = unidata::compareMemberName(member, signalName)) < 0)
                ++member;
            // Past the last member no later signal has one either.
            if (member == members) break;
            if (order != 0) continue;
            current = &*member;
            ++member;
        } else {
            // Not an object: find says so as it always has.
            current = values.find(signalName.data(), signalName.data() + signalName.size());
        }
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

        const std::string valueText = unidata::numberText(value);
        std::string message;
        if (active) {
            // Made in one piece: the pieces joined by operator+ would each grow it anew.
            static constexpr char kCurrent[] = "当前值";
            static constexpr char kAbove[] = "高于阈值:";
            static constexpr char kBelow[] = "低于阈值:";
            static_assert(sizeof kAbove == sizeof kBelow, "both relations are as long");
            const std::string thresholdText = unidata::numberText(threshold);
            message.reserve(sizeof kCurrent - 1 + valueText.size() + sizeof kAbove - 1 +
                            thresholdText.size());
            message.append(kCurrent, sizeof kCurrent - 1).append(valueText);
            message.append(upper ? kAbove : kBelow, sizeof kAbove - 1).append(thresholdText);
        }
        this->KVXVDevice::CheckThresholdBool(std::get<4>(tuple), signalName, std::get<0>(tuple), valueText,
                                             message, active, static_cast<unsigned short>(1));
        if (life.gone()) return false;
    }
    return true;
}
