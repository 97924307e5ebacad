// Many devices in one devhost, as the unit's host runs them: one provider,
// side by side, one history file, each restored from its own cache row; a
// faulty device does not hold the others back. And the records a script reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DevhostFixture.h"
#include "devhost/app/HistoryStore.h"
#include "sim/SimulatedDevice.h"
#include "testing/FloatBits.h"
#include "testing/Lines.h"

namespace {

using namespace std::chrono_literals;

// Runs three simulated devices inside the test process and writes a devices file that points
// devhost, a child process, at their ports. Data id 7 has the default values, 8 its own analog
// values, and 9 never answers. The devices belong to the fixture, so they outlive each devhost run
// of a test.
class DevhostDevices : public DevhostFixture {
protected:
    void SetUp() override {
        // The base class goes first, because write() and dir used below come from it.
        DevhostFixture::SetUp();
        healthy7 = std::make_unique<sim::SimulatedDevice>();
        sim::DeviceConfig other;
        // Only the analog values differ from the defaults, so data id 8 still reports states 1 0 1
        // 0 and is told apart by values 30 2 4.5.
        other.analogInputs = {{19224, 30.0f}, {10476, 2.0f}, {10473, 4.5f}};
        healthy8 = std::make_unique<sim::SimulatedDevice>(other);
        sim::DeviceConfig silent;
        silent.allObjects.kind = sim::FaultKind::Silent;
        faulty9 = std::make_unique<sim::SimulatedDevice>(silent);
        // Puts a file into "bare" so that the directory exists; the list names it as the working
        // directory of data id 8.
        write("bare/.keep", "");
        // Data id 7 reads its signal map from the examples; 8 has none in its directory.
        devices =
            write("devices.json", R"({"devices": [
            {"dataId": 7, "address": "127.0.0.1", "port": )" +
                                      std::to_string(healthy7->port()) +
                                      R"(, "settings": ")" MORVAK7_SOURCE_DIR R"(/examples/settings.json",
             "workdir": ")" MORVAK7_SOURCE_DIR R"(/examples"},
            {"dataId": 8, "address": "127.0.0.1", "port": )" +
                                      std::to_string(healthy8->port()) +
                                      R"(, "settings": "settings8.json", "workdir": "bare"},
            {"dataId": 9, "address": "127.0.0.1", "port": )" +
                                      std::to_string(faulty9->port()) +
                                      R"(, "timeoutMs": 300}
        ]})");
        // The list names this file without a path: relative names in a devices file are resolved
        // from the directory that holds the file.
        write("settings8.json", R"({"appSetting": {"b_mode": "1"}})");
    }

    // jq's answer to `filter` over the records file, one line per result.
    std::vector<std::string> jq(const std::string& filter, const std::string& file) {
        // Passing "-c" as the filter is a special case: it prints each object unchanged on one
        // line, so lines can be counted as records. Other filters run with -r, which prints
        // strings without quotes.
        const ProcessResult result = runProcess(
            {"/usr/bin/jq", filter == "-c" ? "-c" : "-r", filter == "-c" ? "." : filter, file}, 20s);
        // jq ends with a non-zero status on malformed input, so this also checks that the file is
        // valid JSON throughout.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.outLines();
    }

    // Held by pointer because each device is built in SetUp, two of them from a configuration
    // prepared there.
    std::unique_ptr<sim::SimulatedDevice> healthy7, healthy8, faulty9;
    // Path of the devices file, not its content.
    std::string devices;
};

