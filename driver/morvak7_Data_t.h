#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ttime.h"

// The device's sample: a stored format (the host keeps it in its cache and its
// device history), so its layout is fixed: packed, 27 bytes, native byte order.
// Never take the address of a multi-byte member: assign members or memcpy.
struct __attribute__((packed)) morvak7_Data_t {
    std::uint32_t data_id;
    std::uint8_t bi_state[4];  // in point-table order, not by instance
    float ai_value[3];         // in point-table order, not by instance
    ttime sample_time;
};

static_assert(sizeof(morvak7_Data_t) == 27, "the record is 27 bytes");
static_assert(offsetof(morvak7_Data_t, data_id) == 0, "data_id at offset 0");
static_assert(offsetof(morvak7_Data_t, bi_state) == 4, "bi_state at offset 4");
static_assert(offsetof(morvak7_Data_t, ai_value) == 8, "ai_value at offset 8");
static_assert(offsetof(morvak7_Data_t, sample_time) == 20, "sample_time at offset 20");
