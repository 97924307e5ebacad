#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

// The host's reading of a published record. The stand-in knows the one
// record it serves: 27 bytes of data id, four states, three values and the
// seven-byte time.
struct RecordView {
    bool known = false;
    std::uint32_t dataId = 0;
    std::uint8_t states[4] = {};
    float values[3] = {};
    std::string time;  // "YYYY-MM-DD hh:mm:ss"
};

RecordView viewRecord(const std::vector<std::uint8_t>& bytes);

// The seven time bytes as text: little-endian year, month, day, hour, minute, second.
std::string timeText(const std::uint8_t* sevenBytes);

// One line for standard error: states, values and time, or the bytes in hex.
std::string describeRecord(const std::vector<std::uint8_t>& bytes);

}  // namespace devhost
