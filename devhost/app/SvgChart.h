#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

// One history row as the chart draws it.
struct ChartPoint {
    std::string time;  // "YYYY-MM-DD hh:mm:ss", the record's own (local) time
    std::uint8_t states[4] = {};
    float values[3] = {};
};

// Seconds since 1970-01-01 00:00:00 of a "YYYY-MM-DD hh:mm:ss" text taken as
// is (no time zone); false when the text is not one.
bool secondsOfTime(const std::string& text, long long& seconds);

// A whole SVG document: the three analog values as lines over time on one
// panel, the four binary states as steps in lanes of their own below, time
// axes with ticks in a unit that fits the span, value ticks, and a legend.
// A line breaks where rows are missing (a gap of more than five usual
// intervals) and at values that are not finite. Rows whose time cannot be
// read are left out.
std::string drawHistoryChart(const std::vector<ChartPoint>& points, const std::string& title);

}  // namespace devhost