TEST_F(DevhostDevices, AFaultyDeviceDoesNotHoldTheOthersBack) {
    const std::string history = dir + "/history.db";
    const std::string records = dir + "/records.jsonl";
    // Passes are 5 seconds apart, so 7 seconds hold two of them, at 0 and at 5. Data id 9 never
    // gets a round, which keeps the run going until the time is up and makes the exit status 3,
    // although the other two are complete.
    const ProcessResult result = run({"--devices", devices, "--rounds", "2", "--seconds", "7", "--timeout-ms",
                                      "1000", "--history", history, "--records", records});
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const auto err = result.errLines();
    EXPECT_EQ(startingWith(err, "devhost: summary of data id 7: 2 rounds, 0 failed passes").size(), 1u)
        << result.err;
    EXPECT_EQ(startingWith(err, "devhost: summary of data id 8: 2 rounds, 0 failed passes").size(), 1u)
        << result.err;
    EXPECT_EQ(startingWith(err, "devhost: summary of data id 9: 0 rounds, 2 failed passes").size(), 1u)
        << result.err;
    // The reason says 300 ms and not the 1000 of the command line: a device's own timeoutMs takes
    // precedence over --timeout-ms.
    EXPECT_EQ(
        startingWith(err,
                     "devhost: failed passes of data id 9: 2 at binary-input 10143: no answer within 300 ms")
            .size(),
        1u)
        << result.err;
    EXPECT_EQ(
        startingWith(err, "devhost: exit status 3: the time ran out before 2 rounds of data id 9").size(), 1u)
        << result.err;

    // Each device's settings in its own working directory.
    const auto out = result.outLines();
    // Expected once, from data id 7, whose working directory holds the signal map.
    EXPECT_EQ(std::count(out.begin(), out.end(), "parse ini/yaml filename:./ini/morvak7.ini"), 1)
        << result.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), "data_id:8 model:morvak7 b ini not found"), 1) << result.out;
    // The value 30 is set only on the device of data id 8, so two lines mean its two rounds.
    EXPECT_EQ(std::count(out.begin(), out.end(), "127.0.0.1 get 0 19224 value:30"), 2) << result.out;

    // The records, as a script reads them: the rounds and the failed passes.
    EXPECT_EQ(jq("-c", records).size(), 6u) << "jq reads every line as one object";
    // Records of a failed pass are picked by .failedPass, those of a round by .states; the filters
    // below rely on this difference.
    EXPECT_EQ(jq("select(.failedPass) | [.dataId, .point, .reason] | map(tostring) | join(\" \")", records),
              (std::vector<std::string>(2, "9 binary-input 10143 no answer within 300 ms")));
    std::vector<std::string> ids = jq("select(.states) | .dataId", records);
    // The devices run side by side, so their records can interleave in any order; sorting makes
    // the comparison stable.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "7", "8", "8"}));
    EXPECT_EQ(jq("select(.dataId == 8) | .states | map(tostring) | join(\" \")", records),
              (std::vector<std::string>{"1 0 1 0", "1 0 1 0"}));
    // The decimal text in the record must read back to the same 32 bits as the original float,
    // which a comparison of printed digits would not prove.
    for (const std::string& value : jq("select(.dataId == 7) | .values[1]", records))
        EXPECT_EQ(floatBits(std::strtof(value.c_str(), nullptr)), floatBits(0.1234567f)) << value;
    // Nothing was restored in this run, so each of the four rounds must say false for restore.
    EXPECT_EQ(
        jq("select(.states) | [.restore, .batchSize, .batchResult] | map(tostring) | join(\" \")", records),
        (std::vector<std::string>(4, "false 0 false")));
    EXPECT_EQ(
        jq("select(.states) | .time | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$\")",
           records),
        (std::vector<std::string>(4, "true")));

    // One history file for all; a restart restores each from its own cache row.
    {
        // Opened in a block of its own, so that the store is gone before the next devhost run uses
        // the file.
        devhost::HistoryStore store(history);
        EXPECT_EQ(store.history(7).size(), 2u);
        EXPECT_EQ(store.history(8).size(), 2u);
        // A failed pass leaves no row, and this is why data id 9 has no cached record to restore
        // below.
        EXPECT_TRUE(store.history(9).empty());
    }
    // With "-" the records go to standard error among the host's messages, which leaves standard
    // output to the plug-in. The status is 3 again, since data id 9 still gets no round.
    const ProcessResult again = run({"--devices", devices, "--rounds", "1", "--seconds", "1", "--timeout-ms",
                                     "1000", "--history", history, "--restore", "--records", "-"});
    EXPECT_EQ(again.exitCode, 3) << again.err;
    const auto lines = again.errLines();
    EXPECT_EQ(startingWith(
                  lines, "devhost: restored round: data id 7, states 1 0 1 0, values 21.5 0.123456702 -3.25")
                  .size(),
              1u)
        << again.err;
    EXPECT_EQ(
        startingWith(lines, "devhost: restored round: data id 8, states 1 0 1 0, values 30 2 4.5").size(), 1u)
        << again.err;
    // A device without a cache row is reported and does not stop the restore of the others.
    EXPECT_EQ(startingWith(lines, "devhost: no cached record of data id 9").size(), 1u) << again.err;
    EXPECT_EQ(startingWith(lines, "{\"dataId\":8,").size(), 2u) << "the restore's record and the polled one";
    EXPECT_EQ(startingWith(lines, "{\"dataId\":7,").size(), 2u);
    // The restore comes before polling, so the first of the two records is the one marked as
    // restored.
    const auto restores = startingWith(lines, "{\"dataId\":8,");
    EXPECT_NE(restores[0].find("\"restore\":true"), std::string::npos) << restores[0];
}

