// The development host end to end, as a program: the plug-in's lines alone on
// standard output, the host's view on standard error, the history file, the
// restore after a restart, and the failures a desk user meets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "DevhostFixture.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/RecordView.h"
#include "support/PassLines.h"

namespace {

using namespace std::chrono_literals;

using DevhostRun = DevhostFixture;

// Keeps the lines of a polling pass in their order and drops the rest, such as what InitSetting
// prints. A pass and the settings write from two threads, so a plain comparison with passLines()
// could fail on interleaving alone. The first line is matched whole; the other two kinds by
// prefix, since rfind(text, 0) == 0 means "starts with".
std::vector<std::string> pollLines(const std::vector<std::string>& lines) {
    std::vector<std::string> poll;
    for (const std::string& line : lines)
        if (line == "morvak7::RefreshStatus" || line.rfind("127.0.0.1 get ", 0) == 0 ||
            line.rfind("rvSize is ", 0) == 0)
            poll.push_back(line);
    return poll;
}

TEST_F(DevhostRun, ThreeRoundsWithHistoryThenARestoreAfterARestart) {
    // Both runs share this file: the second process can restore only what the first one left in
    // it.
    const std::string history = dir + "/history.db";
    // The working directory is the examples folder because the settings lead to the relative path
    // ./ini/morvak7.ini, which the output check below expects.
    const ProcessResult first =
        run({"--simulate", "--data-id", "7", "--rounds", "3", "--timeout-ms", "1000", "--settings",
             std::string(MORVAK7_SOURCE_DIR) + "/examples/settings.json", "--workdir",
             std::string(MORVAK7_SOURCE_DIR) + "/examples", "--history", history});
    ASSERT_FALSE(first.timedOut) << first.err;
    ASSERT_EQ(first.exitCode, 0) << first.err;

    std::vector<std::string> expected;
    // Three rounds must give the lines of one pass three times over, with nothing of another pass
    // mixed in. The begin and end iterators come from two calls, so passLines() has to return the
    // same container both times.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), passLines().begin(), passLines().end());
    EXPECT_EQ(pollLines(first.outLines()), expected);
    const auto out = first.outLines();
    // The settings lines may fall anywhere among the pass lines, so they are looked up by content
    // and not by position.
    EXPECT_NE(std::find(out.begin(), out.end(), "InitSetting 7 b_mode_:1"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "parse ini/yaml filename:./ini/morvak7.ini"), out.end());
    // Standard output belongs to the plug-in; one host message that strays there fails the test.
    for (const std::string& line : out) EXPECT_EQ(line.find("devhost"), std::string::npos) << line;

    const auto rounds = startingWith(first.errLines(), "devhost: round ");
    ASSERT_EQ(rounds.size(), 3u) << first.err;
    // Rounds are printed counting from 1, so i = 0 looks for "round 1". The prefix ends at "time
    // 20", the century of the stamp, so the test does not depend on the clock. Nine significant
    // digits, as in 0.123456702, are enough to identify a float exactly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rounds[i].rfind("devhost: round " + std::to_string(i + 1) +
                                      ": data id 7, states 1 0 1 0, values 21.5 0.123456702 -3.25, time 20",
                                  0),
                  0u)
            << rounds[i];
    // The prefix stops just before the median, which differs from run to run.
    const auto summary = startingWith(
        first.errLines(), "devhost: summary of data id 7: 3 rounds, 0 failed passes, pass time median ");
    EXPECT_EQ(summary.size(), 1u) << first.err;

    std::vector<devhost::HistoryStore::HistoryRow> rows;
    std::vector<std::uint8_t> cached;
    {
        // The inner block ends the store's life before the second devhost process opens the same
        // file.
        devhost::HistoryStore store(history);
        rows = store.history(7);
        // A missing cache row becomes an empty vector, so it shows up as a failed comparison below
        // and not as an exception.
        cached = store.cached(7).value_or(std::vector<std::uint8_t>{});
    }
    // Has to be an ASSERT: rows.back() on an empty vector is undefined.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(cached, rows.back().record) << "the cache holds the last published record";
    const devhost::RecordView last = devhost::viewRecord(cached);
    // Stops here if the record is not recognised, as the fields read below would then mean
    // nothing.
    ASSERT_TRUE(last.known);
    EXPECT_EQ(last.dataId, 7u);
    // Compared without a tolerance: the float must come through the record and the history file
    // unchanged.
    EXPECT_EQ(last.values[1], 0.1234567f);

    // The restart: other values on the device, the cached record handed back first.
    const std::string values =
        write("values.json", R"({"binaryInputs": {"10143": 0, "10158": 1, "10152": 0, "10170": 1},
        "analogInputs": {"19224": 30.0, "10476": 2.0, "10473": 4.5}})");
    sleep(1);  // so the restore's stamp differs from the last polled one
    // With --rounds 1 both a restored round and a polled one are expected, so the restore does not
    // use up the round asked for.
    const ProcessResult second = run({"--simulate", "--sim-config", values, "--data-id", "7", "--rounds", "1",
                                      "--timeout-ms", "1000", "--history", history, "--restore"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto restored = startingWith(second.errLines(), "devhost: restored round: ");
    ASSERT_EQ(restored.size(), 1u) << second.err;
    EXPECT_EQ(
        restored[0].rfind(
            "devhost: restored round: data id 7, states 1 0 1 0, values 21.5 0.123456702 -3.25, time ", 0),
        0u)
        << restored[0];
    // The values come from the cached record but the time must not, so the old stamp may not
    // appear anywhere in the line.
    EXPECT_EQ(restored[0].find(last.time), std::string::npos) << "the restore stamps its own time";
    const auto polled = startingWith(second.errLines(), "devhost: round 1: ");
    ASSERT_EQ(polled.size(), 1u) << second.err;
    EXPECT_EQ(polled[0].rfind("devhost: round 1: data id 7, states 0 1 0 1, values 30 2 4.5, time ", 0), 0u)
        << polled[0];
    // Three rounds from the first run, plus one restored and one polled in the second, make 5.
    EXPECT_EQ(devhost::HistoryStore(history).history(7).size(), 5u)
        << "the restore's round and the polled one";
}

// An exception out of InitSetting is reported on standard error with its type, and polling goes
// on: round 1 still comes and the exit status is 0.
TEST_F(DevhostRun, SettingsThatThrowLeaveTheDevicePolling) {
    // b_mode is an array here, where the other settings files in these tests hold a string; this
    // is what makes InitSetting throw.
    const std::string settings = write("settings.json", R"({"appSetting": {"b_mode": [5]}})");
    const ProcessResult result = run(
        {"--simulate", "--rounds", "1", "--timeout-ms", "1000", "--settings", settings, "--workdir", dir});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto threw = startingWith(result.errLines(), "devhost: InitSetting threw Json::LogicError: ");
    ASSERT_EQ(threw.size(), 1u) << result.err;
    EXPECT_NE(threw[0].find("; the device keeps running"), std::string::npos);
    EXPECT_EQ(startingWith(result.errLines(), "devhost: round 1: ").size(), 1u) << result.err;
}

// Without an address a pass prints its opening line and reads no point. It counts neither as a
// round nor as a failed pass, so the summary shows 0 of both and the run ends with status 3 when
// its 0.3 seconds are over.
TEST_F(DevhostRun, AnEmptyAddressWritesOnlyTheFirstLineOfEachPass) {
    const ProcessResult result =
        run({"--address", "", "--data-id", "3", "--seconds", "0.3", "--workdir", dir});
    EXPECT_EQ(result.exitCode, 3) << "no round in the time: " << result.err;
    // The pass's line and the settings' lines come from two threads, in either order.
    auto lines = result.outLines();
    // Sorting puts the lines in the order d, m, p of their first letters, whichever thread wrote
    // first. Comparing the whole vector also catches an extra line.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"data_id:3 model:morvak7 b ini not found",
                                               "morvak7::RefreshStatus", "parse ini/yaml filename:"}));
    EXPECT_EQ(
        startingWith(result.errLines(), "devhost: summary of data id 3: 0 rounds, 0 failed passes").size(),
        1u)
        << result.err;
}

