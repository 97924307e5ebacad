/*
 * Parses the options the commissioning commands share and holds their helpers for exit statuses,
 * the packet trace and JSON lines. Words that are not options are gathered in order, for the
 * command itself to interpret. A bad command line surfaces as UsageError while parsing. Parsing
 * only notes the trace path: openTrace opens the file later and hooks it into the client settings,
 * so it has to run before those settings are used.
 */
#include "devhost/app/CommissionOptions.h"

#include <json/writer.h>

#include "devhost/app/Options.h"
#include "sim/BoundedInteger.h"

namespace devhost {

CommissionExit exitFor(const bacnet::Failure& failure) {
    using Kind = bacnet::Failure::Kind;
    switch (failure.kind) {
        case Kind::None:
            return kCommissionDone;
        case Kind::NoAnswer:
            return kCommissionNoAnswer;
        case Kind::Refused:
            return kCommissionRefused;
        case Kind::Error:
            return kCommissionErrorPdu;
        case Kind::Reject:
        case Kind::Abort:
            return kCommissionRejected;
        case Kind::Segmented:
        case Kind::WrongDatatype:
        case Kind::NotWholeNumber:
        case Kind::Undecodable:
        case Kind::Unexpected:
            return kCommissionUndecodable;
        default:
            return kCommissionError;
    }
}

CommissionOptions parseCommissionOptions(int argc, const char* const* argv, bool takesDevices) {
    CommissionOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Moves i on to the value, so the loop does not see that word again. The next word is
        // taken whatever it looks like: "--trace --json" names a trace file "--json".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            return argv[++i];
        };
        if (word == "--help" || word == "-h") {
            options.help = true;
        } else if (word == "--json") {
            options.json = true;
        } else if (word == "--trace") {
            options.tracePath = value();
        } else if (word == "--devices" && takesDevices) {
            options.devicesPath = value();
        } else if (word == "--timeout-ms") {
            const std::string text = value();
            const auto ms = parseBoundedInteger(text, 1, 600000);
            if (!ms) throw UsageError("--timeout-ms takes 1 to 600000, not \"" + text + "\"");
            options.client.timeout = std::chrono::milliseconds(*ms);
        } else if (word == "--local-port") {
            const std::string text = value();
            const auto port = parseBoundedInteger(text, 1, 65535);
            if (!port) throw UsageError("--local-port takes 1 to 65535, not \"" + text + "\"");
            options.client.localPort = static_cast<unsigned short>(*port);
        } else if (word.size() > 1 && word[0] == '-' &&
                   word.find_first_not_of("-0123456789") != std::string::npos) {
            // Only a dash word holding something besides dashes and digits is refused here, so
            // "-5" stays among the words. "--devices" ends here too when takesDevices is false.
            throw UsageError("unknown option " + word);
        } else {
            options.words.push_back(word);
        }
    }
    return options;
}

std::unique_ptr<PcapTrace> openTrace(CommissionOptions& options) {
    if (!options.tracePath) return nullptr;
    auto trace = std::make_unique<PcapTrace>(*options.tracePath);
    // The settings borrow a plain pointer. The caller has to keep the returned trace alive as long
    // as options.client or a copy of it is in use.
    options.client.trace = trace.get();
    return trace;
}

std::string jsonLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer leave out line breaks, which keeps one object to one
    // line.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace devhost
