/*
 * Turns the command line into an Options value or a UsageError that says what is wrong. Each
 * argument is first read on its own, with its number checked for form and range, and the
 * combinations are judged only when all have been read. A devices file and a single device take
 * separate paths there, since what one requires the other refuses. The default running time is
 * filled in last on both paths, so the caller gets at least one condition that ends the run.
 */
#include "devhost/app/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "devhost/app/JsonFile.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

// The form is checked before the range, so "-5" or "12x" is reported as no whole number and only
// real numbers as too large. There is no lower limit here: callers that cannot take 0 test for it
// themselves.
unsigned long parseUnsigned(const std::string& option, const std::string& text, unsigned long max) {
    if (!isDecimalDigits(text)) throw UsageError(option + " needs a whole number, not \"" + text + "\"");
    const std::optional<unsigned long long> value = parseBoundedInteger(text, 0, max);
    if (!value)
        throw UsageError(option + " " + text + " is out of range (at most " + std::to_string(max) + ")");
    return static_cast<unsigned long>(*value);
}

// Decimal only: digits with an optional fraction and exponent ("90", "2.5",
// "1e3"); not the hexadecimal, "inf" or "nan" that strtod also reads.
bool isDecimalNumber(const std::string& text) {
    // digits counts both sides of the point together, so "5." and ".5" pass while "." alone does
    // not.
    std::size_t at = 0, digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) ++digits;
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        // Marks where the exponent's digits must begin; if nothing follows, as in "1e" or "1e+",
        // the text is refused.
        const std::size_t exponent = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == exponent) return false;
    }
    // Anything left over, such as the "s" of "90s", makes the text no number.
    return at == text.size();
}

// The range message in parseSeconds() spells this limit out as 1000000000, so change the two
// together.
constexpr double kMaxSeconds = 1e9;

double parseSeconds(const std::string& option, const std::string& text) {
    if (!isDecimalNumber(text))
        throw UsageError(option + " needs a positive number of seconds, not \"" + text + "\"");
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // A text of the right form can still be too big for a double: "1e999" becomes infinity and is
    // caught here.
    if (!std::isfinite(value) || value > kMaxSeconds)
        throw UsageError(option + " " + text + " is out of range (at most 1000000000)");
    // The form check has no place for a minus sign, so what arrives here is "0" or a number too
    // small for a double, such as "1e-999".
    if (value <= 0) throw UsageError(option + " needs a positive number of seconds, not \"" + text + "\"");
    return value;
}

}  // namespace

// The defaults in this text are written by hand: the plug-in path, data id, port and history
// timeout repeat the initialisers in Options, and the 60 seconds repeat parseOptions(). Change
// them together.
const char* usageText() {
    return "usage: devhost [--plugin FILE.so] --data-id N (--address IP | --simulate) [--port P]\n"
           "               [--settings FILE.json] [--workdir DIR] [--rounds N] [--seconds S]\n"
           "               [--timeout-ms MS] [--history FILE] [--restore] [--sim-config FILE.json]\n"
           "               [--records FILE|-] [--summary-json FILE] [--trace FILE.pcap]\n"
           "       devhost [--plugin FILE.so] --devices FILE.json [--rounds N] [--seconds S] [--timeout-ms "
           "MS]\n"
           "               [--history FILE] [--restore] [--records FILE|-] [--summary-json FILE]\n"
           "               [--trace FILE.pcap]\n"
           "       devhost history FILE.db [--data-id N] [--since TIME] [--until TIME] [--csv | --svg "
           "OUT.svg]\n"
           "       devhost discover|probe|read ... (devhost COMMAND --help says more)\n"
           "  --plugin      the driver plug-in to load (default build/morvak7.so)\n"
           "  --data-id     the device's data id (default 1)\n"
           "  --address     the field device's IPv4 address; \"\" leaves the device without one\n"
           "  --port        its BACnet/IP UDP port (default 47808)\n"
           "  --settings    the device's JSON settings (default: an empty object)\n"
           "  --workdir     where the device is handed its settings; the driver looks for ./ini/ there\n"
           "  --rounds      stop when every device has N polled rounds\n"
           "  --seconds     stop after S seconds (default 60 when --rounds is not given)\n"
           "  --timeout-ms  how long to wait for each answer (default 3000)\n"
           "  --history     SQLite file for the device history and the host's cache\n"
           "  --history-timeout-ms  how long a history write may wait for a locked or failing\n"
           "                file before it is given up (default 30000); the rounds never wait\n"
           "  --restore     hand the cached record back to the device before its settings\n"
           "  --simulate    poll a simulated device on a free loopback port\n"
           "  --sim-config  point values for the simulated device (JSON)\n"
           "  --devices     many devices in one process: a JSON list of objects with dataId, address,\n"
           "                port, settings, workdir and timeoutMs (paths relative to the file)\n"
           "  --records     one JSON object per line, to FILE or (-) standard error: each round, each\n"
           "                failed pass (dataId, failedPass, point, reason), each remark on an answer\n"
           "  --summary-json  each device's summary as one JSON document, written at the end\n"
           "  --trace       FILE.pcap: every BACnet/IP datagram sent and received, for tshark or Wireshark\n"
           "  --local-port  send from this UDP port (47808 where a site filters on it; one device only)\n"
           "The plug-in's own lines go to standard output; the host's view goes to standard error.\n"
           "Two outputs on one file are refused. SIGINT, SIGTERM and SIGHUP stop the run (a later\n"
           "one ends devhost at once, killed by it: the records and history written so far stay).\n"
           "A reader of standard output that goes away only ends that output.\n"
           "Exit status: 0 every device completed the rounds asked for (without --rounds: at least\n"
           "one round each, whether the time or a signal ended the run); 1 an error that stopped\n"
           "the run (a file, an output that could not be written, the plug-in); 2 a bad command\n"
           "line; 3 the time ran out before the rounds; 4 a signal stopped the run before them.\n"
           "devhost history prints the history rows as the records' JSON lines (or CSV), oldest\n"
           "first, or draws them as an SVG chart (see devhost history --help).\n";
}

