// The development host's command line: what it takes, and the one-line
// reasons for what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/app/Options.h"

namespace {

// Turns short argument lists into an argv, hands it to devhost::parseOptions, and checks either
// the fields of the Options that come back or the exact text of the UsageError thrown. This helper
// puts a program name in front, so each test lists just the arguments a user would type. The tests
// share no state: every parse builds its own strings and pointers, which live until the call
// returns. Accepted values are checked first, then defaults, then the combinations and values that
// are refused.
devhost::Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "devhost");
    std::vector<const char*> argv;
    // The pointers point into the strings of args, so args must not change after this loop. No
    // null pointer closes the array, which leaves the count passed below as its bound.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return devhost::parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(DevhostOptions, TakesEveryOption) {
    // The values differ from the defaults checked in the next test, so an option that is read but
    // dropped shows up: port 47809 against 47808, for example. The data id is the largest that 32
    // bits hold.
    const devhost::Options options = parse(
        {"--plugin",  "x.so",       "--data-id",    "4294967295", "--address", "10.0.0.7", "--port",
         "47809",     "--settings", "s.json",       "--workdir",  "w",         "--rounds", "3",
         "--seconds", "1.5",        "--timeout-ms", "250",        "--history", "h.db",     "--restore"});
    EXPECT_EQ(options.pluginPath, "x.so");
    EXPECT_EQ(options.dataId, 4294967295u);
    EXPECT_EQ(options.address.value(), "10.0.0.7");
    EXPECT_EQ(options.port, 47809);
    EXPECT_EQ(options.settingsPath.value(), "s.json");
    EXPECT_EQ(options.workdir.value(), "w");
    EXPECT_EQ(options.rounds.value(), 3u);
    EXPECT_DOUBLE_EQ(options.seconds.value(), 1.5);
    EXPECT_EQ(options.timeoutMs.value(), 250u);
    EXPECT_EQ(options.historyPath.value(), "h.db");
    EXPECT_TRUE(options.restore);
    EXPECT_FALSE(options.simulate);
}

TEST(DevhostOptions, DefaultsAndTheEmptyAddress) {
    // An empty value still counts as a given address. Leaving the option out altogether is refused
    // unless --simulate is there, as the first case of the refusal table shows.
    const devhost::Options options = parse({"--address", ""});
    EXPECT_EQ(options.address.value(), "") << "an empty address text is a device without an address";
    EXPECT_EQ(options.port, 47808);
    EXPECT_EQ(options.dataId, 1u);
    EXPECT_EQ(options.pluginPath, "build/morvak7.so");
    EXPECT_DOUBLE_EQ(options.seconds.value(), 60) << "without --rounds a run is bounded in time";
    // A number of rounds takes the place of the default time limit, so seconds stays without a
    // value here instead of becoming 60.
    EXPECT_FALSE(parse({"--simulate", "--rounds", "3"}).seconds.has_value());
}

TEST(DevhostOptions, TakesADevicesFileAndRecords) {
    const devhost::Options options = parse({"--devices", "d.json", "--records", "-", "--history", "h.db",
                                            "--restore", "--summary-json", "s.json"});
    EXPECT_EQ(options.devicesPath.value(), "d.json");
    EXPECT_EQ(options.recordsPath.value(), "-");
    EXPECT_EQ(options.summaryJsonPath.value(), "s.json");
    EXPECT_DOUBLE_EQ(options.seconds.value(), 60);
    // Each of these describes a single device and so clashes with a file of devices. The value 1
    // is there so that a missing value cannot be the reason for the refusal.
    for (const char* single : {"--address", "--data-id", "--port", "--settings", "--workdir"}) {
        try {
            parse({"--devices", "d.json", single, "1"});
            // Reached when parse returned without throwing. The failure is not fatal, so the
            // remaining options are still tried.
            ADD_FAILURE() << single << " accepted";
        } catch (const devhost::UsageError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(single) + " is given per device in the --devices file");
        }
    }
}

