#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bacnet_types.h"

// The field device's points, read in this order every pass. The record's
// bi_state and ai_value elements follow this order, not the instance numbers.
struct morvak7Point {
    BACnetObjectType objectType;
    std::int32_t instance;
    std::size_t element;  // index into bi_state or ai_value
};

constexpr morvak7Point kMorvak7Points[] = {
    {OBJECT_BINARY_INPUT, 10143, 0}, {OBJECT_BINARY_INPUT, 10158, 1}, {OBJECT_BINARY_INPUT, 10152, 2},
    {OBJECT_BINARY_INPUT, 10170, 3}, {OBJECT_ANALOG_INPUT, 19224, 0}, {OBJECT_ANALOG_INPUT, 10476, 1},
    {OBJECT_ANALOG_INPUT, 10473, 2},
};
