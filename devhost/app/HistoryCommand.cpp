/*
 * Prints the rows of a history file as JSON lines or CSV, or draws one device's rows as an SVG
 * chart. parseHistoryOptions turns the command line into a store query and an output form, and
 * runHistoryCommand opens the store read-only and takes one of the two ways. Printed rows go to
 * `out`, while the chart goes to its own file and its messages to `err`. Faults in the command
 * line are found before the store is opened, except a missing --data-id, which needs the ids in
 * the file.
 */
#include "devhost/app/HistoryCommand.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "bacnet/BacnetNames.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/LocalTime.h"
#include "devhost/app/Options.h"
#include "devhost/app/RecordView.h"
#include "devhost/app/SvgChart.h"
#include "driver/morvak7Points.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

// What the command line asked for. The bounds and the data id sit in the query and go to the store
// unchanged; only drawChart fills in a missing data id, on its own copy.
struct HistoryOptions {
    std::string path;
    HistoryStore::Query query;
    bool csv = false;
    std::optional<std::string> svgPath;
    std::optional<std::string> signalMapPath;
    bool help = false;
};

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss" (a 'T' for the blank too) in the local
// time of this machine, or with "Z" or "+hh:mm" at the end for an exact
// moment. A date alone is its first second for --since and its last for
// --until; a local time that a fall-back repeats is its earlier reading for
// --since and its later one for --until, so that the whole hour is in.
std::optional<long long> boundOf(std::string text, bool until) {
    // Set only when the text names its own offset. It decides at the end whether this machine's
    // time zone is used at all.
    std::optional<int> offset;
    // 20 characters are the 19 of "YYYY-MM-DD hh:mm:ss" and the Z. A date alone followed by Z has
    // 11, so the Z stays in the text handed to parseCivilTime.
    if (text.size() == 20 && text.back() == 'Z') {
        offset = 0;
        text.pop_back();
    } else if (text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':') {
        const std::string zone = text.substr(19);
        const auto hours = parseBoundedInteger(zone.substr(1, 2), 0, 23);
        const auto minutes = parseBoundedInteger(zone.substr(4, 2), 0, 59);
        if (!hours || !minutes) return std::nullopt;
        // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800. The sign applies to
        // the minutes as well as to the hours.
        offset = static_cast<int>((*hours * 3600 + *minutes * 60) * (zone[0] == '-' ? -1 : 1));
        text.resize(19);
    }
    // Runs after the zone has been cut off, so the length test holds for texts with and without
    // one.
    if (text.size() == 19 && text[10] == 'T') text[10] = ' ';
    if (text.size() == 10 && !offset) text += until ? " 23:59:59" : " 00:00:00";
    const std::optional<CivilTime> time = parseCivilTime(text);
    if (!time) return std::nullopt;
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00:00+02:00 is 43200 -
    // 7200 = 36000 seconds into the day, 10:00:00 UTC.
    if (offset) return utcSecondsOf(*time) - *offset;
    return utcOfLocal(*time, until ? Ambiguous::Latest : Ambiguous::Earliest);
}

// Reads the words in one pass and checks how they combine only afterwards, so the order of the
// options does not matter. An option given twice keeps its last value.
HistoryOptions parseHistoryOptions(int argc, const char* const* argv) {
    HistoryOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--data-id") {
            const std::string text = value();
            const auto id = parseBoundedInteger(text, 0, 4294967295ULL);
            if (!id)
                throw UsageError("--data-id needs a whole number from 0 to 4294967295, not \"" + text + "\"");
            options.query.dataId = static_cast<std::uint32_t>(*id);
        } else if (option == "--since" || option == "--until") {
            const std::string text = value();
            const auto bound = boundOf(text, option == "--until");
            if (!bound)
                throw UsageError(
                    option +
                    " needs a real date and time, \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\", not \"" + text +
                    "\"");
            (option == "--since" ? options.query.sinceUtc : options.query.untilUtc) = *bound;
        } else if (option == "--csv") {
            options.csv = true;
        } else if (option == "--svg") {
            options.svgPath = value();
        } else if (option == "--signal-map") {
            options.signalMapPath = value();
        } else if (option.rfind("--", 0) != 0 && options.path.empty()) {
            // The first word without leading dashes is the history file. A second one finds the
            // path already set and is refused as an unknown argument.
            options.path = option;
        } else {
            throw UsageError("unknown argument \"" + option + "\" (see devhost history --help)");
        }
    }
    // Returns ahead of the checks below, so that --help works without a file. An unknown argument
    // has still thrown in the loop.
    if (options.help) return options;
    if (options.path.empty()) throw UsageError("history needs the history file (see devhost history --help)");
    if (options.csv && options.svgPath) throw UsageError("--csv and --svg exclude each other");
    if (options.signalMapPath && !options.svgPath) throw UsageError("--signal-map goes with --svg");
    // Equal bounds are allowed and ask for a single second, since both ends are included.
    if (options.query.sinceUtc && options.query.untilUtc && *options.query.untilUtc < *options.query.sinceUtc)
        throw UsageError("--until is before --since");
    return options;
}