TEST_F(DevhostDevices, ACtrlCStopsEveryDevice) {
    std::vector<std::string> command =
        devhostCommand({"--devices", devices, "--rounds", "3", "--timeout-ms", "2000"});
    // SIGINT arrives after 1.5 seconds, when the first passes are over and the second ones, due at
    // 5 seconds, have not begun. Hence 1 round for data ids 7 and 8 and none for 9.
    command.insert(command.begin(), {"/usr/bin/timeout", "--preserve-status", "-s", "INT", "1.5"});
    const auto start = Clock::now();
    const ProcessResult result = runProcess(command, 20s);
    EXPECT_EQ(result.exitCode, 4) << result.err;
    // Stopping waits for no more than the exchanges under way.
    EXPECT_LT(Clock::now() - start, 6s);
    for (const char* summary :
         {"devhost: summary of data id 7: 1 round", "devhost: summary of data id 8: 1 round",
          "devhost: summary of data id 9: 0 rounds"})
        EXPECT_EQ(startingWith(result.errLines(), summary).size(), 1u) << result.err;
}

// One UDP socket per device: devhost takes the hard limit of open files, and
// past it a send names the system's reason.
TEST_F(DevhostDevices, TakesTheHardLimitOfOpenFilesAndNamesEmfileBeyondIt) {
    // Builds 80 entries with their own data ids but one shared port. One simulated device answers
    // them all, while devhost still needs a socket for each, more than the 64 descriptors allowed
    // below.
    std::string list = "[";
    for (int id = 1; id <= 80; ++id)
        list += std::string(id == 1 ? "" : ",") + "{\"dataId\": " + std::to_string(id) +
                ", \"address\": \"127.0.0.1\", \"port\": " + std::to_string(healthy7->port()) + "}";
    const std::string many = write("many.json", list + "]");
    // Runs devhost under prlimit with the given soft:hard limit of open files; the new process
    // inherits both.
    auto limited = [&](const std::string& limits) {
        std::vector<std::string> command =
            devhostCommand({"--devices", many, "--rounds", "1", "--seconds", "4", "--timeout-ms", "2000"});
        command.insert(command.begin(), {"/usr/bin/prlimit", "--nofile=" + limits});
        return runProcess(command, 30s);
    };
    // A soft limit of 64 is too small for 80 sockets, so no pass can be free of failures unless
    // devhost raises it towards the hard limit of 4096.
    const ProcessResult raised = limited("64:4096");
    EXPECT_EQ(raised.exitCode, 0) << raised.err;
    EXPECT_EQ(raised.err.find("pass failed"), std::string::npos) << raised.err;

#ifdef __SANITIZE_ADDRESS__
    // The address and undefined-behaviour build: UBSan checks a call's dynamic
    // type through a pipe of its own, and in a process out of descriptors it
    // reports every first check as an invalid vptr.
    GTEST_SKIP()
        << "the capped half needs a build without UBSan's vptr check (native, tsan and arm stages run it)";
#endif
    // Soft and hard limit are both 64, so there is nothing left to raise and some of the 80
    // devices cannot open a socket. They never get their round, which gives status 3.
    const ProcessResult capped = limited("64:64");
    EXPECT_EQ(capped.exitCode, 3) << capped.err;
    // The text starts after the data id, because which devices run out of descriptors is not
    // fixed.
    EXPECT_NE(capped.err.find(": pass failed at binary-input 10143: send failed: cannot open a UDP socket: "
                              "Too many open files (EMFILE)"),
              std::string::npos)
        << capped.err;
}

