#include "devhost/app/HistoryCommand.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devhost/app/HistoryStore.h"
#include "devhost/app/Options.h"
#include "devhost/app/RecordView.h"
#include "devhost/app/SvgChart.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

struct HistoryOptions {
    std::string path;
    std::optional<std::uint32_t> dataId;
    std::string since;
    bool csv = false;
    std::optional<std::string> svgPath;
};

// "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss" (a 'T' for the blank too).
std::optional<std::string> sinceText(std::string text) {
    if (text.size() == 19 && text[10] == 'T') text[10] = ' ';
    long long seconds;
    if (text.size() == 10 && secondsOfTime(text + " 00:00:00", seconds)) return text;
    if (secondsOfTime(text, seconds)) return text;
    return std::nullopt;
}

HistoryOptions parseHistoryOptions(int argc, const char* const* argv) {
    HistoryOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--data-id") {
            const std::string text = value();
            const auto id = parseBoundedInteger(text, 0, 4294967295ULL);
            if (!id)
                throw UsageError("--data-id needs a whole number from 0 to 4294967295, not \"" + text + "\"");
            options.dataId = static_cast<std::uint32_t>(*id);
        } else if (option == "--since") {
            const std::string text = value();
            const auto since = sinceText(text);
            if (!since)
                throw UsageError("--since needs \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\", not \"" + text +
                                 "\"");
            options.since = *since;
        } else if (option == "--csv") {
            options.csv = true;
        } else if (option == "--svg") {
            options.svgPath = value();
        } else if (option.rfind("--", 0) != 0 && options.path.empty()) {
            options.path = option;
        } else {
            throw UsageError("unknown argument \"" + option + "\" (see --help)");
        }
    }
    if (options.path.empty()) throw UsageError("history needs the history file (see --help)");
    if (options.csv && options.svgPath) throw UsageError("--csv and --svg exclude each other");
    return options;
}

std::string title(const std::vector<HistoryStore::HistoryRow>& rows, std::uint32_t dataId) {
    std::string text = "data id " + std::to_string(dataId) + ": " + std::to_string(rows.size()) + " record" +
                       (rows.size() == 1 ? "" : "s");
    if (!rows.empty()) text += ", " + rows.front().time + " to " + rows.back().time;
    return text;
}

int drawChart(HistoryStore& store, const HistoryOptions& options, std::ostream& err) {
    std::uint32_t dataId;
    if (options.dataId) {
        dataId = *options.dataId;
    } else {
        const std::vector<std::uint32_t> ids = store.dataIds();
        if (ids.size() > 1) {
            std::string list;
            for (std::uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
            err << "devhost: " << options.path << " holds data ids " << list
                << ": choose one with --data-id\n";
            return kExitUsage;
        }
        dataId = ids.empty() ? 0 : ids.front();
    }
    const auto rows = store.history(dataId, options.since);
    std::vector<ChartPoint> points;
    for (const auto& row : rows) {
        const RecordView view = viewRecord(row.record);
        if (!view.known) continue;
        ChartPoint point;
        point.time = view.time;
        std::memcpy(point.states, view.states, sizeof(point.states));
        std::memcpy(point.values, view.values, sizeof(point.values));
        points.push_back(point);
    }
    std::ofstream file(*options.svgPath, std::ios::binary | std::ios::trunc);
    file << drawHistoryChart(points, title(rows, dataId));
    file.close();
    if (!file) {
        err << "devhost: cannot write " << *options.svgPath << ": " << std::strerror(errno) << "\n";
        return kExitError;
    }
    err << "devhost: drew " << points.size() << " records of data id " << dataId << " into "
        << *options.svgPath << "\n";
    return kExitRoundsDone;
}

}  // namespace

int runHistoryCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    HistoryOptions options;
    try {
        options = parseHistoryOptions(argc, argv);
    } catch (const UsageError& error) {
        err << "devhost: " << error.what() << "\n";
        return kExitUsage;
    }
    try {
        HistoryStore store(options.path, HistoryStore::Open::Existing);
        if (options.svgPath) return drawChart(store, options, err);
        if (options.csv) out << roundCsvHeader() << "\n";
        for (const auto& row : store.history(options.dataId, options.since))
            out << (options.csv ? roundCsv(row.round) : roundJson(row.round)) << "\n";
        out.flush();
        return kExitRoundsDone;
    } catch (const std::exception& error) {
        err << "devhost: " << error.what() << "\n";
        return kExitError;
    }
}

}  // namespace devhost
