#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "driver/morvak7_Data_t.h"

// The device's 27-byte record as the host keeps it, field by field at the
// offsets of the driver's own struct; the host's tools and the tests read and
// write it through this one codec.
namespace devhost {

struct RecordFields {
    std::uint32_t dataId = 0;
    std::uint8_t states[4] = {};
    float values[3] = {};
    std::uint8_t time[7] = {};  // little-endian year, month, day, hour, minute, second
};

constexpr std::size_t kRecordSize = sizeof(morvak7_Data_t);
// Where the time stamp starts: everything before it is what a round hands over unchanged.
constexpr std::size_t kRecordTimeAt = offsetof(morvak7_Data_t, sample_time);

inline std::optional<RecordFields> decodeRecord(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr || size != kRecordSize) return std::nullopt;
    RecordFields fields;
    std::memcpy(&fields.dataId, bytes + offsetof(morvak7_Data_t, data_id), sizeof(fields.dataId));
    std::memcpy(fields.states, bytes + offsetof(morvak7_Data_t, bi_state), sizeof(fields.states));
    std::memcpy(fields.values, bytes + offsetof(morvak7_Data_t, ai_value), sizeof(fields.values));
    std::memcpy(fields.time, bytes + offsetof(morvak7_Data_t, sample_time), sizeof(fields.time));
    return fields;
}

inline std::optional<RecordFields> decodeRecord(const std::vector<std::uint8_t>& bytes) {
    return decodeRecord(bytes.data(), bytes.size());
}

inline std::vector<std::uint8_t> encodeRecord(const RecordFields& fields) {
    std::vector<std::uint8_t> bytes(kRecordSize);
    std::memcpy(bytes.data() + offsetof(morvak7_Data_t, data_id), &fields.dataId, sizeof(fields.dataId));
    std::memcpy(bytes.data() + offsetof(morvak7_Data_t, bi_state), fields.states, sizeof(fields.states));
    std::memcpy(bytes.data() + offsetof(morvak7_Data_t, ai_value), fields.values, sizeof(fields.values));
    std::memcpy(bytes.data() + offsetof(morvak7_Data_t, sample_time), fields.time, sizeof(fields.time));
    return bytes;
}

}  // namespace devhost
