// devhost probe: the driver's seven points of a device, each read once, past
// any that fails, as a table an engineer reads on a first visit.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "bacnet/BacnetNames.h"
#include "devhost/AnswerSlot.h"
#include "devhost/app/CommissionCommands.h"
#include "devhost/app/CommissionOptions.h"
#include "devhost/app/DeviceList.h"
#include "devhost/app/Options.h"
#include "driver/morvak7Points.h"

namespace devhost {
namespace {

const char kProbeUsage[] =
    "usage: devhost probe (ADDRESS[:PORT] | --devices FILE.json) [--timeout-ms MS] [--local-port N]\n"
    "                     [--trace FILE.pcap]\n"
    "  Reads the present value, units, object-name and status-flags of the driver's seven points\n"
    "  once each; exit 0 only when all seven answered their present value in the right datatype.\n";

// One device to ask. The label heads its table and its messages; the settings are filled in for
// the whole list at once.
struct ProbeTarget {
    std::string label;
    sockaddr_in endpoint{};
    ClientSettings settings;
};

// One line of the table, where "-" marks a cell that got no value. The response time is kept
// twice, as text for its column and as a number for the median.
struct PointRow {
    std::string object, value = "-", units = "-", name = "-", flags = "-", ms = "-", reason;
    std::optional<double> responseMs;  // of the present value, when it was answered
    bacnet::Failure failure;           // of the present value; Kind::None when it came in the right datatype
};

// What probe() brings back for one device. When error is set it is reported instead of the rows,
// even if some points had been read by then.
struct DeviceProbe {
    std::vector<PointRow> rows;
    std::map<std::string, std::size_t> ignored;  // datagrams set aside, by why
    std::string error;                           // the device could not be asked at all
};

std::string millisecondsText(double ms) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << ms;
    return text.str();
}

// "; response time median 0.05 ms, max 0.22 ms" of the points that answered.
std::string responseTimes(const std::vector<PointRow>& rows) {
    // Rows without a time are left out. With 0.1, 0.2, 0.4 and 0.9 ms, half is 2 and the median
    // (0.2 + 0.4) / 2 = 0.3; after the sort the last entry is the maximum.
    std::vector<double> times;
    for (const PointRow& row : rows)
        if (row.responseMs) times.push_back(*row.responseMs);
    if (times.empty()) return "";
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    const double median = times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
    return "; response time median " + millisecondsText(median) + " ms, max " +
           millisecondsText(times.back()) + " ms";
}

// The present value as the plug-in stores it in its record.
std::string publishedText(const bacnet::DecodedAnswer& answer, std::uint32_t objectType) {
    // The four octets are read back as an integer or a float, depending on the object type;
    // memcpy() does this without alignment or aliasing trouble.
    std::uint8_t slot[4];
    fillSlot(answer, objectType, slot);
    std::ostringstream text;
    if (bacnet::isBinaryObject(objectType)) {
        std::int32_t state;
        std::memcpy(&state, slot, sizeof(state));
        // Widened to unsigned because a stream would print an eight-bit value as a character.
        text << static_cast<unsigned>(static_cast<std::uint8_t>(state));
    } else {
        float value;
        std::memcpy(&value, slot, sizeof(value));
        // Nine significant digits tell any two floats apart; 0.1 as a float prints as 0.100000001.
        text << std::setprecision(9) << value;
    }
    return text.str();
}

// Asks one device for its points in turn over a single socket. The present value comes first and
// decides whether the point's other properties are asked for. A std::exception ends up in the
// result, because this may run as the body of a thread, where an escaping exception would end the
// program.
DeviceProbe probe(const ProbeTarget& target) {
    DeviceProbe result;
    try {
        PropertyClient client(target.endpoint, target.settings);
        for (const morvak7Point& point : kMorvak7Points) {
            PointRow row;
            bacnet::ReadRequest request;
            request.objectType = point.objectType;
            request.instance = static_cast<std::uint32_t>(point.instance);
            row.object = bacnet::pointName(request);
            // The property is still at its default here; readText() changes it in this same
            // request, so this read has to come first.
            const PropertyClient::Result present = client.read(request);
            // Microseconds to milliseconds: 214 becomes 0.214, shown as "0.21".
            row.responseMs = static_cast<double>(present.elapsed.count()) / 1000.0;
            row.ms = millisecondsText(*row.responseMs);
            if (present.asThePlugInReadsIt.kind == bacnet::AnswerKind::Value) {
                row.value = publishedText(present.asThePlugInReadsIt, request.objectType);
            } else {
                row.failure = present.asThePlugInReadsIt.failure;
                row.reason = bacnet::describeFailure(row.failure);
                // A timeout or a refusal has no response time, so the table shows "-" and
                // responseTimes() passes the row over.
                if (row.failure.kind == bacnet::Failure::Kind::NoAnswer ||
                    row.failure.kind == bacnet::Failure::Kind::Refused) {
                    row.ms = "-";
                    row.responseMs.reset();
                }
            }
            // Failures of the further properties are gathered here and reach the reason column but
            // not row.failure, so the exit status and the count of good points rest on the present
            // value.
            std::string others;
            // Reads one more property into its cell. On failure the cell keeps its "-" and the
            // reason is noted under the property's name.
            auto readText = [&](std::uint32_t property, std::string& cell) {
                request.property = property;
                const PropertyClient::Result got = client.read(request);
                if (got.answer.kind == bacnet::AnswerKind::Value) {
                    const bacnet::PropertyValue& value = got.answer.value;
                    // A name in UTF-8 needs no word on its character set in a table.
                    cell = value.tag == 7 && value.characterSet == 0
                               ? value.octets
                               : bacnet::valueText(request.objectType, property, value);
                } else {
                    others += (others.empty() ? "" : "; ") + bacnet::propertyName(property) + ": " +
                              bacnet::describeFailure(got.answer.failure);
                }
            };
            // A point that said nothing, or a port where nothing listens, says nothing more.
            const bool unreachable = row.failure.kind == bacnet::Failure::Kind::NoAnswer ||
                                     row.failure.kind == bacnet::Failure::Kind::Refused;
            // Each further read could wait out a whole timeout, so a silent point costs one of
            // them instead of three or four.
            if (unreachable) {
                result.rows.push_back(std::move(row));
                continue;
            }
            // A binary object is not asked for units; its cell stays "-".
            if (!bacnet::isBinaryObject(request.objectType)) readText(bacnet::kUnits, row.units);
            readText(bacnet::kObjectName, row.name);
            readText(bacnet::kStatusFlags, row.flags);
            if (!others.empty()) row.reason += (row.reason.empty() ? "" : "; ") + others;
            result.rows.push_back(std::move(row));
        }
        result.ignored = client.ignored();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

// The header is laid out as a first row, so that column widths cover it too. The last column is
// not padded, which keeps lines free of trailing blanks.
void printTable(std::ostream& out, const std::vector<PointRow>& rows) {
    const char* const headers[] = {"point",        "object", "present-value", "units", "object-name",
                                   "status-flags", "ms",     "reason"};
    std::vector<std::vector<std::string>> cells;
    cells.push_back(std::vector<std::string>(std::begin(headers), std::end(headers)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PointRow& row = rows[i];
        // The cells must keep the order of the headers above. Points are numbered from 1.
        cells.push_back({std::to_string(i + 1), row.object, row.value, row.units, row.name, row.flags, row.ms,
                         row.reason.empty() ? "-" : row.reason});
    }
    std::vector<std::size_t> widths(std::size(headers), 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            // Two blanks part the columns: a cell of 5 in a column 6 wide is followed by 6 - 5 + 2
            // = 3.
            if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
        }
        out << text << "\n";
    }
}

}  // namespace

// Goes from options to targets to probes to report. Bad usage, a trace that cannot be opened or a
// bad device list returns before a request goes out. Tables go to out and the rest to err, so a
// redirected table holds nothing else.
int runProbeCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CommissionOptions options;
    std::vector<ProbeTarget> targets;
    try {
        options = parseCommissionOptions(argc, argv, true);
        if (options.help) {
            err << kProbeUsage;
            return kCommissionDone;
        }
        // The comparison is true when both forms are given or neither is. A device list with two
        // or more words slips past it, hence the second test.
        if (options.devicesPath.has_value() == (options.words.size() == 1) || options.words.size() > 1)
            throw UsageError("probe needs one ADDRESS[:PORT] or --devices FILE.json");
        if (!options.devicesPath) {
            ProbeTarget target;
            if (!parseEndpoint(options.words[0], target.endpoint))
                throw UsageError("\"" + options.words[0] +
                                 "\" is not an IPv4 address with an optional :PORT");
            target.label = endpointText(target.endpoint);
            targets.push_back(target);
        }
    } catch (const UsageError& error) {
        err << "devhost: " << error.what() << "\n" << kProbeUsage;
        return kCommissionUsage;
    }

    // Declared outside the try block so that the trace lives until the probe threads have been
    // joined.
    std::unique_ptr<PcapTrace> trace;
    try {
        trace = openTrace(options);
        if (options.devicesPath) {
            for (const DeviceEntry& entry : loadDeviceList(*options.devicesPath)) {
                ProbeTarget target;
                // Address and port are joined into text so that both kinds of target go through
                // the same parser.
                const std::string where = entry.address + ":" + std::to_string(entry.port);
                if (!parseEndpoint(where, target.endpoint))
                    throw std::runtime_error("data id " + std::to_string(entry.dataId) + ": \"" +
                                             entry.address + "\" is not an IPv4 address");
                target.label = "data id " + std::to_string(entry.dataId) + " at " + where;
                targets.push_back(target);
            }
        }
    } catch (const std::exception& error) {
        err << "devhost: " << error.what() << "\n";
        return kCommissionError;
    }
    // Done once for both ways of naming targets.
    for (ProbeTarget& target : targets) target.settings = options.client;

    // Side by side, one thread and one socket per device; one after another
    // when they all send from the one local port asked for.
    std::vector<DeviceProbe> probes(targets.size());
    if (options.client.localPort != 0) {
        for (std::size_t i = 0; i < targets.size(); ++i) probes[i] = probe(targets[i]);
    } else {
        std::vector<std::thread> threads;
        // The results are sized beforehand and each thread writes its own element, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        for (std::size_t i = 0; i < targets.size(); ++i)
            threads.emplace_back([&, i] { probes[i] = probe(targets[i]); });
        for (std::thread& thread : threads) thread.join();
    }

    int status = kCommissionDone;
    // Reported after the joins and in the order of the targets, whichever device finished first.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const DeviceProbe& result = probes[i];
        if (targets.size() > 1) out << (i ? "\n" : "") << targets[i].label << "\n";
        if (!result.error.empty()) {
            err << "devhost: " << targets[i].label << ": " << result.error << "\n";
            // The first failure in target order sets the exit status; later ones are printed but
            // do not replace it.
            if (status == kCommissionDone) status = kCommissionError;
            continue;
        }
        printTable(out, result.rows);
        std::size_t good = 0;
        for (const PointRow& row : result.rows) {
            // A value in the wrong datatype has a failure too, so it does not count as good
            // although its response time does.
            if (row.failure.kind == bacnet::Failure::Kind::None) {
                ++good;
            } else if (status == kCommissionDone) {
                status = exitFor(row.failure);
            }
        }
        err << "devhost: " << targets[i].label << ": " << good << " of " << result.rows.size()
            << " points answered in the right datatype" << responseTimes(result.rows) << "\n";
        for (const auto& [why, count] : result.ignored)
            err << "devhost: " << targets[i].label << ": " << count << " datagram" << (count == 1 ? "" : "s")
                << " ignored: " << why << "\n";
    }
    return status;
}

}  // namespace devhost
