/*
 * Turns history points into one SVG text by appending elements to a shared string stream.
 * drawHistoryChart sorts the rows, settles a padded time frame and splits the rows into runs, then
 * passes the same rows and frame to the drawing functions, so an instant has the same x in the
 * panels, the lanes and the axis. SVG paints later elements over earlier ones, so the order of the
 * calls puts grid and dashed lines beneath the data. The drawing of axis, panels and lanes relies
 * on rows that are sorted and not empty.
 */
#include "devhost/app/SvgChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "devhost/app/LocalTime.h"

namespace devhost {
namespace {

// Layout in the SVG's user units, with y growing downwards. The plots, the lanes and the time axis
// share kLeft and kRight, which keeps them aligned.
constexpr double kWidth = 1200;
constexpr double kHeight = 900;
constexpr double kLeft = 110;
constexpr double kRight = 1160;
// Three analog panels, each with a band for +inf above its plot, one for
// -inf below it, and one for nan under its axis line.
constexpr double kPanelsTop = 110;
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 34;
// Taken from the panel height at the top and at the bottom, so a plot is 150 - 2 * 12 = 126 high.
// The nan row and the next panel's name have to fit into kPanelGap.
constexpr double kBand = 12;
// Works out at 110 + 3 * 184 + 6 = 668, which puts kStatesBottom at 852. The axis title is written
// 36 below that, at 888, so little room is left before kHeight; taller panels or lanes need a
// taller canvas.
constexpr double kStatesTop = kPanelsTop + 3 * (kPanelHeight + kPanelGap) + 6;
constexpr double kLaneHeight = 46;
constexpr double kStatesBottom = kStatesTop + 4 * kLaneHeight;

const char* const kValueColours[3] = {"#1f77b4", "#d62728", "#2ca02c"};
const char* const kStateColours[4] = {"#9467bd", "#ff7f0e", "#8c564b", "#17becf"};

// Replaces one character at a time, so an ampersand it has written is not escaped again. Bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One decimal is finer than a pixel at the chart's nominal size and keeps long point lists short.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// The time unit of the axis: the tick step and how a tick reads.
struct TimeStep {
    // The tick step itself; perUnit is only for wording it, so {7200, 3600, "h"} reads as every 2
    // h.
    long long seconds;
    long long perUnit;
    const char* unit;
};

// Must stay in ascending order, because timeStepFor takes the first entry that fits.
const TimeStep kTimeSteps[] = {
    {1, 1, "s"},           {2, 1, "s"},
    {5, 1, "s"},           {10, 1, "s"},
    {15, 1, "s"},          {30, 1, "s"},
    {60, 60, "min"},       {120, 60, "min"},
    {300, 60, "min"},      {600, 60, "min"},
    {900, 60, "min"},      {1800, 60, "min"},
    {3600, 3600, "h"},     {7200, 3600, "h"},
    {10800, 3600, "h"},    {21600, 3600, "h"},
    {43200, 3600, "h"},    {86400, 86400, "d"},
    {172800, 86400, "d"},  {604800, 86400, "d"},
    {2592000, 86400, "d"}, {31536000, 86400, "d"},
};

// Picks the finest step that fits at most ten whole times into the span. For 3672 seconds, 300
// goes 12 times and is refused, while 600 goes 6 times and is taken.
TimeStep timeStepFor(long long span) {
    for (const TimeStep& step : kTimeSteps)
        if (span / step.seconds <= 10) return step;
    // For spans beyond the table: a tenth of the span, raised to a whole number of days so that
    // the ticks still read as dates.
    return {((span / 10) / 86400 + 1) * 86400, 86400, "d"};
}

// Expects seconds already shifted by the offset, so the UTC conversion yields local fields without
// shifting again.
std::string localTick(long long localSeconds, const TimeStep& step, bool withDate) {
    const CivilTime t = civilOfUtc(localSeconds);
    char text[64];
    if (step.seconds >= 86400)
        std::snprintf(text, sizeof(text), "%04d-%02d-%02d", t.year, t.month, t.day);
    else if (step.seconds < 60)
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d", t.hour, t.minute, t.second);
    else
        std::snprintf(text, sizeof(text), "%02d:%02d", t.hour, t.minute);
    std::string out = text;
    // Steps of a day or more already print the date, so withDate has no effect on them.
    if (withDate && step.seconds < 86400) {
        std::snprintf(text, sizeof(text), "%04d-%02d-%02d ", t.year, t.month, t.day);
        out = text + out;
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten that gives about six ticks.
double niceStep(double range) {
    // The range must be above zero, as the logarithm needs it. A range of 110 gives raw 18.3 and
    // power 10; 1 * 10 is too small and 2 * 10 fits, so the step is 20.
    const double raw = range / 6;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power) return factor * power;
    // Reached when no comparison held, for instance when rounding in the logarithm left the power
    // too low.
    return 10 * power;
}

// The point is borrowed from the caller's vector, which must outlive the rows and must not be
// resized meanwhile.
struct Row {
    long long t;
    const ChartPoint* point;
};

// t1 must be greater than t0, since x divides by their difference. The defaults satisfy this, and
// drawHistoryChart widens short spans to keep it so.
struct TimeFrame {
    long long t0 = 0, t1 = 1;
    double x(long long t) const {
        return kLeft + (kRight - kLeft) * static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    }
};

// One analog panel's vertical frame.
struct Panel {
    // y maps v0 to bottom and v1 to top, so larger values lie higher. v0 and v1 must differ, or it
    // divides by zero.
    double top, bottom;  // of the plot, inside the inf bands
    double v0 = 0, v1 = 1;
    double y(double v) const { return bottom - (bottom - top) * (v - v0) / (v1 - v0); }
    double plusInf() const { return top - kBand / 2; }
    double minusInf() const { return bottom + kBand / 2; }
    double nan() const { return bottom + kBand + kBand / 2 + 2; }
};

// Sets the geometry only; the value range stays 0 to 1 until drawValuePanel has scanned the rows.
// For k = 1 the frame starts at 294 and the plot runs from 306 to 432.
Panel panelFor(int k) {
    const double frameTop = kPanelsTop + k * (kPanelHeight + kPanelGap);
    return Panel{frameTop + kBand, frameTop + kPanelHeight - kBand};
}

// Runs of rows without a gap: where one ends, the lines break.
std::vector<std::pair<std::size_t, std::size_t>> runsOf(const std::vector<Row>& rows) {
    // The rows must be sorted by time, which keeps these differences from being negative.
    std::vector<long long> steps;
    for (std::size_t i = 1; i < rows.size(); ++i) steps.push_back(rows[i].t - rows[i - 1].t);
    long long usual = 0;
    if (!steps.empty()) {
        // The median is hardly moved by a few long outages, as a mean would be. nth_element puts
        // just that one item in its sorted place, which is all that is read; with an even count it
        // is the upper of the middle two.
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        usual = steps[steps.size() / 2];
    }
    // The floor of 30 seconds keeps dense rows, or rows with equal times and a median of 0, from
    // breaking at small delays. With a usual step of 60 the limit is 300: a step of 300 still
    // joins and 301 breaks.
    const long long gap = std::max<long long>(5 * usual, 30);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start = 0;
    // Goes one past the last row so that the same branch closes the final run; the size test comes
    // first to keep rows[i] in bounds. Runs are half-open and hold at least one row, which
    // drawStateSteps relies on, and no rows give no runs.
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        if (i == rows.size() || rows[i].t - rows[i - 1].t > gap) {
            runs.emplace_back(start, i);
            start = i;
        }
    }
    return runs;
}

// Round-capped zero-length strokes: one dot per row, however dense.
class Markers {
public:
    // Appends a move and a horizontal line of length zero, which the round cap turns into a dot.
    // All dots of a series thus share one path element instead of needing one each.
    void add(double x, double y) {
        d_ += "M" + number(x) + "," + number(y) + "h0";
        ++count_;
    }
    void write(std::ostringstream& svg, const char* cls, const char* colour, double width) const {
        if (count_ == 0) return;
        svg << "<path class=\"" << cls << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\""
            << width << "\" stroke-linecap=\"round\" d=\"" << d_ << "\"/>\n";
    }

private:
    std::string d_;
    std::size_t count_ = 0;
};

// Smaller dots above 2000 rows, where full-sized ones would run together.
double markerWidth(std::size_t rows) { return rows > 2000 ? 2.5 : 5; }

// Passes over the rows twice: first across all of them to find the finite range that scales the
// axis, then run by run to draw. k must be 0 to 2, as it indexes the values, the colours and the
// panel position.
void drawValuePanel(std::ostringstream& svg, int k, const std::vector<Row>& rows, const TimeFrame& frame,
                    const std::vector<std::pair<std::size_t, std::size_t>>& runs, const std::string& name) {
    Panel panel = panelFor(k);
    // Starts inverted, so that the first finite value sets both ends and lo > hi afterwards means
    // there was none.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::size_t nans = 0, infs = 0, finite = 0;
    for (const Row& row : rows) {
        const float value = row.point->values[k];
        if (std::isnan(value))
            ++nans;
        else if (std::isinf(value))
            ++infs;
        else {
            ++finite;
            lo = std::min(lo, static_cast<double>(value));
            hi = std::max(hi, static_cast<double>(value));
        }
    }
    // Without a finite value the panel still gets an axis from 0 to 1, and the bands can be drawn.
    if (!(lo <= hi)) lo = 0, hi = 1;
    // A constant series would otherwise divide by zero in Panel::y. A steady 500 becomes 495 to
    // 505, and a steady 0 becomes -1 to 1.
    if (lo == hi) lo -= std::max(1.0, std::fabs(lo) * 0.01), hi += std::max(1.0, std::fabs(hi) * 0.01);
    // Five percent at both ends keeps the extreme values off the plot's edges.
    const double margin = (hi - lo) * 0.05;
    panel.v0 = lo - margin;
    panel.v1 = hi + margin;

    svg << "<g class=\"value-panel\" id=\"panel-" << k + 1 << "\" font-size=\"11\">\n";
    // Frame, the bands' names and the panel's own value axis.
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << number(panel.top - kBand) << "\" x2=\"" << kLeft
        << "\" y2=\"" << number(panel.bottom + kBand) << "\" stroke=\"#000\"/>\n";
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << number(panel.bottom + kBand) << "\" x2=\"" << kRight
        << "\" y2=\"" << number(panel.bottom + kBand) << "\" stroke=\"#000\"/>\n";
    svg << "<text class=\"panel-name\" x=\"" << kLeft + 6 << "\" y=\"" << number(panel.top - kBand - 4)
        << "\" font-size=\"12\" fill=\"" << kValueColours[k] << "\">" << escaped(name) << "</text>\n";
    const struct {
        double y;
        const char* text;
    } bands[] = {{panel.plusInf(), "+inf"}, {panel.minusInf(), "-inf"}, {panel.nan(), "nan"}};
    for (const auto& band : bands)
        svg << "<text class=\"band\" x=\"" << kRight + 4 << "\" y=\"" << number(band.y + 4)
            << "\" font-size=\"9\" fill=\"#666\">" << band.text << "</text>\n";
    const double vstep = niceStep(panel.v1 - panel.v0);
    svg << "<g class=\"y-axis\" id=\"y-axis-" << k + 1 << "\">\n";
    // Starts at the first multiple of vstep at or above v0: from 494.5 with a step of 2 that is
    // 496. The small tolerance admits a last tick that repeated addition has pushed just past v1.
    for (double v = std::ceil(panel.v0 / vstep) * vstep; v <= panel.v1 + vstep * 1e-9; v += vstep) {
        const double y = panel.y(v);
        char label[32];
        // Repeated addition can leave a tiny remainder where zero is meant, and ceil can give -0;
        // both are printed as 0.
        std::snprintf(label, sizeof(label), "%g", std::fabs(v) < vstep * 1e-9 ? 0.0 : v);
        svg << "<line class=\"grid\" x1=\"" << kLeft << "\" y1=\"" << number(y) << "\" x2=\"" << kRight
            << "\" y2=\"" << number(y) << "\" stroke=\"#eee\"/>\n";
        svg << "<text class=\"tick\" x=\"" << kLeft - 6 << "\" y=\"" << number(y + 4)
            << "\" text-anchor=\"end\">" << label << "</text>\n";
    }
    svg << "</g>\n";

    svg << "<g class=\"value-line\" id=\"value-" << k + 1 << "\">\n";
    Markers markers, nanMarkers, infMarkers;
    for (const auto& run : runs) {
        std::string points;
        // A space in the text means at least two points. A single point gets no polyline and is
        // shown by its marker alone.
        auto flush = [&] {
            if (points.find(' ') != std::string::npos)
                svg << "<polyline fill=\"none\" stroke=\"" << kValueColours[k]
                    << "\" stroke-width=\"1.5\" points=\"" << points << "\"/>\n";
            points.clear();
        };
        for (std::size_t i = run.first; i < run.second; ++i) {
            const float value = rows[i].point->values[k];
            const double x = frame.x(rows[i].t);
            // Ends the current polyline, so no line bridges the value. The values 1, 2, nan, 3
            // give a line from 1 to 2, a dot in the nan band and a lone marker for 3.
            if (std::isnan(value)) {
                nanMarkers.add(x, panel.nan());
                flush();
                continue;
            }
            if (std::isinf(value)) {
                infMarkers.add(x, value > 0 ? panel.plusInf() : panel.minusInf());
                flush();
                continue;
            }
            const double y = panel.y(value);
            markers.add(x, y);
            if (!points.empty()) points += ' ';
            points += number(x) + "," + number(y);
        }
        // Ends the line at the gap that closes the run.
        flush();
    }
    const double width = markerWidth(rows.size());
    markers.write(svg, "markers", kValueColours[k], width);
    // At least 4 wide, so that a rare nan or infinity stays visible when dense rows use 2.5.
    nanMarkers.write(svg, "nan-markers", "#000", std::max(width, 4.0));
    infMarkers.write(svg, "inf-markers", kValueColours[k], std::max(width, 4.0));
    if (finite == 0)
        svg << "<text class=\"no-values\" x=\"" << (kLeft + kRight) / 2 << "\" y=\""
            << number((panel.top + panel.bottom) / 2 + 5) << "\" text-anchor=\"middle\" font-size=\"14\">"
            << "no finite value: " << nans << " nan, " << infs << " infinite</text>\n";
    svg << "</g>\n</g>\n";
}

// Draws one lane per state, with a stepped line for each run and a marker for each row. The on and
// off labels use the same y function as the line, so they stay level with it.
void drawStateSteps(std::ostringstream& svg, const std::vector<Row>& rows, const TimeFrame& frame,
                    const std::vector<std::pair<std::size_t, std::size_t>>& runs, const ChartNames& names) {
    for (int k = 0; k < 4; ++k) {
        const double laneBottom = kStatesTop + (k + 1) * kLaneHeight - 8;
        // Any nonzero state counts as on and lies 46 - 28 = 18 above the lane's bottom. In the
        // first lane off is at 706 and on at 688.
        auto y = [&](std::uint8_t state) { return laneBottom - (state != 0 ? kLaneHeight - 28 : 0); };
        svg << "<g class=\"state-steps\" id=\"state-" << k + 1 << "\">\n";
        Markers markers;
        for (const auto& run : runs) {
            std::uint8_t last = rows[run.first].point->states[k];
            std::string points = number(frame.x(rows[run.first].t)) + "," + number(y(last));
            for (std::size_t i = run.first; i < run.second; ++i) {
                const std::uint8_t state = rows[i].point->states[k];
                const double x = frame.x(rows[i].t);
                markers.add(x, y(state));
                // Compares the stored numbers, not on and off, so a change from 1 to 2 adds two
                // equal points and no visible step.
                if (state == last) continue;
                // Two points at the new row's x, first at the old level and then at the new one,
                // make the edge vertical instead of slanted.
                points += " " + number(x) + "," + number(y(last)) + " " + number(x) + "," + number(y(state));
                last = state;
            }
            // Carries the last level on to the run's final row; without it, a state that never
            // changes would have no line.
            points += " " + number(frame.x(rows[run.second - 1].t)) + "," + number(y(last));
            svg << "<polyline fill=\"none\" stroke=\"" << kStateColours[k]
                << "\" stroke-width=\"2\" points=\"" << points << "\"/>\n";
        }
        markers.write(svg, "markers", kStateColours[k], markerWidth(rows.size()));
        svg << "<text class=\"lane-name\" x=\"" << kLeft + 22 << "\" y=\""
            << number(laneBottom - kLaneHeight + 19) << "\" font-size=\"10\" fill=\"" << kStateColours[k]
            << "\">" << escaped(names.states[k]) << "</text>\n";
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << number(y(1) + 4)
            << "\" text-anchor=\"end\" font-size=\"9\" fill=\"#666\">on</text>\n";
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << number(y(0) + 4)
            << "\" text-anchor=\"end\" font-size=\"9\" fill=\"#666\">off</text>\n";
        svg << "</g>\n";
    }
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << kStatesTop << "\" x2=\"" << kLeft << "\" y2=\""
        << kStatesBottom << "\" stroke=\"#000\"/>\n";
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << kStatesBottom << "\" x2=\"" << kRight << "\" y2=\""
        << kStatesBottom << "\" stroke=\"#000\"/>\n";
}

// The offset of the local time at a UTC second: that of the last row at or before it.
int offsetAt(const std::vector<Row>& rows, long long t) {
    // Finds the first row later than t, so the one before it is the row wanted. A tick in the
    // padding before the first row takes the first row's offset. This needs sorted rows and at
    // least one of them.
    auto after =
        std::upper_bound(rows.begin(), rows.end(), t, [](long long v, const Row& r) { return v < r.t; });
    return after == rows.begin() ? rows.front().point->utcOffset : std::prev(after)->point->utcOffset;
}

void drawTimeAxis(std::ostringstream& svg, const std::vector<Row>& rows, const TimeFrame& frame) {
    const TimeStep step = timeStepFor(frame.t1 - frame.t0);
    svg << "<g id=\"x-axis\" font-size=\"12\">\n";
    // Ticks where the local time (of the first row's offset) is a whole step.
    const long long offset0 = rows.front().point->utcOffset;
    const long long localStart = frame.t0 + offset0;
    // Division truncates towards zero, so a negative start with a remainder is lowered by one to
    // get the floor. With -90 and a step of 60, -1 becomes -2, and the first tick falls at local
    // -60.
    const long long whole = localStart / step.seconds - (localStart % step.seconds < 0 ? 1 : 0);
    long long t = (whole + 1) * step.seconds - offset0;
    // A start that is itself a whole step gets its tick there, not one step later.
    if (localStart % step.seconds == 0) t = localStart - offset0;
    bool first = true;
    int lastOffset = 0;
    for (; t <= frame.t1; t += step.seconds) {
        if (t < frame.t0) continue;
        const double x = frame.x(t);
        // Ticks are evenly spaced in UTC, but each is labelled with the offset in force at its own
        // time.
        const int offset = offsetAt(rows, t);
        const long long local = t + offset;
        // The date appears on the first tick and at local midnight, where it changes; the ticks
        // between show the time alone.
        const bool withDate = first || local % 86400 == 0;
        std::string text = localTick(local, step, withDate);
        if (first || offset != lastOffset) text += " " + offsetText(offset);
        first = false;
        lastOffset = offset;
        svg << "<line class=\"grid\" x1=\"" << number(x) << "\" y1=\"" << kPanelsTop << "\" x2=\""
            << number(x) << "\" y2=\"" << kStatesBottom << "\" stroke=\"#ddd\"/>\n";
        svg << "<text class=\"tick\" x=\"" << number(x) << "\" y=\"" << kStatesBottom + 16
            << "\" text-anchor=\"middle\">" << text << "</text>\n";
    }
    // The offsets of the span, in order, with where each begins.
    std::string zones = "UTC" + offsetText(rows.front().point->utcOffset);
    // Names a change at the first row that carries the new offset, in that row's own local time.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].point->utcOffset != rows[i - 1].point->utcOffset)
            zones += ", from " + civilText(civilOfUtc(rows[i].t + rows[i].point->utcOffset)) + " UTC" +
                     offsetText(rows[i].point->utcOffset);
    svg << "<text id=\"x-title\" x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kStatesBottom + 36
        << "\" text-anchor=\"middle\" font-size=\"13\">local time of the records (" << zones
        << "); ticks every " << step.seconds / step.perUnit << " " << step.unit << "</text>\n</g>\n";
}

void drawRestored(std::ostringstream& svg, const std::vector<Row>& rows, const TimeFrame& frame) {
    svg << "<g id=\"restored\">\n";
    for (const Row& row : rows)
        if (row.point->restore)
            svg << "<line class=\"restored\" x1=\"" << number(frame.x(row.t)) << "\" y1=\"" << kPanelsTop - 4
                << "\" x2=\"" << number(frame.x(row.t)) << "\" y2=\"" << kStatesBottom
                << "\" stroke=\"#444\" stroke-width=\"2\" stroke-dasharray=\"5 3\"/>\n";
    svg << "</g>\n";
}

// The first line holds the three values at x 110, 410 and 710 and the restored mark at 1010; the
// second holds the four states, 250 apart. Colours come from the arrays the panels and lanes use,
// so the two can't disagree.
void drawLegend(std::ostringstream& svg, const ChartNames& names) {
    svg << "<g id=\"legend\" font-size=\"12\">\n";
    // dash is written into the tag as it stands, so it must be empty or begin with a space; the
    // name is escaped.
    auto entry = [&](double x, double y, const char* colour, const std::string& name, const char* dash) {
        svg << "<g class=\"legend-entry\"><line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 24
            << "\" y2=\"" << y << "\" stroke=\"" << colour << "\" stroke-width=\"3\"" << dash
            << "/><text x=\"" << x + 30 << "\" y=\"" << y + 4 << "\">" << escaped(name) << "</text></g>\n";
    };
    for (int k = 0; k < 3; ++k) entry(kLeft + k * 300, 52, kValueColours[k], names.values[k], "");
    for (int k = 0; k < 4; ++k) entry(kLeft + k * 250, 74, kStateColours[k], names.states[k], "");
    entry(kLeft + 900, 52, "#444", "restored round", " stroke-dasharray=\"5 3\"");
    svg << "</g>\n";
}

}  // namespace

std::string drawHistoryChart(const std::vector<ChartPoint>& points, const std::string& title,
                             const ChartNames& names) {
    std::vector<Row> rows;
    // Iterates by reference, because the address taken must be that of the caller's element and
    // not of a loop copy.
    for (const ChartPoint& point : points) rows.push_back({point.utc, &point});
    // Stable, so rows with the same second keep the order in which they were given.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.t < b.t; });

    TimeFrame frame;
    if (!rows.empty()) {
        // A lone row sits in the middle of a minute.
        frame.t0 = rows.front().t;
        frame.t1 = rows.back().t;
        // Gives x a span to divide by. A lone row at 1000 yields 970 to 1030, and the padding
        // below makes it 969 to 1031.
        if (frame.t1 - frame.t0 < 60) {
            const long long middle = frame.t0 + (frame.t1 - frame.t0) / 2;
            frame.t0 = middle - 30;
            frame.t1 = middle + 30;
        }
        // One percent on both sides, but at least a second, as the integer division gives 0 for
        // spans under 100.
        const long long pad = std::max<long long>((frame.t1 - frame.t0) / 100, 1);
        frame.t0 -= pad;
        frame.t1 += pad;
    }

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
        << "<text id=\"title\" x=\"" << kLeft << "\" y=\"28\" font-size=\"16\">" << escaped(title)
        << "</text>\n";
    drawLegend(svg, names);
    // The title and legend are written either way, but the axis functions read rows.front() and
    // must not run without rows.
    if (rows.empty()) {
        svg << "<text id=\"no-rows\" x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kPanelsTop + kPanelHeight
            << "\" text-anchor=\"middle\" font-size=\"16\">no history rows</text>\n";
    } else {
        drawTimeAxis(svg, rows, frame);
        drawRestored(svg, rows, frame);
        // Computed once, so the value lines and the state steps break at the same gaps.
        const auto runs = runsOf(rows);
        for (int k = 0; k < 3; ++k) drawValuePanel(svg, k, rows, frame, runs, names.values[k]);
        drawStateSteps(svg, rows, frame, runs, names);
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace devhost
