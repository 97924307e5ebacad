#include "devhost/app/SvgChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace devhost {
namespace {

constexpr double kWidth = 1200;
constexpr double kHeight = 780;
constexpr double kLeft = 90;
constexpr double kRight = 1160;
constexpr double kValuesTop = 90;
constexpr double kValuesBottom = 440;
constexpr double kStatesTop = 480;
constexpr double kLaneHeight = 55;
constexpr double kStatesBottom = kStatesTop + 4 * kLaneHeight;

const char* const kValueColours[3] = {"#1f77b4", "#d62728", "#2ca02c"};
const char* const kStateColours[4] = {"#9467bd", "#ff7f0e", "#8c564b", "#17becf"};

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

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

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// The time unit of the axis: the tick step and how a tick reads.
struct TimeStep {
    long long seconds;
    const char* unit;
};

const TimeStep kTimeSteps[] = {
    {1, "s"},      {2, "s"},      {5, "s"},       {10, "s"},       {15, "s"},    {30, "s"},
    {60, "min"},   {120, "min"},  {300, "min"},   {600, "min"},    {900, "min"}, {1800, "min"},
    {3600, "h"},   {7200, "h"},   {10800, "h"},   {21600, "h"},    {43200, "h"}, {86400, "d"},
    {172800, "d"}, {604800, "d"}, {2592000, "d"}, {31536000, "d"},
};

TimeStep timeStepFor(long long span) {
    for (const TimeStep& step : kTimeSteps)
        if (span / step.seconds <= 10) return step;
    return {((span / 10) / 86400 + 1) * 86400, "d"};
}

std::string tickText(long long seconds, const TimeStep& step, bool withDate) {
    const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - days * 86400;
    // civil from days
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
    char text[64];
    const int h = static_cast<int>(rest / 3600), mi = static_cast<int>(rest / 60 % 60),
              s = static_cast<int>(rest % 60);
    if (step.seconds >= 86400)
        std::snprintf(text, sizeof(text), "%04lld-%02u-%02u", y, m, d);
    else if (step.seconds < 60)
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d", h, mi, s);
    else
        std::snprintf(text, sizeof(text), "%02d:%02d", h, mi);
    std::string out = text;
    if (withDate && step.seconds < 86400) {
        std::snprintf(text, sizeof(text), "%04lld-%02u-%02u ", y, m, d);
        out = text + out;
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten that gives about six ticks.
double niceStep(double range) {
    const double raw = range / 6;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power) return factor * power;
    return 10 * power;
}

struct Frame {
    long long t0 = 0, t1 = 1;
    double v0 = 0, v1 = 1;
    double x(long long t) const {
        return kLeft + (kRight - kLeft) * static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    }
    double y(double v) const { return kValuesBottom - (kValuesBottom - kValuesTop) * (v - v0) / (v1 - v0); }
};

struct Row {
    long long t;
    const ChartPoint* point;
};

// Runs of rows without a gap: where one ends, the lines break.
std::vector<std::pair<std::size_t, std::size_t>> runsOf(const std::vector<Row>& rows) {
    std::vector<long long> steps;
    for (std::size_t i = 1; i < rows.size(); ++i) steps.push_back(rows[i].t - rows[i - 1].t);
    long long usual = 0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        usual = steps[steps.size() / 2];
    }
    const long long gap = std::max<long long>(5 * usual, 30);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        if (i == rows.size() || rows[i].t - rows[i - 1].t > gap) {
            runs.emplace_back(start, i);
            start = i;
        }
    }
    return runs;
}

