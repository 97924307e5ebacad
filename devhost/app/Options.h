#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace devhost {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line of the development host.
struct Options {
    std::string pluginPath = "build/morvak7.so";
    unsigned int dataId = 1;
    std::optional<std::string> address;  // "" is a valid address text
    unsigned short port = 47808;
    std::optional<std::string> settingsPath;
    std::optional<std::string> workdir;
    std::optional<unsigned long> rounds;
    std::optional<double> seconds;
    std::optional<unsigned long> timeoutMs;
    std::optional<std::string> historyPath;
    unsigned long historyTimeoutMs = 30000;  // how long a history write may wait for the file
    bool restore = false;
    bool simulate = false;
    std::optional<std::string> simulatorConfigPath;
    std::optional<std::string> devicesPath;
    std::optional<std::string> recordsPath;  // "-": standard error
    std::optional<std::string> summaryJsonPath;
    std::optional<std::string> tracePath;  // a pcap of every datagram
    unsigned short localPort = 0;          // 0: an ephemeral port
    bool help = false;
};

// Throws UsageError with a one-line reason for anything it cannot take.
Options parseOptions(int argc, const char* const* argv);

const char* usageText();

// The exit status of a run.
enum ExitStatus : int {
    kExitRoundsDone = 0,
    kExitError = 1,
    kExitUsage = 2,
    kExitTimeRanOut = 3,
    kExitStopped = 4,
};

}  // namespace devhost