std::string localWithOffset(const HistoryStore::HistoryRow& row) {
    return row.time + (row.utcOffset ? " " + offsetText(*row.utcOffset) : std::string());
}

// The heading of the chart: the number of rows and the time they span. The count takes in rows
// without a UTC time and rows that drawChart leaves out, so it can be higher than the number of
// points drawn.
std::string title(const std::vector<HistoryStore::HistoryRow>& rows, std::uint32_t dataId) {
    std::string text = "data id " + std::to_string(dataId) + ": " + std::to_string(rows.size()) + " record" +
                       (rows.size() == 1 ? "" : "s");
    // Compared by UTC, because local times can repeat or run backwards when the clocks change.
    // Both pointers are set by the first row that has a UTC time, so testing one of them below is
    // enough. Of rows at the same moment, the earliest in the list becomes first and the latest
    // becomes last.
    const HistoryStore::HistoryRow *first = nullptr, *last = nullptr;
    for (const auto& row : rows) {
        if (!row.utc) continue;
        if (first == nullptr || *row.utc < *first->utc) first = &row;
        if (last == nullptr || *row.utc >= *last->utc) last = &row;
    }
    if (first != nullptr) text += ", " + localWithOffset(*first) + " to " + localWithOffset(*last);
    return text;
}

// Each point by its object; a signal map's [AI] or [ALARM] entry whose key is
// the point's instance number ("19224 = 101900101,Supply air temperature")
// or its name ("analog-input 19224 = ...") adds the signal's name (or id).
ChartNames chartNames(const std::optional<std::string>& signalMapPath) {
    // Stays empty without a signal map. The section lookups below then find nothing and the points
    // keep their plain names.
    boost::property_tree::ptree map;
    if (signalMapPath) {
        try {
            boost::property_tree::ini_parser::read_ini(*signalMapPath, map);
        } catch (const boost::property_tree::ini_parser_error& error) {
            // The line is named only when the parser gives one; it is 0 when the file could not be
            // opened at all.
            throw HistoryError("cannot read signal map " + *signalMapPath + ": " + error.message() +
                               (error.line() ? " (line " + std::to_string(error.line()) + ")" : ""));
        }
    }
    ChartNames names;
    // The point's element is its index in the names' values or states, depending on its object
    // type, so it has to lie within that array.
    for (const morvak7Point& point : kMorvak7Points) {
        const bool analog = point.objectType == OBJECT_ANALOG_INPUT;
        std::string name = bacnet::objectTypeName(point.objectType) + " " + std::to_string(point.instance);
        if (const auto section = map.get_child_optional(analog ? "AI" : "ALARM")) {
            for (const auto& entry : *section) {
                if (entry.first != std::to_string(point.instance) && entry.first != name) continue;
                const std::string value = entry.second.data();
                const std::size_t comma = value.find(',');
                // "101900101,Supply air temperature" gives "Supply air temperature", and a value
                // without a comma is used whole. If nothing follows the comma, the name stays as
                // it is.
                const std::string signal = comma == std::string::npos ? value : value.substr(comma + 1);
                if (!signal.empty()) name += ": " + signal;
                // The first matching entry wins, and the search has to end here because the test
                // above compares with `name`, which may just have been extended.
                break;
            }
        }
        (analog ? names.values[point.element] : names.states[point.element]) = name;
    }
    return names;
}

