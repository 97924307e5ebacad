/*
 * Builds the one-line texts for rounds, failed passes and remarks, as JSON or CSV. A round goes
 * through viewRecord first: a known record is written field by field, any other as hex, and the
 * restore and batch parts follow in both cases. Both formats take their floats from floatText, so
 * a value has the same digits in each. The JSON is put together by hand, so free text has to pass
 * through jsonString.
 */
#include "devhost/app/RecordLine.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "devhost/app/RecordView.h"

namespace devhost {
namespace {

// Two digits and the terminator fill the buffer; the zero padding keeps 0x0a as "0a", so that byte
// borders stay readable.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char octet[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(octet, sizeof(octet), "%02x", byte);
        text += octet;
    }
    return text;
}

// The quotes turn "nan" and "inf" into strings, as bare words they would break the JSON.
std::string jsonValue(float value) {
    return std::isfinite(value) ? floatText(value) : "\"" + floatText(value) + "\"";
}

}  // namespace

std::string floatText(float value) {
    if (std::isnan(value)) return "nan";
    // Handled before printf, whose own text for these can differ, for instance by a sign on NaN.
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

std::string roundJson(const RoundLine& round) {
    const RecordView view = viewRecord(round.record);
    std::ostringstream line;
    line << '{';
    if (view.known) {
        line << "\"dataId\":" << view.dataId << ",\"time\":\"" << view.time << "\",\"states\":[";
        // The cast matters: a stream prints a std::uint8_t as a character, not as a number.
        for (int i = 0; i < 4; ++i) line << (i ? "," : "") << static_cast<unsigned>(view.states[i]);
        line << "],\"values\":[";
        for (int i = 0; i < 3; ++i) line << (i ? "," : "") << jsonValue(view.values[i]);
        line << ']';
    } else {
        line << "\"bytes\":\"" << hex(round.record) << '"';
    }
    line << ",\"restore\":" << (round.restore ? "true" : "false") << ",\"batchSize\":";
    // An empty optional becomes null, which keeps a round without a batch apart from a batch of 0
    // rules.
    if (round.batchSize)
        line << *round.batchSize;
    else
        line << "null";
    line << ",\"batchResult\":";
    if (round.batchResult)
        line << (*round.batchResult ? "true" : "false");
    else
        line << "null";
    line << '}';
    return line.str();
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20; as
        // unsigned they pass through unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string failedPassJson(std::uint32_t dataId, const std::string& point, const std::string& reason) {
    return "{\"dataId\":" + std::to_string(dataId) + ",\"failedPass\":true,\"point\":" + jsonString(point) +
           ",\"reason\":" + jsonString(reason) + "}";
}

std::string remarkJson(std::uint32_t dataId, const std::string& point, const std::string& remark) {
    return "{\"dataId\":" + std::to_string(dataId) + ",\"point\":" + jsonString(point) +
           ",\"remark\":" + jsonString(remark) + "}";
}

std::string roundCsvHeader() {
    return "data_id,time,state_1,state_2,state_3,state_4,value_1,value_2,value_3,restore,batch_size,batch_"
           "result";
}

std::string roundCsv(const RoundLine& round) {
    const RecordView view = viewRecord(round.record);
    std::ostringstream line;
    if (view.known) {
        line << view.dataId << ',' << view.time;
        for (std::uint8_t state : view.states) line << ',' << static_cast<unsigned>(state);
        for (float value : view.values) line << ',' << floatText(value);
    } else {
        // Keeps the row at twelve columns: data_id is empty, the time column holds the hex, and
        // the four states and three values are empty.
        line << ",bytes " << hex(round.record) << ",,,,,,,";
    }
    line << ',' << (round.restore ? 1 : 0) << ',';
    if (round.batchSize) line << *round.batchSize;
    line << ',';
    if (round.batchResult) line << (*round.batchResult ? 1 : 0);
    return line.str();
}

}  // namespace devhost
