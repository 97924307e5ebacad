#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

// One history row as the chart draws it.
struct ChartPoint {
    long long utc = 0;  // seconds since 1970, UTC
    int utcOffset = 0;  // seconds east of UTC of the record's local time
    std::uint8_t states[4] = {};
    float values[3] = {};
    bool restore = false;
};

// What the legend and the panels call each series: the point's object
// ("analog-input 19224"), with its signal where a signal map names it.
struct ChartNames {
    std::string values[3];
    std::string states[4];
};

// A whole SVG document: each analog value in a panel of its own with its own
// value axis, the four binary states as steps in lanes below, a time axis in
// the records' local time with its offset, and a legend. Every row is a
// marker, so a lone row shows; lines join the rows of a run and break where
// rows are missing (a gap of more than five usual intervals) and at values
// that are not finite, which are drawn in bands of their own (+inf at the
// top, -inf at the bottom, nan under the panel). A series without a finite
// value says so. Restored rounds are dashed lines across the panels. Rows
// are drawn in UTC order, so a fall-back's repeated hour stays in place.
std::string drawHistoryChart(const std::vector<ChartPoint>& points, const std::string& title,
                             const ChartNames& names);

}  // namespace devhost