// Draws a single device. Without --data-id it takes the only one in the file, and with several it
// lists them and stops before the output file is touched.
int drawChart(HistoryStore& store, const HistoryOptions& options, std::ostream& err) {
    HistoryStore::Query query = options.query;
    if (!query.dataId) {
        const std::vector<std::uint32_t> ids = store.dataIds();
        if (ids.size() > 1) {
            std::string list;
            for (std::uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
            err << "devhost: " << options.path << " holds data ids " << list
                << ": choose one with --data-id\n";
            return kExitUsage;
        }
        // A file without any ids gets 0, so that query.dataId is set wherever it is read below.
        query.dataId = ids.empty() ? 0 : ids.front();
    }
    // The signal map and the rows are read before the output file is opened, so a failure in
    // either leaves an existing chart as it was.
    const ChartNames names = chartNames(options.signalMapPath);
    const auto rows = store.history(query);
    std::vector<ChartPoint> points;
    for (const auto& row : rows) {
        const RecordView view = viewRecord(row.record);
        // A record that viewRecord does not know has no values to draw, and a row without UTC has
        // no place on the time axis.
        if (!view.known || !row.utc) continue;
        ChartPoint point;
        point.utc = *row.utc;
        point.utcOffset = row.utcOffset.value_or(0);
        point.restore = row.round.restore;
        // Copies as many bytes as the chart point holds, so the arrays of view and point must keep
        // the same element type and length.
        std::memcpy(point.states, view.states, sizeof(point.states));
        std::memcpy(point.values, view.values, sizeof(point.values));
        points.push_back(point);
    }
    std::ofstream file(*options.svgPath, std::ios::binary | std::ios::trunc);
    file << drawHistoryChart(points, title(rows, *query.dataId), names);
    // Closing writes out what is still buffered, so the test below catches a late failure such as
    // a full disk, as well as a file that never opened.
    file.close();
    if (!file) {
        err << "devhost: cannot write " << *options.svgPath << ": " << std::strerror(errno) << "\n";
        return kExitError;
    }
    err << "devhost: drew " << points.size() << " records of data id " << *query.dataId << " into "
        << *options.svgPath << "\n";
    // The chart file has been written by now even with no points in it; only the message and the
    // status tell the caller that it is empty.
    if (points.empty()) {
        err << "devhost: no history rows of data id " << *query.dataId << " match in " << options.path
            << "\n";
        return kExitNoRows;
    }
    return kExitRoundsDone;
}

// The row as the records' JSON line, with the UTC time and the offset of its local time.
std::string rowJson(const HistoryStore::HistoryRow& row) {
    std::string line = roundJson(row.round);
    // Takes off the closing brace so that two more members can follow, and the last line puts it
    // back. This relies on roundJson ending in the brace, with no line break after it, and on the
    // object having members already.
    line.pop_back();
    line += ",\"timeUtc\":";
    line += row.utc ? "\"" + isoUtc(*row.utc) + "\"" : "null";
    line += ",\"utcOffset\":";
    line += row.utcOffset ? "\"" + offsetText(*row.utcOffset) + "\"" : "null";
    return line + "}";
}

// An unknown UTC time or offset leaves its field empty but keeps the comma, so each row has the
// columns of the header that runHistoryCommand prints.
std::string rowCsv(const HistoryStore::HistoryRow& row) {
    return roundCsv(row.round) + "," + (row.utc ? isoUtc(*row.utc) : "") + "," +
           (row.utcOffset ? offsetText(*row.utcOffset) : "");
}

}  // namespace

// The column list, the option rules and the exit statuses are spelled out here by hand, so a
// change to any of them has to be made in this text too.
const char* historyUsageText() {
    return "usage: devhost history FILE.db [--data-id N] [--since TIME] [--until TIME]\n"
           "                       [--csv | --svg OUT.svg [--signal-map FILE.ini]]\n"
           "Prints the history rows of FILE.db oldest first, one JSON object per line (the records'\n"
           "members, then timeUtc and utcOffset), or CSV, or draws one device as an SVG chart.\n"
           "The file is only read.\n"
           "  --data-id     only this device's rows (for --svg: needed when the file holds several)\n"
           "  --since       rows at or after TIME\n"
           "  --until       rows at or before TIME\n"
           "  --csv         CSV with a header: data_id,time,state_1..state_4,value_1..value_3,\n"
           "                restore,batch_size,batch_result,time_utc,utc_offset\n"
           "  --svg         the chart of one device into OUT.svg\n"
           "  --signal-map  name the chart's series by signal: an INI file whose [AI] and [ALARM]\n"
           "                keys are the points' instance numbers, values \"signal id,signal name\"\n"
           "TIME is \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\" in this machine's local time (TZ),\n"
           "or with \"Z\" or \"+hh:mm\" at the end; a date alone is the whole day.\n"
           "Exit status: 0 rows printed or drawn; 1 a file that cannot be read or written;\n"
           "2 a bad command line; 3 no row matches.\n";
}

int runHistoryCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    HistoryOptions options;
    try {
        options = parseHistoryOptions(argc, argv);
    } catch (const UsageError& error) {
        err << "devhost: " << error.what() << "\n";
        return kExitUsage;
    }
    if (options.help) {
        out << historyUsageText() << std::flush;
        return kExitRoundsDone;
    }
    try {
        HistoryStore store(options.path, HistoryStore::Open::ReadOnly);
        // The chart has its own messages and statuses, so nothing is written to `out` on this way.
        if (options.svgPath) return drawChart(store, options, err);
        const auto rows = store.history(options.query);
        // The header comes even when no row matches, so the CSV output is well formed in either
        // case. Its two added columns follow the order in rowCsv.
        if (options.csv) out << roundCsvHeader() << ",time_utc,utc_offset\n";
        for (const auto& row : rows) out << (options.csv ? rowCsv(row) : rowJson(row)) << "\n";
        // Flushed before the message below, so that the rows or the header come first when both
        // streams go to one terminal.
        out.flush();
        if (rows.empty()) {
            err << "devhost: no history rows"
                << (options.query.dataId ? " of data id " + std::to_string(*options.query.dataId)
                                         : std::string())
                << " match in " << options.path << "\n";
            return kExitNoRows;
        }
        return kExitRoundsDone;
    } catch (const std::exception& error) {
        err << "devhost: " << error.what() << "\n";
        return kExitError;
    }
}

}  // namespace devhost