// Help that was asked for goes to standard output with status 0, and standard error stays empty.
TEST_F(DevhostRun, HelpIsTheOutputOfItsOwnAndSucceeds) {
    for (const char* option : {"--help", "-h"}) {
        const ProcessResult help = run({option});
        EXPECT_EQ(help.exitCode, 0) << option;
        EXPECT_EQ(help.err, "") << option;
        EXPECT_EQ(help.out.rfind("usage: devhost ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--history-timeout-ms"), std::string::npos);
    }
}

// Status 2 stands for a command line that cannot be understood, status 1 for a file, directory or
// plug-in that cannot be used. In the table's cases nothing may reach standard output.
TEST_F(DevhostRun, FailuresAreOneLineAndANonZeroExit) {
    const std::string broken = write("broken.json", "{\"appSetting\": ");
    // Valid JSON, but an array at the top, so the refusal has to come from the check for an object
    // and not from the parser.
    const std::string list = write("list.json", "[1, 2]");
    // The second "appSetting" starts at column 20: the brace is column 1, the first key fills 2 to
    // 13, and the colon, space, empty object, comma and space take 14 to 19. The expected message
    // names that column.
    const std::string twice = write("twice.json", R"({"appSetting": {}, "appSetting": {"b_mode": "5"}})");
    // The object is complete before the stray x, so this is caught only if the parser also looks
    // at what follows the first value.
    const std::string trailing = write("trailing.json", R"({"appSetting": {}} x)");
    // `line` is the start of the last line on standard error, not the whole of it; where the
    // parser's wording follows, the case leaves it open.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--address", "1.2.3.4", "--port", "x"}, 2, "devhost: --port needs a whole number, not \"x\""},
        {{"--simulate", "--settings", dir + "/none.json"},
         1,
         "devhost: cannot read settings file " + dir + "/none.json: No such file or directory"},
        {{"--simulate", "--settings", list},
         1,
         "devhost: settings file " + list + " must hold a JSON object"},
        {{"--simulate", "--settings", broken},
         1,
         "devhost: settings file " + broken + " is not valid JSON: "},
        {{"--simulate", "--settings", twice},
         1,
         "devhost: settings file " + twice +
             " is not valid JSON: * Line 1, Column 20   Duplicate key: 'appSetting'"},
        {{"--simulate", "--settings", trailing},
         1,
         "devhost: settings file " + trailing + " is not valid JSON: "},
        {{"--simulate", "--settings", dir},
         1,
         "devhost: cannot read settings file " + dir + ": it is a directory"},
        {{"--simulate", "--workdir", dir + "/none"},
         1,
         "devhost: cannot change to --workdir " + dir + "/none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProcessResult result = run(c.args, 10s);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.out.empty()) << result.out;
        const auto lines = result.errLines();
        // Guards lines.back(), which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << result.err;
    }
    // A plug-in that does not load.
    auto command = devhostCommand({"--simulate"});
    // The command must hold the plug-in's path as an argument of its own, since the found element
    // is overwritten next with the path of a plain text file.
    const auto plugin = std::find(command.begin(), command.end(), std::string(MORVAK7_PLUGIN_PATH));
    *plugin = write("not-a-plugin.so", "not an ELF file");
    const ProcessResult result = runProcess(command, 10s);
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(result.errLines().empty());
    // Only the file name is looked for, as the rest of the message may be the dynamic loader's own
    // wording.
    EXPECT_NE(result.errLines().back().find("not-a-plugin.so"), std::string::npos) << result.err;
}

