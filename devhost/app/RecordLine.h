#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devhost {

// One round as scripts read it: the record's fields, whether it was a
// restore, and the rule batch that the round handed over.
struct RoundLine {
    std::vector<std::uint8_t> record;
    bool restore = false;
    std::optional<std::size_t> batchSize;
    std::optional<bool> batchResult;
};

// A float as text that reads back to the same float: 9 significant digits.
// Not a number and the infinities as "nan", "inf", "-inf".
std::string floatText(float value);

// One JSON object, no line break: dataId, time, states, values (numbers; a
// value that is not finite as the text of floatText), restore, batchSize,
// batchResult (null when the round had no batch). A record that is not the
// device's 27 bytes gives "bytes" in hex instead of its fields.
std::string roundJson(const RoundLine& round);

// A failed pass as one JSON object: {"dataId":1201,"failedPass":true,
// "point":"binary-input 10143","reason":"no answer within 3000 ms"}.
std::string failedPassJson(std::uint32_t dataId, const std::string& point, const std::string& reason);
// An answer taken but remarked on: {"dataId":1201,"point":"binary-input 10143",
// "remark":"a state that is not 0 or 1: ..."}.
std::string remarkJson(std::uint32_t dataId, const std::string& point, const std::string& remark);

// A JSON string, quotes included.
std::string jsonString(const std::string& text);

// The CSV header and one row with the same columns.
std::string roundCsvHeader();
std::string roundCsv(const RoundLine& round);

}  // namespace devhost