void drawValueLines(std::ostringstream& svg, const std::vector<Row>& rows, const Frame& frame,
                    const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    for (int k = 0; k < 3; ++k) {
        svg << "<g class=\"value-line\" id=\"value-" << k + 1 << "\">\n";
        for (const auto& run : runs) {
            std::string points;
            auto flush = [&] {
                if (!points.empty())
                    svg << "<polyline fill=\"none\" stroke=\"" << kValueColours[k]
                        << "\" stroke-width=\"1.5\" points=\"" << points << "\"/>\n";
                points.clear();
            };
            for (std::size_t i = run.first; i < run.second; ++i) {
                const float value = rows[i].point->values[k];
                if (!std::isfinite(value)) {
                    flush();
                    continue;
                }
                if (!points.empty()) points += ' ';
                points += number(frame.x(rows[i].t)) + "," + number(frame.y(value));
            }
            flush();
        }
        svg << "</g>\n";
    }
}

void drawStateSteps(std::ostringstream& svg, const std::vector<Row>& rows, const Frame& frame,
                    const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    for (int k = 0; k < 4; ++k) {
        const double laneBottom = kStatesTop + (k + 1) * kLaneHeight - 8;
        auto y = [&](std::uint8_t state) { return laneBottom - (state != 0 ? kLaneHeight - 20 : 0); };
        svg << "<g class=\"state-steps\" id=\"state-" << k + 1 << "\">\n";
        for (const auto& run : runs) {
            std::string points;
            std::uint8_t last = rows[run.first].point->states[k];
            points = number(frame.x(rows[run.first].t)) + "," + number(y(last));
            for (std::size_t i = run.first + 1; i < run.second; ++i) {
                const std::uint8_t state = rows[i].point->states[k];
                if (state == last) continue;
                const std::string x = number(frame.x(rows[i].t));
                points += " " + x + "," + number(y(last)) + " " + x + "," + number(y(state));
                last = state;
            }
            points += " " + number(frame.x(rows[run.second - 1].t)) + "," + number(y(last));
            svg << "<polyline fill=\"none\" stroke=\"" << kStateColours[k]
                << "\" stroke-width=\"2\" points=\"" << points << "\"/>\n";
        }
        svg << "<text x=\"" << kLeft - 8 << "\" y=\"" << number(laneBottom - (kLaneHeight - 20) / 2)
            << "\" text-anchor=\"end\" font-size=\"12\">state " << k + 1 << "</text>\n";
        svg << "<text x=\"" << kLeft + 4 << "\" y=\"" << number(y(1) - 2)
            << "\" font-size=\"9\" fill=\"#666\">on</text>\n";
        svg << "<text x=\"" << kLeft + 4 << "\" y=\"" << number(y(0) - 2)
            << "\" font-size=\"9\" fill=\"#666\">off</text>\n";
        svg << "</g>\n";
    }
}

