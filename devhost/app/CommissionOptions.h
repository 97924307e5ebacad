#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "bacnet/Exchange.h"
#include "devhost/app/PcapTrace.h"
#include "devhost/app/PropertyClient.h"

namespace devhost {

// The exit statuses of the commissioning commands: which kind of failure the
// first failed read was.
enum CommissionExit : int {
    kCommissionDone = 0,
    kCommissionError = 1,        // the trace file, the devices file, the local port, a socket
    kCommissionUsage = 2,        // the command line
    kCommissionNoAnswer = 5,     // silence until the timeout
    kCommissionRefused = 6,      // nothing listens on that port
    kCommissionErrorPdu = 7,     // the device answered with an Error
    kCommissionRejected = 8,     // a Reject or an Abort
    kCommissionUndecodable = 9,  // an answer that could not be used: undecodable, segmented, a wrong datatype
};

CommissionExit exitFor(const bacnet::Failure& failure);

// The options every commissioning command takes, and the words left over.
struct CommissionOptions {
    std::vector<std::string> words;
    bool json = false;
    bool help = false;
    std::optional<std::string> devicesPath;
    std::optional<std::string> tracePath;
    ClientSettings client;
};

// Throws UsageError.
CommissionOptions parseCommissionOptions(int argc, const char* const* argv, bool takesDevices);

// One JSON object of --json output on one line, names and texts in UTF-8 as
// the device sent them.
std::string jsonLine(const Json::Value& value);

// Opens the trace when one was asked for; throws std::runtime_error.
std::unique_ptr<PcapTrace> openTrace(CommissionOptions& options);

}  // namespace devhost