// Reads the arguments from left to right, skipping the program name. An option given twice keeps
// its last value. The command words history, discover, probe and read are not known here and would
// be refused as unknown arguments.
Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands: an empty text is a value, which --address needs, and
        // "--history --restore" makes "--restore" the file name.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        // Only noted here, and the loop goes on, so a bad argument elsewhere on the line is still
        // reported instead of the help.
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--plugin") {
            options.pluginPath = value();
        } else if (option == "--data-id") {
            options.dataId = static_cast<unsigned int>(
                parseUnsigned(option, value(), std::numeric_limits<unsigned int>::max()));
        } else if (option == "--address") {
            options.address = value();
        } else if (option == "--port") {
            const unsigned long port = parseUnsigned(option, value(), 65535);
            // parseUnsigned() checks only the upper end, so port 0 is refused here.
            if (port == 0) throw UsageError("--port needs a port from 1 to 65535");
            options.port = static_cast<unsigned short>(port);
        } else if (option == "--settings") {
            options.settingsPath = value();
        } else if (option == "--workdir") {
            options.workdir = value();
        } else if (option == "--rounds") {
            options.rounds = parseUnsigned(option, value(), 1000000000UL);
            if (*options.rounds == 0) throw UsageError("--rounds needs at least 1");
        } else if (option == "--seconds") {
            options.seconds = parseSeconds(option, value());
        } else if (option == "--timeout-ms") {
            // At most 600000 ms, which is ten minutes. Without the option timeoutMs stays empty,
            // so "not given" can be told from a number.
            options.timeoutMs = parseUnsigned(option, value(), 600000);
            if (*options.timeoutMs == 0) throw UsageError("--timeout-ms needs at least 1");
        } else if (option == "--history") {
            options.historyPath = value();
        } else if (option == "--history-timeout-ms") {
            // The limit is one hour in milliseconds.
            options.historyTimeoutMs = parseUnsigned(option, value(), 3600000);
            if (options.historyTimeoutMs == 0) throw UsageError("--history-timeout-ms needs at least 1");
        } else if (option == "--restore") {
            options.restore = true;
        } else if (option == "--simulate") {
            options.simulate = true;
        } else if (option == "--sim-config") {
            options.simulatorConfigPath = value();
        } else if (option == "--devices") {
            options.devicesPath = value();
        } else if (option == "--records") {
            options.recordsPath = value();
        } else if (option == "--summary-json") {
            options.summaryJsonPath = value();
        } else if (option == "--trace") {
            options.tracePath = value();
        } else if (option == "--local-port") {
            // Unlike --port, 0 is accepted here and is the same as leaving the option out.
            options.localPort = static_cast<unsigned short>(parseUnsigned(option, value(), 65535));
        } else {
            throw UsageError("unknown argument \"" + option + "\" (see --help)");
        }
    }
    // Returns before the combination checks, so that --help works without a device being given.
    if (options.help) return options;
    if (options.devicesPath) {
        // The arguments are searched again because Options cannot tell: dataId and port hold
        // defaults, so "--port 47808" leaves the same value as no --port at all.
        for (const char* single :
             {"--address", "--simulate", "--data-id", "--port", "--settings", "--workdir", "--sim-config"})
            for (int i = 1; i < argc; ++i)
                if (std::string(argv[i]) == single)
                    throw UsageError(std::string(single) + " is given per device in the --devices file");
        if (options.localPort != 0)
            throw UsageError(
                "--local-port goes with one device: the devices of a file cannot share one port");
        // The 60 seconds apply only if neither limit was given. With --rounds alone seconds stays
        // empty, so no time limit is set.
        if (!options.rounds && !options.seconds) options.seconds = 60;
        if (options.restore && !options.historyPath)
            throw UsageError("--restore needs --history, where the cache is kept");
        // Leaves before the single-device checks below, which would demand an --address or
        // --simulate.
        return options;
    }
    // These two tests ask whether --address was given, not whether it has text, so an empty
    // address counts as one. Together they leave exactly one of the two options set.
    if (options.simulate && options.address) throw UsageError("--simulate and --address exclude each other");
    if (!options.simulate && !options.address) throw UsageError("give the device's --address, or --simulate");
    // Refused here rather than at the first send, which would only fail every pass.
    if (options.address && !options.address->empty() && !isIpv4Address(*options.address))
        throw UsageError("--address needs an IPv4 address such as 192.0.2.10 (or \"\" for none), not \"" +
                         *options.address + "\"");
    if (options.simulatorConfigPath && !options.simulate)
        throw UsageError("--sim-config goes with --simulate");
    // Repeated from the devices branch, which has already returned by this point; a change to the
    // rule belongs in both places.
    if (options.restore && !options.historyPath)
        throw UsageError("--restore needs --history, where the cache is kept");
    if (!options.rounds && !options.seconds) options.seconds = 60;
    return options;
}

}  // namespace devhost