void drawAxes(std::ostringstream& svg, const Frame& frame) {
    const TimeStep step = timeStepFor(frame.t1 - frame.t0);
    svg << "<g id=\"x-axis\" font-size=\"12\">\n";
    for (double top : {kValuesTop, kStatesTop}) {
        const double bottom = top == kValuesTop ? kValuesBottom : kStatesBottom;
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << bottom << "\" x2=\"" << kRight << "\" y2=\"" << bottom
            << "\" stroke=\"#000\"/>\n";
    }
    const long long first = ((frame.t0 + step.seconds - 1) / step.seconds) * step.seconds;
    bool dated = false;
    for (long long t = first; t <= frame.t1; t += step.seconds) {
        const double x = frame.x(t);
        svg << "<line class=\"grid\" x1=\"" << number(x) << "\" y1=\"" << kValuesTop << "\" x2=\""
            << number(x) << "\" y2=\"" << kStatesBottom << "\" stroke=\"#ddd\"/>\n";
        const bool withDate = !dated || t % 86400 == 0;
        dated = true;
        svg << "<text class=\"tick\" x=\"" << number(x) << "\" y=\"" << kStatesBottom + 18
            << "\" text-anchor=\"middle\">" << tickText(t, step, withDate) << "</text>\n";
    }
    svg << "<text id=\"x-title\" x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kStatesBottom + 42
        << "\" text-anchor=\"middle\" font-size=\"13\">time (the records' local time; ticks every "
        << step.seconds / (step.unit[0] == 's'   ? 1
                           : step.unit[0] == 'm' ? 60
                           : step.unit[0] == 'h' ? 3600
                                                 : 86400)
        << " " << step.unit << ")</text>\n</g>\n";

    svg << "<g id=\"y-axis\" font-size=\"12\">\n<line x1=\"" << kLeft << "\" y1=\"" << kValuesTop
        << "\" x2=\"" << kLeft << "\" y2=\"" << kValuesBottom << "\" stroke=\"#000\"/>\n";
    const double vstep = niceStep(frame.v1 - frame.v0);
    for (double v = std::ceil(frame.v0 / vstep) * vstep; v <= frame.v1 + vstep * 1e-9; v += vstep) {
        const double y = frame.y(v);
        char label[32];
        std::snprintf(label, sizeof(label), "%g", std::fabs(v) < vstep * 1e-9 ? 0.0 : v);
        svg << "<line class=\"grid\" x1=\"" << kLeft << "\" y1=\"" << number(y) << "\" x2=\"" << kRight
            << "\" y2=\"" << number(y) << "\" stroke=\"#eee\"/>\n";
        svg << "<text class=\"tick\" x=\"" << kLeft - 6 << "\" y=\"" << number(y + 4)
            << "\" text-anchor=\"end\">" << label << "</text>\n";
    }
    svg << "<text id=\"y-title\" transform=\"translate(22," << (kValuesTop + kValuesBottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">analog value</text>\n</g>\n";
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << kStatesTop << "\" x2=\"" << kLeft << "\" y2=\""
        << kStatesBottom << "\" stroke=\"#000\"/>\n";
}

void drawLegend(std::ostringstream& svg) {
    svg << "<g id=\"legend\" font-size=\"12\">\n";
    double x = kLeft;
    auto entry = [&](const char* colour, const std::string& name) {
        svg << "<g class=\"legend-entry\"><line x1=\"" << x << "\" y1=\"60\" x2=\"" << x + 24
            << "\" y2=\"60\" stroke=\"" << colour << "\" stroke-width=\"3\"/><text x=\"" << x + 30
            << "\" y=\"64\">" << name << "</text></g>\n";
        x += 140;
    };
    for (int k = 0; k < 3; ++k) entry(kValueColours[k], "value " + std::to_string(k + 1));
    for (int k = 0; k < 4; ++k) entry(kStateColours[k], "state " + std::to_string(k + 1));
    svg << "</g>\n";
}

}  // namespace

bool secondsOfTime(const std::string& text, long long& seconds) {
    unsigned y, mo, d, h, mi, s;
    char tail;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

std::string drawHistoryChart(const std::vector<ChartPoint>& points, const std::string& title) {
    std::vector<Row> rows;
    for (const ChartPoint& point : points) {
        long long t;
        if (secondsOfTime(point.time, t)) rows.push_back({t, &point});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.t < b.t; });

    Frame frame;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Row& row : rows)
        for (float value : row.point->values)
            if (std::isfinite(value)) {
                lo = std::min(lo, static_cast<double>(value));
                hi = std::max(hi, static_cast<double>(value));
            }
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (lo == hi) lo -= 1, hi += 1;
    const double margin = (hi - lo) * 0.05;
    frame.v0 = lo - margin;
    frame.v1 = hi + margin;
    if (!rows.empty()) {
        frame.t0 = rows.front().t;
        frame.t1 = std::max(rows.back().t, frame.t0 + 1);
    }

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
        << "<text id=\"title\" x=\"" << kLeft << "\" y=\"30\" font-size=\"16\">" << escaped(title)
        << "</text>\n";
    drawLegend(svg);
    if (rows.empty()) {
        svg << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << (kValuesTop + kValuesBottom) / 2
            << "\" text-anchor=\"middle\" font-size=\"16\">no history rows</text>\n";
    } else {
        drawAxes(svg, frame);
        const auto runs = runsOf(rows);
        drawValueLines(svg, rows, frame, runs);
        drawStateSteps(svg, rows, frame, runs);
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace devhost