// Each fault of a device, as devhost names it: the point, the reason in the
// standard's words, the count in the summary, and an exit status that says
// the round asked for never came.
TEST_F(DevhostRun, NamesThePointAndTheReasonOfEachFailedPass) {
    struct Case {
        std::string config;
        std::string reason;
    };
    // A fault on "all" shows at 10143, the first point of a pass. Giving binaryInputs only 10158
    // replaces the default inputs, so 10143 becomes an unknown object. A fault on a later point,
    // such as 10473, must be reported there, which means the points before it were read without
    // complaint.
    const std::vector<Case> cases = {
        {R"({"faults": {"all": "Silent"}})", "binary-input 10143: no answer within 200 ms"},
        {R"({"faults": {"all": "Error"}})", "binary-input 10143: Error: device: other"},
        {R"({"faults": {"10158": "Reject"}})", "binary-input 10158: Reject: other"},
        {R"({"faults": {"19224": "Abort"}})", "analog-input 19224: Abort: other"},
        {R"({"faults": {"10476": "WrongValueType"}})",
         "analog-input 10476: a value of the wrong datatype: CharacterString"},
        {R"({"binaryInputs": {"10158": 0}})", "binary-input 10143: Error: object: unknown-object"},
        {R"({"valueTypes": {"10473": "Enumerated"}})",
         "analog-input 10473: a value of the wrong datatype: Enumerated"},
        {R"({"faults": {"10170": "Truncated"}})",
         "binary-input 10170: an answer that could not be decoded: no value after the opening tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const std::string config = write("faulty.json", c.config);
        // The 200 ms timeout is the figure in the "no answer within 200 ms" reason, and it is
        // short enough for a silent first read to fail well inside the 0.6 seconds.
        const ProcessResult result = run({"--simulate", "--sim-config", config, "--data-id", "5", "--rounds",
                                          "1", "--seconds", "0.6", "--timeout-ms", "200", "--workdir", dir});
        EXPECT_EQ(result.exitCode, 3) << result.err;
        const auto failed = startingWith(result.errLines(), "devhost: data id 5: pass failed at ");
        ASSERT_FALSE(failed.empty()) << result.err;
        EXPECT_EQ(failed[0], "devhost: data id 5: pass failed at " + c.reason);
        // The number of failed passes is taken from the output and not fixed in advance; the
        // summary must then give the same number with the same reason.
        const std::string count = std::to_string(failed.size());
        EXPECT_EQ(startingWith(result.errLines(),
                               "devhost: failed passes of data id 5: " + count + " at " + c.reason)
                      .size(),
                  1u)
            << result.err;
        EXPECT_EQ(startingWith(result.errLines(),
                               "devhost: exit status 3: the time ran out before 1 round of data id 5")
                      .size(),
                  1u)
            << result.err;
        // The plug-in's own lines stay as they are.
        for (const std::string& line : result.outLines())
            EXPECT_EQ(line.find("devhost"), std::string::npos) << line;
        // One "receive failed" from the plug-in for each failed pass the host reports ties the two
        // streams together.
        EXPECT_EQ(startingWith(result.outLines(), "receive failed").size(), failed.size()) << result.out;
    }
}

TEST_F(DevhostRun, ExitsZeroOnlyWhenTheRoundsAskedForCame) {
    const std::string silent = write("silent.json", R"({"faults": {"all": "Silent"}})");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Without --rounds a single round within the time is enough for status 0. With --rounds the
    // full number must come, so 2 rounds in 0.5 seconds end with 3 although the first one
    // succeeded.
    const std::vector<Case> cases = {
        {{"--simulate", "--rounds", "1"}, 0},
        {{"--simulate", "--seconds", "0.5"}, 0},  // the first pass runs at once
        {{"--simulate", "--sim-config", silent, "--rounds", "1", "--seconds", "0.5"}, 3},
        {{"--simulate", "--sim-config", silent, "--seconds", "0.5"}, 3},  // no round at all
        {{"--simulate", "--rounds", "2", "--seconds", "0.5"}, 3},         // the second pass is 5 s later
        {{"--address", "127.0.0.1", "--port", "1", "--rounds", "1", "--seconds", "0.5", "--timeout-ms",
          "100"},
         3},
        {{"--simulate", "--rounds", "x"}, 2},
        {{"--simulate", "--settings", dir + "/none.json"}, 1},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        // The working directory is added after the trace text was built, so a failure message
        // shows only the arguments that make the case.
        const std::vector<std::string> args = [&] {
            std::vector<std::string> all = c.args;
            all.insert(all.end(), {"--workdir", dir});
            return all;
        }();
        const ProcessResult result = run(args, 20s);
        // The run has to end by itself; a process stopped at the 20 second limit would say nothing
        // about its exit status.
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
}

// The slot is filled in the form the plug-in reads, whatever the device sends.
TEST_F(DevhostRun, PublishesTheRightValuesWhateverNumericDatatypeTheDeviceSends) {
    // The binary inputs arrive as Real, Boolean, Unsigned and Signed, the analog ones as Unsigned,
    // Signed and Double. Enumerated is left out for the analog inputs because the test of failed
    // passes expects it to be refused there.
    const std::string config = write("typed.json", R"({
        "binaryInputs": {"10143": 1, "10158": 0, "10152": 1, "10170": 1},
        "analogInputs": {"19224": 21, "10476": -300, "10473": 1.5},
        "valueTypes": {"19224": "Unsigned", "10476": "Signed", "10473": "Double",
                       "10143": "Real", "10158": "Boolean", "10152": "Unsigned", "10170": "Signed"}})");
    const ProcessResult result = run(
        {"--simulate", "--sim-config", config, "--rounds", "1", "--timeout-ms", "1000", "--workdir", dir});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto out = result.outLines();
    // Whole numbers must print without a fraction and -300 must keep its sign. Whole lines are
    // compared and counted once each, as one round reads each point once.
    for (const char* line :
         {"127.0.0.1 get 3 10143 value:1", "127.0.0.1 get 3 10158 value:0", "127.0.0.1 get 3 10152 value:1",
          "127.0.0.1 get 3 10170 value:1", "127.0.0.1 get 0 19224 value:21",
          "127.0.0.1 get 0 10476 value:-300", "127.0.0.1 get 0 10473 value:1.5"})
        EXPECT_EQ(std::count(out.begin(), out.end(), line), 1) << line << "\n" << result.out;
    // The run gives no --data-id, and the round is reported under data id 1.
    EXPECT_EQ(
        startingWith(result.errLines(), "devhost: round 1: data id 1, states 1 0 1 1, values 21 -300 1.5")
            .size(),
        1u)
        << result.err;
}

// Ctrl-C before the rounds came: a clean stop, its own exit status.
TEST_F(DevhostRun, ACtrlCStopsTheRunCleanlyWithItsOwnExitStatus) {
    std::vector<std::string> command = devhostCommand({"--simulate", "--rounds", "2", "--workdir", dir});
    // `timeout` sends SIGINT after 1.5 seconds, between the first pass at the start and the second
    // one 5 seconds later, so exactly one of the two rounds has come. --preserve-status hands on
    // devhost's own exit status in place of timeout's 124.
    command.insert(command.begin(), {"/usr/bin/timeout", "--preserve-status", "-s", "INT", "1.5"});
    const ProcessResult result = runProcess(command, 20s);
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(startingWith(result.errLines(), "devhost: stopping").size(), 1u) << result.err;
    EXPECT_EQ(
        startingWith(result.errLines(), "devhost: summary of data id 1: 1 round, 0 failed passes").size(), 1u)
        << result.err;
    EXPECT_EQ(startingWith(result.errLines(), "devhost: exit status 4: stopped before 2 rounds of data id 1")
                  .size(),
              1u)
        << result.err;
}

}  // namespace