TEST_F(DevhostDevices, RefusesABadListWithOneReason) {
    // `reason` may appear anywhere in the last line on standard error; some cases give just the
    // part that matters, others the full path too.
    struct Case {
        std::string text;
        std::string reason;
    };
    // Devices are counted from 1, and the data id is added once it is known to be valid. The
    // number 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds; it must be
    // reported as written, not wrapped into range. These lists are bare arrays, a form accepted as
    // well as the object with "devices" that SetUp writes.
    const std::vector<Case> cases = {
        {"[]", "must hold a non-empty list of devices"},
        {R"([{"address": "127.0.0.1"}])", "device 1 needs its dataId"},
        {R"([{"dataId": 1}])", "device 1 (data id 1) needs its address (IPv4 text)"},
        {R"([{"dataId": 1, "address": "127.0.0.1"}, {"dataId": 1, "address": "127.0.0.1"}])",
         "device 2: data id 1 appears twice"},
        {R"([{"dataId": 1, "address": "127.0.0.1", "port": 0}])",
         "device 1 (data id 1): \"port\" must be a whole number from 1 to 65535, not 0"},
        {R"([{"dataId": 1, "address": "127.0.0.1", "colour": "red"}])",
         "device 1 (data id 1): unknown member \"colour\""},
        {R"([{"dataId": 1, "address": "127.0.0.1", "settings": "none.json"}])",
         "cannot read settings file " + dir + "/none.json of device 1 (data id 1) in devices file " + dir +
             "/list.json: No such file or directory"},
        {R"([{"dataId": 1, "address": "127.0.0.1"}, {"dataId": 9223372036854775808, "address": "127.0.0.1"}])",
         "devices file " + dir +
             "/list.json: device 2: \"dataId\" must be a whole number from 0 to 4294967295, not "
             "9223372036854775808"},
        {R"([{"dataId": -7, "address": "127.0.0.1"}])",
         "device 1: \"dataId\" must be a whole number from 0 to 4294967295, not -7"},
        {R"([{"dataId": 1.5, "address": "127.0.0.1"}])",
         "device 1: \"dataId\" must be a whole number from 0 to 4294967295, not 1.5"},
        {R"([{"dataId": 3, "address": "127.0.0.1", "timeoutMs": "1000"}])",
         "device 1 (data id 3): \"timeoutMs\" must be a whole number from 1 to 600000, not \"1000\""},
        {R"([{"dataId": 3, "address": "localhost"}])",
         "device 1 (data id 3): \"address\" must be an IPv4 address such as 192.0.2.10 (or \"\" for none), "
         "not "
         "\"localhost\""},
        {R"([{"dataId": 3, "dataId": 4, "address": "127.0.0.1"}])", "is not valid JSON: "},
        {R"([{"dataId": 3, "address": "127.0.0.1"}] trailing)", "is not valid JSON: "},
        {R"([{"dataId": 3, "address": "127.0.0.1", "settings": "dup.json"}])",
         "settings file " + dir + "/dup.json of device 1 (data id 3) in devices file " + dir +
             "/list.json is not valid JSON: "},
        {R"([{"dataId": 3, "address": "127.0.0.1", "settings": "extra.json"}])",
         "settings file " + dir + "/extra.json of device 1 (data id 3) in devices file " + dir +
             "/list.json is not valid JSON: "},
        {R"([{"dataId": 3, "address": "127.0.0.1", "settings": "sub"}])",
         "cannot read settings file " + dir + "/sub of device 1 (data id 3) in devices file " + dir +
             "/list.json: it is a directory"},
    };
    // The settings files that the cases name are written before the loop. "none.json" is left out
    // on purpose, and the file inside "sub" is there to make that name a directory.
    write("dup.json", R"({"appSetting": {"b_mode": "1"}, "appSetting": {"b_mode": "5"}})");
    write("extra.json", R"({"appSetting": {"b_mode": "1"}} {"appSetting": {}})");
    write("sub/keep.txt", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same list.json, the path that the longer reasons spell out.
        const std::string list = write("list.json", c.text);
        const ProcessResult result = run({"--devices", list, "--rounds", "1"}, 10s);
        EXPECT_EQ(result.exitCode, 1);
        ASSERT_FALSE(result.errLines().empty());
        EXPECT_NE(result.errLines().back().find(c.reason), std::string::npos) << result.err;
    }
    // Here the devices file itself cannot be read, once as a directory and once as a missing file;
    // the message must tell the two apart.
    for (const std::string& path : {dir + "/sub", dir + "/none.json"}) {
        const ProcessResult unreadable = run({"--devices", path, "--rounds", "1"}, 10s);
        EXPECT_EQ(unreadable.exitCode, 1);
        EXPECT_NE(
            unreadable.err.find("devhost: cannot read devices file " + path + ": " +
                                (path == dir + "/sub" ? "it is a directory" : "No such file or directory")),
            std::string::npos)
            << unreadable.err;
    }
    // Combining the list with --address is a mistake on the command line and so ends with 2,
    // unlike the status 1 of a bad list.
    const ProcessResult mixed = run({"--devices", devices, "--address", "127.0.0.1"}, 10s);
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_NE(mixed.err.find("--address is given per device in the --devices file"), std::string::npos)
        << mixed.err;
}

}  // namespace
