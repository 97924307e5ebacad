/*
 * Turns record bytes into a RecordView and into one line of text. decodeRecord accepts the bytes
 * by their size alone; when it refuses them, viewRecord returns a default view with known false,
 * so callers test known before using the fields. describeRecord does so and falls back to the byte
 * count and hex.
 */
#include "devhost/app/RecordView.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "devhost/app/RecordCodec.h"

namespace devhost {

std::string timeText(const std::uint8_t* t) {
    // Low byte first: 0xe8, 0x07 gives 0x07e8, the year 2024. The fields are printed without a
    // range check.
    const unsigned year = static_cast<unsigned>(t[0]) | (static_cast<unsigned>(t[1]) << 8);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", year, t[2], t[3], t[4], t[5], t[6]);
    return text;
}

RecordView viewRecord(const std::vector<std::uint8_t>& bytes) {
    RecordView view;
    const std::optional<RecordFields> fields = decodeRecord(bytes);
    if (!fields) return view;
    view.known = true;
    view.dataId = fields->dataId;
    std::memcpy(view.states, fields->states, sizeof(view.states));
    std::memcpy(view.values, fields->values, sizeof(view.values));
    view.time = timeText(fields->time);
    return view;
}

std::string describeRecord(const std::vector<std::uint8_t>& bytes) {
    const RecordView view = viewRecord(bytes);
    std::ostringstream line;
    if (!view.known) {
        line << bytes.size() << " bytes:";
        char hex[4];
        for (std::uint8_t byte : bytes) {
            std::snprintf(hex, sizeof(hex), " %02x", byte);
            line << hex;
        }
        return line.str();
    }
    // Nine digits for a float, enough to read back to the same value.
    line.precision(std::numeric_limits<float>::max_digits10);
    line << "data id " << view.dataId << ", states";
    for (std::uint8_t state : view.states) line << ' ' << static_cast<unsigned>(state);
    line << ", values";
    for (float value : view.values) line << ' ' << value;
    line << ", time " << view.time;
    return line.str();
}

}  // namespace devhost
