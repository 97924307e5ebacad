// devhost as a script meets it: outputs that cannot be written, outputs on one
// file, a reader that goes away, signals, and answers that are not quite what
// the plug-in reads. Loopback only; every run bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <json/reader.h>
#include <json/value.h>

#include "DevhostFixture.h"
#include "devhost/app/HistoryStore.h"
#include "sim/SimulatedDevice.h"

namespace {

using namespace std::chrono_literals;

// devhost started with its standard output and error in files, for a test
// that signals it while it runs.
class Started {
public:
    // Forks, and in the child points standard output and error at the two files before running the
    // command. The argument pointers are made before the fork and point into the caller's strings,
    // which outlive the call. The program is not searched for on the path, so its first word must
    // be a path.
    Started(const std::vector<std::string>& command, const std::string& out, const std::string& err) {
        std::vector<char*> args;
        for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // These descriptors close by themselves when the program starts, while the copies made
            // by dup2 stay open, so devhost has each file only as its standard stream.
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // The child leaves by _exit, not exit, so that it does not flush buffers or run exit
            // handlers inherited from the test process. 126 and 127 follow the shell's habit for a
            // command that could not be run.
            if (o < 0 || e < 0) _exit(126);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Started() {
        // Kills and reaps a child that a failed assertion left running. After wait() has reaped
        // it, the number may belong to another process and must not be signalled. A failed fork
        // leaves -1, which kill would take for every process it may reach.
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int number) const { kill(pid_, number); }
    // The wait status, or -1 when it did not end within `limit` (then it is killed).
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Asks without blocking, so the limit holds even when the child never ends.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        // At this point the child is still running. A test may signal it and wait again, as the
        // one with the stalled reader does; otherwise the destructor ends it.
        return -1;
    }

private:
    pid_t pid_ = -1;
    // Set once waitpid has collected the child, after which pid_ no longer stands for it.
    bool waited_ = false;
};

class DevhostOutputs : public DevhostFixture {
protected:
    // A simulated device inside the test process, for runs that get a devices file. Runs with
    // --simulate do without it.
    sim::SimulatedDevice peer;
    // Waits (bounded) until the file holds `text`.
    static bool waitFor(const std::string& path, const std::string& text,
                        std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Reads the whole file on each turn, so text written before the wait began is found
            // too. A match may come while the rest of its line is still being written.
            if (read(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // devhost through a shell that redirects its standard output.
    static std::vector<std::string> withStdout(const std::string& redirect, std::vector<std::string> args) {
        // Bash takes the word after the script as its own name and the rest as arguments, so the
        // devhost command arrives as "$@", each word intact. The redirect is shell text placed
        // behind it and may be more than a redirection, such as a pipe into head.
        std::vector<std::string> command = {"/bin/bash", "-c", "\"$@\" " + redirect, "bash"};
        const std::vector<std::string> devhost = devhostCommand(std::move(args));
        command.insert(command.end(), devhost.begin(), devhost.end());
        return command;
    }
    // Text that is no JSON counts as a failure of the test, with the parser's message, but the
    // test carries on with whatever value came out.
    static Json::Value parsed(const std::string& text) {
        Json::Value value;
        std::string errors;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << text;
        return value;
    }
};

// Opening /dev/full works and each write to it fails for lack of space, so these runs meet the
// error only when they write. Each of the three outputs must be named in the message, standard
// output included.
TEST_F(DevhostOutputs, AnOutputThatCannotBeWrittenEndsTheRunNamingIt) {
    struct Case {
        std::vector<std::string> command;
        std::string line;
    };
    const Case cases[] = {
        {devhostCommand({"--simulate", "--rounds", "1", "--records", "/dev/full"}),
         "devhost: cannot write --records file /dev/full: No space left on device"},
        {withStdout(">/dev/full", {"--simulate", "--rounds", "1"}),
         "devhost: cannot write standard output: No space left on device"},
        {devhostCommand({"--simulate", "--rounds", "1", "--summary-json", "/dev/full"}),
         "devhost: cannot write --summary-json file /dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runProcess(c.command, 30s);
        ASSERT_FALSE(result.timedOut) << c.line;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // Exactly one such line: the failure is neither passed over nor repeated.
        EXPECT_EQ(startingWith(result.errLines(), c.line).size(), 1u) << result.err;
    }
}

// Two names for one file would let one output overwrite the other. The history gets one round
// first, so that the end of the test can show it untouched by the refused runs.
TEST_F(DevhostOutputs, RefusesTwoOutputsOnOneFileBeforePolling) {
    const std::string history = dir + "/history.db";
    ASSERT_EQ(run({"--simulate", "--data-id", "7", "--rounds", "1", "--history", history}).exitCode, 0);
    // A second name for the history, so that comparing the paths as text would not find the match.
    std::filesystem::create_symlink(history, dir + "/link.db");
    const std::string fresh = dir + "/fresh.jsonl";
    struct Case {
        std::vector<std::string> command;
        std::string line;
    };
    // The cases are the same path twice, a symlink behind a /./ step, a detour through the parent
    // directory, and standard output redirected by the shell. In the third the file does not exist
    // yet, so there is no file identity to compare, only where the paths lead. The redirection
    // appends, since a plain > would empty the history before devhost even started.
    const Case cases[] = {
        {devhostCommand({"--simulate", "--rounds", "1", "--history", history, "--records", history}),
         "devhost: --history " + history + " and --records " + history + " are the same file"},
        {devhostCommand(
             {"--simulate", "--rounds", "1", "--history", history, "--records", dir + "/./link.db"}),
         "devhost: --history " + history + " and --records " + dir + "/./link.db are the same file"},
        {devhostCommand({"--simulate", "--rounds", "1", "--records", fresh, "--summary-json",
                         dir + "/../" + std::filesystem::path(dir).filename().string() + "/fresh.jsonl"}),
         "devhost: --records " + fresh + " and --summary-json "},
        {withStdout(">>" + history, {"--simulate", "--rounds", "1", "--history", history}),
         "devhost: standard output and --history " + history + " are the same file"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runProcess(c.command, 30s);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(startingWith(result.errLines(), c.line).size(), 1u) << c.line << "\n" << result.err;
        // The run must end at the check, before any device is asked.
        EXPECT_TRUE(startingWith(result.errLines(), "devhost: round").empty()) << "refused before polling";
    }
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "nothing opened before the check";
    // Still the one round of the first run: four refusals added nothing and damaged nothing.
    devhost::HistoryStore store(history);
    EXPECT_EQ(store.history(7).size(), 1u) << "the history is whole";
}

// `devhost ... | head -1`: the rest of the run still happens, and is kept.
TEST_F(DevhostOutputs, AReaderThatGoesAwayEndsOnlyStandardOutput) {
    const std::string records = dir + "/records.jsonl";
    const std::string history = dir + "/history.db";
    // A pipeline normally ends with the status of its last command, here head. PIPESTATUS[0] is
    // devhost's own, and would be 141, 128 plus 13, if SIGPIPE had killed it.
    const ProcessResult result = runProcess(
        withStdout("| head -1; exit ${PIPESTATUS[0]}", {"--simulate", "--data-id", "7", "--rounds", "2",
                                                        "--records", records, "--history", history}),
        30s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // This is what head let through; the records and the history below must hold both rounds all
    // the same.
    EXPECT_EQ(result.outLines().size(), 1u) << result.out;
    const auto err = result.errLines();
    EXPECT_EQ(startingWith(err, "devhost: summary of data id 7: 2 rounds, 0 failed passes").size(), 1u)
        << result.err;
    EXPECT_EQ(startingWith(err, "devhost: the reader of standard output went away").size(), 1u) << result.err;
    EXPECT_EQ(splitLines(read(records)).size(), 2u);
    devhost::HistoryStore store(history);
    EXPECT_EQ(store.history(7).size(), 2u);
}

// A silent device and a long timeout: each stop signal ends the run at once,
// with its summary and the status of a stop.
TEST_F(DevhostOutputs, AStopSignalEndsTheRunAtOnceWhateverTheTimeout) {
    // All points stay silent, so the run hangs in its first request until the timeout or a signal.
    const std::string silent = write("silent.json", R"({"faults": {"all": {"kind": "Silent"}}})");
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = dir + "/out.txt", err = dir + "/err.txt";
        Started devhost(devhostCommand({"--simulate", "--sim-config", silent, "--rounds", "1", "--timeout-ms",
                                        "20000", "--summary-json", dir + "/summary.json"}),
                        out, err);
        // Waits for this line so that the signal meets a run under way and not a program still
        // starting.
        ASSERT_TRUE(waitFor(err, "InitSetting returned")) << read(err);
        std::this_thread::sleep_for(200ms);  // the first request is out, its answer awaited
        const auto start = std::chrono::steady_clock::now();
        devhost.signal(number);
        // The limit lies below the 20 s request timeout, so a devhost that sat out its request
        // would show up as -1.
        const int status = devhost.wait(15s);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_NE(status, -1) << strsignal(number) << ": no end within 15 s\n" << read(err);
        // It must exit by itself with 4. Being ended by the signal would also be quick, but would
        // leave no summary.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << strsignal(number) << ": " << status;
        EXPECT_LT(took, 10s) << "not the 20 s of the timeout";
        const auto lines = splitLines(read(err));
        EXPECT_EQ(startingWith(lines, "devhost: summary of data id 1: 0 rounds, 0 failed passes").size(), 1u)
            << read(err);
        // The round asked for was not reached, hence a status other than 0. Without --rounds the
        // same signal is an ordinary end, as the next test has it.
        EXPECT_EQ(startingWith(lines, "devhost: exit status 4: stopped before 1 round of data id 1").size(),
                  1u)
            << read(err);
        // A stopped run still writes its JSON summary, with the same status as the process.
        const Json::Value summary = parsed(read(dir + "/summary.json"));
        EXPECT_EQ(summary["exitStatus"].asInt(), 4);
        EXPECT_TRUE(summary["stopped"].asBool());
    }
}

// Without --rounds a run lasts until its time or a stop, whichever comes
// first; either is its ordinary end.
TEST_F(DevhostOutputs, WithoutRoundsAStopEndsTheRunAsItsTimeWould) {
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    Started devhost(devhostCommand({"--simulate", "--seconds", "120"}), out, err);
    // One round must be done before the stop, since the summary below is expected to count it.
    ASSERT_TRUE(waitFor(err, "devhost: round 1:")) << read(err);
    devhost.signal(SIGTERM);
    const int status = devhost.wait(15s);
    ASSERT_NE(status, -1) << read(err);
    // The run would have gone on for 120 s, so ending within the 15 s limit is the work of the
    // signal, and the status is 0 because no number of rounds was left unmet.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read(err);
    EXPECT_EQ(startingWith(splitLines(read(err)), "devhost: summary of data id 1: 1 round").size(), 1u)
        << read(err);
}

// A stop that cannot finish, because the reader of standard output stalled
// and the plug-in's lines wait for it: a second signal ends devhost at once,
// by that signal, and what was written stays whole. A signal given twice at
// once (as `timeout` gives it, to the process and its group) is one stop.
TEST_F(DevhostOutputs, ASecondSignalEndsAStopThatCannotFinish) {
    // Forty data ids, all at the one peer, with a comma before each entry but the first. The
    // number matters: at 40 devices, about 103 bytes of output for each are enough to pass the
    // 4096 bytes of the pipe.
    std::string list = "[";
    for (int id = 1; id <= 40; ++id)
        list += std::string(id == 1 ? "" : ",") + "{\"dataId\": " + std::to_string(id) +
                ", \"address\": \"127.0.0.1\", \"port\": " + std::to_string(peer.port()) + "}";
    const std::string devices = write("devices.json", list + "]");
    const std::string err = dir + "/err.txt", records = dir + "/records.jsonl";
    int stalled[2];
    // Both ends close when devhost starts, so it holds the pipe only as its standard output and
    // does not keep the reading end open itself.
    ASSERT_EQ(pipe2(stalled, O_CLOEXEC), 0);
    fcntl(stalled[1], F_SETPIPE_SZ, 4096);  // the smallest: the first round's lines fill it
    // The child opens /dev/fd/N itself, after the fork and before devhost starts, while it still
    // has the inherited writing end. The descriptor must therefore stay open in the test until the
    // fork is done.
    Started devhost(devhostCommand({"--devices", devices, "--seconds", "120", "--records", records}),
                    "/dev/fd/" + std::to_string(stalled[1]), err);
    // The test gives up its own writing end and keeps the reading end open without reading.
    // Closing that one as well would make devhost's writes fail instead of wait.
    close(stalled[1]);
    ASSERT_TRUE(waitFor(err, "InitSetting returned")) << read(err);
    std::this_thread::sleep_for(1s);  // the devices' first passes fill the pipe
    devhost.signal(SIGTERM);
    devhost.signal(SIGTERM);  // the same stop, twice at once
    // Here -1 is the wanted result: devhost is still running, and the second SIGTERM did not count
    // as a new signal.
    ASSERT_EQ(devhost.wait(500ms), -1) << "the stop waits for the stalled reader\n" << read(err);
    // A different signal from the first, so the wait status shows which of them ended the process.
    devhost.signal(SIGINT);
    const int status = devhost.wait(15s);
    // Closed only after the wait, because closing it earlier would free the stalled write and let
    // the first stop finish.
    close(stalled[0]);
    ASSERT_NE(status, -1) << read(err);
    // Ended by the signal itself, not by an exit status as in the stops above.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << read(err);
    // A process that ends in the middle of its work could leave half a line; each line found must
    // parse as a whole object.
    for (const std::string& line : splitLines(read(records))) EXPECT_TRUE(parsed(line).isObject()) << line;
}

// The plug-in keeps the low byte of a state; devhost says what came, per
// point, counts it, and puts it in the records and the JSON summary.
TEST_F(DevhostOutputs, NamesStatesThatAreNotZeroOrOneAndCountsThem) {
    // Three of the four states are neither 0 nor 1. 256 is 0x100, so its low byte is 0; 4294967295
    // is 0xffffffff, which leaves 255; 2 stays 2. Point 10152 also answers as Unsigned, to show
    // that the message names the datatype that came.
    const std::string config = write("odd.json", R"({
        "binaryInputs": {"10143": 1, "10158": 256, "10152": 4294967295, "10170": 2},
        "valueTypes": {"10152": "Unsigned"}
    })");
    const std::string records = dir + "/records.jsonl", summary = dir + "/summary.json";
    const ProcessResult result = run({"--simulate", "--sim-config", config, "--rounds", "1", "--records",
                                      records, "--summary-json", summary});
    // Odd states are remarks, not failures, so the pass counts and the status is 0.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto err = result.errLines();
    EXPECT_EQ(startingWith(err,
                           "devhost: data id 1: binary-input 10158 answered a state that is not 0 or 1: "
                           "Enumerated 256 (the plug-in keeps its low byte, 0)")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(startingWith(err,
                           "devhost: data id 1: binary-input 10152 answered a state that is not 0 or 1: "
                           "Unsigned 4294967295 (the plug-in keeps its low byte, 255)")
                  .size(),
              1u)
        << result.err;
    // One line for each of the three odd points, each with a count of 1 after the single round.
    EXPECT_EQ(
        startingWith(err, "devhost: answers of data id 1 with a state that is not 0 or 1: 1 at ").size(), 3u)
        << result.err;
    // The states in the order of the points, as the plug-in hands them on: 1, then the low bytes
    // 0, 255 and 2.
    EXPECT_EQ(startingWith(err, "devhost: round 1: data id 1, states 1 0 255 2,").size(), 1u) << result.err;

    // The records file mixes both kinds of line, told apart by the remark member: three remarks
    // and the one round.
    std::vector<std::string> remarks, rounds;
    for (const std::string& line : splitLines(read(records))) {
        const Json::Value json = parsed(line);
        (json.isMember("remark") ? remarks : rounds).push_back(line);
    }
    EXPECT_EQ(remarks.size(), 3u) << read(records);
    EXPECT_EQ(rounds.size(), 1u) << read(records);

    const Json::Value json = parsed(read(summary));
    EXPECT_EQ(json["exitStatus"].asInt(), 0);
    ASSERT_EQ(json["devices"].size(), 1u);
    const Json::Value& device = json["devices"][0];
    EXPECT_EQ(device["rounds"].asUInt(), 1u);
    EXPECT_EQ(device["remarks"].size(), 3u);
    EXPECT_EQ(device["passTimes"]["count"].asUInt(), 1u);
    // The time itself cannot be foreseen, only that the one pass took some.
    EXPECT_GT(device["passTimes"]["medianMs"].asDouble(), 0.0);
}

// A failing point, told on standard error, in the records and in the summary.
TEST_F(DevhostOutputs, AFailedPassIsInTheRecordsAndTheJsonSummary) {
    // The fault sits on the fourth point, so three points answer before the pass fails. The run is
    // bounded by time, not by rounds, since no round can be completed.
    const std::string config = write("error.json", R"({"faults": {"10170": {"kind": "Error"}}})");
    const std::string records = dir + "/records.jsonl", summary = dir + "/summary.json";
    const ProcessResult result = run({"--simulate", "--sim-config", config, "--data-id", "5", "--seconds",
                                      "1", "--records", records, "--summary-json", summary});
    // Status 3 stands apart from the 1 of an output that cannot be written and the 4 of a run
    // stopped before its rounds.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const auto lines = splitLines(read(records));
    // One failed pass gives one record. The whole second brings no second one, so a failed pass is
    // not tried again straight away.
    ASSERT_EQ(lines.size(), 1u) << read(records);
    const Json::Value failed = parsed(lines[0]);
    EXPECT_EQ(failed["dataId"].asUInt(), 5u);
    EXPECT_TRUE(failed["failedPass"].asBool());
    EXPECT_EQ(failed["point"].asString(), "binary-input 10170");
    EXPECT_EQ(failed["reason"].asString(), "Error: device: other");

    const Json::Value json = parsed(read(summary));
    EXPECT_EQ(json["exitStatus"].asInt(), 3);
    EXPECT_FALSE(json["stopped"].asBool());
    const Json::Value& device = json["devices"][0];
    EXPECT_EQ(device["dataId"].asUInt(), 5u);
    // A failed pass is counted by itself and never as a round.
    EXPECT_EQ(device["rounds"].asUInt(), 0u);
    EXPECT_EQ(device["failedPasses"].asUInt(), 1u);
    // An entry pairs a point and a reason with the number of times they came up.
    ASSERT_EQ(device["failures"].size(), 1u);
    EXPECT_EQ(device["failures"][0]["point"].asString(), "binary-input 10170");
    EXPECT_EQ(device["failures"][0]["reason"].asString(), "Error: device: other");
    EXPECT_EQ(device["failures"][0]["count"].asUInt(), 1u);
    // How each point answered: the pass stopped at the fourth, which answered with an error.
    const Json::Value& points = device["points"];
    // Points behind the failing one were not asked in this pass and do not appear, so there are
    // four entries and not seven.
    ASSERT_EQ(points.size(), 4u) << read(summary);
    EXPECT_EQ(points[0]["point"].asString(), "binary-input 10143");
    EXPECT_EQ(points[0]["asked"].asUInt(), 1u);
    EXPECT_EQ(points[0]["answered"].asUInt(), 1u);
    // With a single answer the median and the maximum rest on the same measurement, so greater or
    // equal is as much as can be asked.
    EXPECT_GE(points[0]["responseMaxMs"].asDouble(), points[0]["responseMedianMs"].asDouble());
    EXPECT_EQ(points[3]["point"].asString(), "binary-input 10170");
    EXPECT_EQ(points[3]["asked"].asUInt(), 1u);
    // An Error PDU is a reply, but it does not count as an answer to the point.
    EXPECT_EQ(points[3]["answered"].asUInt(), 0u);
    // With no answer there is nothing to take a median of, so the value is null and not a
    // misleading 0.
    EXPECT_TRUE(points[3]["responseMedianMs"].isNull());
}

}  // namespace