TEST(DevhostOptions, RefusesWithOneReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Rows that test something else carry --simulate or an address, so that a missing device is
    // not the reason given. Limits are tried one step outside: 4294967296 for the data id, 0 and
    // 65536 for the port. The texts nan, inf and 0x10 are forms that strtod would accept, yet they
    // must be refused as not being decimal seconds. 1e999 overflows a double and must be told as
    // out of range, not as malformed.
    const std::vector<Case> cases = {
        {{}, "give the device's --address, or --simulate"},
        {{"--simulate", "--address", "1.2.3.4"}, "--simulate and --address exclude each other"},
        {{"--address", "1.2.3.4", "--frobnicate"}, "unknown argument \"--frobnicate\" (see --help)"},
        {{"--address"}, "--address needs a value"},
        {{"--simulate", "--data-id", "-1"}, "--data-id needs a whole number, not \"-1\""},
        {{"--simulate", "--data-id", "4294967296"},
         "--data-id 4294967296 is out of range (at most 4294967295)"},
        {{"--simulate", "--port", "0"}, "--port needs a port from 1 to 65535"},
        {{"--simulate", "--port", "65536"}, "--port 65536 is out of range (at most 65535)"},
        {{"--simulate", "--rounds", "0"}, "--rounds needs at least 1"},
        {{"--simulate", "--seconds", "soon"}, "--seconds needs a positive number of seconds, not \"soon\""},
        {{"--simulate", "--seconds", "-2"}, "--seconds needs a positive number of seconds, not \"-2\""},
        {{"--simulate", "--seconds", "nan"}, "--seconds needs a positive number of seconds, not \"nan\""},
        {{"--simulate", "--seconds", "0x10"}, "--seconds needs a positive number of seconds, not \"0x10\""},
        {{"--simulate", "--seconds", "inf"}, "--seconds needs a positive number of seconds, not \"inf\""},
        {{"--simulate", "--seconds", "1e"}, "--seconds needs a positive number of seconds, not \"1e\""},
        {{"--simulate", "--seconds", "0"}, "--seconds needs a positive number of seconds, not \"0\""},
        {{"--simulate", "--seconds", "1e10"}, "--seconds 1e10 is out of range (at most 1000000000)"},
        {{"--simulate", "--seconds", "1e999"}, "--seconds 1e999 is out of range (at most 1000000000)"},
        {{"--address", "localhost"},
         "--address needs an IPv4 address such as 192.0.2.10 (or \"\" for none), not \"localhost\""},
        {{"--address", "10.0.0.256"},
         "--address needs an IPv4 address such as 192.0.2.10 (or \"\" for none), not \"10.0.0.256\""},
        {{"--simulate", "--history-timeout-ms", "0"}, "--history-timeout-ms needs at least 1"},
        {{"--simulate", "--timeout-ms", "0"}, "--timeout-ms needs at least 1"},
        {{"--simulate", "--restore"}, "--restore needs --history, where the cache is kept"},
        {{"--address", "1.2.3.4", "--sim-config", "v.json"}, "--sim-config goes with --simulate"},
        {{"--devices", "d.json", "--restore"}, "--restore needs --history, where the cache is kept"},
        {{"--simulate", "--records"}, "--records needs a value"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        // Adds the arguments of the row to any failure reported below, since the checks themselves
        // do not say which row they belong to.
        SCOPED_TRACE(joined);
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const devhost::UsageError& error) {
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
    }
}

TEST(DevhostOptions, SecondsAreDecimalNumbersAndHistoryWritesWaitThirtySecondsUnlessTold) {
    // A leading point, an exponent and a signed exponent are all decimal forms. The last case is
    // the upper limit itself, which is still accepted, while 1e10 in the table above is not.
    const struct {
        const char* text;
        double seconds;
    } cases[] = {{"90", 90}, {"2.5", 2.5}, {".5", 0.5}, {"1e3", 1000}, {"1E+2", 100}, {"1000000000", 1e9}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(parse({"--simulate", "--seconds", c.text}).seconds.value(), c.seconds) << c.text;
    EXPECT_EQ(parse({"--simulate"}).historyTimeoutMs, 30000u);
    EXPECT_EQ(parse({"--simulate", "--history-timeout-ms", "1500"}).historyTimeoutMs, 1500u);
}

}  // namespace
