/*
 * Runs one session of the host, from the options to the exit status. The options become a list of
 * hosted devices, each pairing a plug-in device with the reporter that counts its rounds; all are
 * created first, then handed cache and settings one by one, and then they poll on their own
 * threads while runSession waits. Two shared objects link the parts: a RunFailure that output
 * sinks set to end the run, and a StopWake that cuts short waits for answers. Teardown order
 * matters: devices stop before the history writer finishes, and summaries and status are taken
 * after that.
 */
#include "devhost/app/Session.h"

#include <cxxabi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "devhost/DatagramTap.h"
#include "devhost/HostAccess.h"
#include "devhost/PluginLoader.h"
#include "devhost/StopWake.h"
#include "devhost/app/DeviceList.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/HistoryWriter.h"
#include "devhost/app/JsonFile.h"
#include "devhost/app/OutputFiles.h"
#include "devhost/app/PcapTrace.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RoundReporter.h"
#include "devhost/app/RunFailure.h"
#include "devhost/app/SimulatedPeer.h"
#include "devhost/app/StdoutSink.h"
#include "devhost/app/TimedExchange.h"
#include "host/KVXBacNetDevice.h"
#include "host/KVXSocketDevice.h"

namespace devhost {
namespace {

// Ends the run during set-up or when the JSON summary is written: the catch in runSession prints
// its text as one line and returns kExitError.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// typeid on a reference to a polymorphic class gives the thrown type, not std::exception, so the
// line names what the plug-in really threw.
std::string demangledTypeOf(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    // A name that cannot be demangled is shown as it is, never as an empty string.
    return status == 0 && name ? name.get() : mangled;
}

// `whose` is appended directly after the path in messages, so it is either empty or starts with a
// space.
Json::Value readSettings(const std::string& path, const std::string& whose) {
    Json::Value settings;
    try {
        settings = readJsonFile(path, "settings file", whose);
    } catch (const JsonFileError& error) {
        // Rethrown as a SetupError with the text unchanged, as the reader was already given the
        // path's owner through `whose`.
        throw SetupError(error.what());
    }
    // Valid JSON is not enough: a file holding [1, 2] parses but is refused here.
    if (!settings.isObject()) throw SetupError("settings file " + path + whose + " must hold a JSON object");
    return settings;
}

// Paths given on the command line are relative to where devhost was started,
// not to --workdir.
std::string absoluteFromStart(const std::string& path) {
    // Must be called before startDevices changes the working directory. An empty path stays empty,
    // so "not given" is not turned into a directory.
    return path.empty() ? path : std::filesystem::absolute(path).string();
}

// The set-up handed to Init. The timeout key is left out when none is set, rather than sent as
// zero.
Json::Value deviceConfig(const DeviceEntry& entry) {
    Json::Value config(Json::objectValue);
    config["address"] = entry.address;
    config["port"] = entry.port;
    if (entry.timeoutMs) config["apduTimeoutMs"] = static_cast<Json::UInt64>(*entry.timeoutMs);
    return config;
}

// One UDP socket per device: many devices need more than the usual soft limit
// of 1024 open files, and the hard limit is there to be taken.
void raiseOpenFileLimit(ErrorLines& err) {
    rlimit limit{};
    // Nothing to do when the limit cannot be read or already equals the hard one. A failed raise
    // below is only reported, since a run with few devices can do without it.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    const rlim_t was = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        err.say("cannot raise the open files limit from " + std::to_string(was) + ": " +
                std::strerror(errno));
}

// A device of the run and what the host keeps beside it.
struct HostedDevice {
    // Members are destroyed in reverse order, so the device goes before the reporter it reports
    // to. The entry and reporter also stay usable after stopDevices has reset the device, which
    // the summaries and the exit status rely on.
    DeviceEntry entry;
    // Stays an empty object without a settings file; InitSetting is called with it all the same.
    Json::Value settings{Json::objectValue};
    std::shared_ptr<RoundReporter> reporter;
    std::unique_ptr<KVXSocketDevice> device;
};

// The command line's one device, or the --devices list; settings read up front,
// so that a bad file stops the run before any device exists.
std::vector<HostedDevice> plannedDevices(const Options& options, std::unique_ptr<SimulatedPeer>& simulated,
                                         ErrorLines& err) {
    std::vector<DeviceEntry> entries;
    if (options.devicesPath) {
        try {
            entries = loadDeviceList(*options.devicesPath);
        } catch (const DeviceListError& error) {
            // The list's own message is kept; only the type changes.
            throw SetupError(error.what());
        }
    } else {
        DeviceEntry entry;
        entry.dataId = options.dataId;
        entry.address = options.address.value_or("");
        entry.port = options.port;
        if (options.settingsPath) entry.settingsPath = options.settingsPath;
        if (options.workdir) entry.workdir = options.workdir;
        if (options.simulate) {
            // The simulator has to exist before the entry is complete, because its port is known
            // only once it has been made. It overrides any address and port from the options.
            simulated = std::make_unique<SimulatedPeer>(
                options.simulatorConfigPath ? absoluteFromStart(*options.simulatorConfigPath) : "");
            entry.address = "127.0.0.1";
            entry.port = simulated->port();
            err.say("simulated device on " + entry.address + ":" + std::to_string(entry.port));
        }
        entries.push_back(std::move(entry));
    }
    std::vector<HostedDevice> devices;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DeviceEntry& entry = entries[i];
        HostedDevice hosted;
        // A timeout in the device's own entry wins; the command line's fills in only where the
        // entry has none.
        if (!entry.timeoutMs) entry.timeoutMs = options.timeoutMs;
        // For the second entry of list.json with data id 7 this gives " of device 2 (data id 7) in
        // devices file list.json". Positions count from 1.
        const std::string whose = options.devicesPath ? " of device " + std::to_string(i + 1) + " (data id " +
                                                            std::to_string(entry.dataId) +
                                                            ") in devices file " + *options.devicesPath
                                                      : "";
        if (entry.settingsPath) hosted.settings = readSettings(*entry.settingsPath, whose);
        // The entry is moved from here on, so `whose` and the settings path must be used before
        // this line.
        hosted.entry = std::move(entry);
        devices.push_back(std::move(hosted));
    }
    return devices;
}

// Makes one device ready but does not hand it settings yet. The reporter comes first so that it
// can announce the device; a missing device or a refused Init throws and ends the whole run, not
// just this device.
void createDevice(HostedDevice& hosted, KVXSocketDeviceProvider& provider,
                  const std::shared_ptr<ErrorLines>& err, HistorySink* history, RecordSink* records,
                  const std::shared_ptr<const StopWake>& wake, unsigned short localPort) {
    const std::uint32_t dataId = hosted.entry.dataId;
    hosted.reporter = std::make_shared<RoundReporter>(dataId, err, history, records);
    hosted.device.reset(provider.create());
    if (!hosted.device) throw SetupError("the plug-in's provider made no device");
    hosted.reporter->say("created device of type " + hosted.device->DeviceType() + ", data id " +
                         std::to_string(dataId));
    if (!hosted.device->Init(std::weak_ptr<KVXController>{}, dataId, deviceConfig(hosted.entry)))
        throw SetupError("device " + std::to_string(dataId) + " refused its set-up (data id, address, port)");
    DeviceState& state = stateOf(*hosted.device);
    // Set after Init and before startDevices, so that records published from the cache restore
    // onwards reach the reporter.
    state.setObserver(hosted.reporter);
    state.setLogKept(false);
    // Only a BACnet device gets the timed exchange; another kind keeps its own way of talking. The
    // exchange takes its timeout from the state after Init, and shares `wake` so that one trigger
    // reaches every device.
    if (auto* bacnet = dynamic_cast<KVXBacNetDevice*>(hosted.device.get()))
        HostAccess::installExchange(
            *bacnet, std::make_unique<TimedExchange>(makeUdpExchange(state.apduTimeout, wake, localPort),
                                                     hosted.reporter));
}

// Feeds the device its last stored record before it gets its settings. Neither a missing nor a
// refused record stops the run: both give a line and the device starts without it.
void restoreFromCache(HostedDevice& hosted, HistoryStore& history) {
    RoundReporter& reporter = *hosted.reporter;
    const std::uint32_t dataId = hosted.entry.dataId;
    const auto cached = history.cached(dataId);
    if (!cached) {
        reporter.say("no cached record of data id " + std::to_string(dataId));
        return;
    }
    // The flag must cover exactly this call: a record published inside it is shown but not
    // counted, so a restored value cannot satisfy --rounds.
    reporter.setRestoring(true);
    const bool restored = hosted.device->LoadFromCache(cached->data(), static_cast<int>(cached->size()));
    reporter.setRestoring(false);
    if (!restored)
        reporter.say("the device refused the cached record (" + std::to_string(cached->size()) + " bytes)");
}

// A false return and an exception are both only reported, so one device's bad settings do not end
// the run for the others.
void handOverSettings(HostedDevice& hosted) {
    RoundReporter& reporter = *hosted.reporter;
    try {
        const bool accepted = hosted.device->InitSetting(hosted.settings);
        reporter.say(std::string("InitSetting returned ") + (accepted ? "true" : "false"));
    } catch (const std::exception& error) {
        // As the real host does, a device whose settings failed keeps polling.
        reporter.say("InitSetting threw " + demangledTypeOf(error) + ": " + error.what() +
                     "; the device keeps running");
    } catch (...) {
        reporter.say("InitSetting threw an exception of unknown type; the device keeps running");
    }
}

// `what` names the directory's origin in the message, such as "--workdir".
void changeDirectory(const std::string& dir, const char* what) {
    if (chdir(dir.c_str()) != 0)
        throw SetupError(std::string("cannot change to ") + what + " " + dir + ": " + std::strerror(errno));
}

// The plug-in finds its signal-map file under ./ini/ of the process's working
// directory when it is handed its settings, and the working directory is the
// whole process's: one device at a time, each in its own directory, then back.
void startDevices(std::vector<HostedDevice>& devices, HistoryStore* history, bool restore) {
    // Kept as a full path, so that the way back works from whichever directory a device was given.
    const std::string start = std::filesystem::current_path().string();
    for (HostedDevice& hosted : devices) {
        changeDirectory(hosted.entry.workdir.value_or(start),
                        hosted.entry.workdir ? "--workdir" : "the start directory");
        // The restore needs a history store: `history` must not be null when `restore` is set.
        if (restore) restoreFromCache(hosted, *history);
        handOverSettings(hosted);
    }
    changeDirectory(start, "the start directory");
}

// Every device polls on; wait for all of them to reach `target` rounds, the
// deadline or a stop.
void waitForDevices(const std::vector<HostedDevice>& devices, std::optional<unsigned long> target,
                    RoundReporter::Clock::time_point deadline, const std::function<bool()>& stopped) {
    // Waiting in turn costs no extra time, as all devices poll at once and share one deadline: if
    // the first needs 10 s and the second 8 s, the second wait returns at once. A false result
    // means the deadline or a stop, which holds for the rest too.
    for (const HostedDevice& hosted : devices)
        if (!hosted.reporter->waitForRounds(target, deadline, stopped)) return;
}

// Each device's destructor joins its sampling thread, which may be waiting for
// an answer: many at once, so that a stop takes one answer's timeout, not one per device.
void stopDevices(std::vector<HostedDevice>& devices) {
    // No more threads than devices, and at most 32: 3 devices take 3 threads, 100 take 32, none
    // take none.
    const std::size_t workers = std::min<std::size_t>(devices.size(), 32);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back([&] {
            // The atomic counter hands each index to one thread only, so no device is reset twice
            // at once. Resetting an empty pointer does nothing, so calling stopDevices again is
            // harmless.
            for (std::size_t at; (at = next++) < devices.size();) devices[at].device.reset();
        });
    // The threads use `next` and `devices` by reference and must end before this function returns.
    for (std::thread& thread : threads) thread.join();
}

// Judges the run by its slowest devices: one device short of `target` is enough to lose
// kExitRoundsDone.
int exitStatus(const std::vector<HostedDevice>& devices, unsigned long target, bool stopped,
               ErrorLines& err) {
    std::vector<std::string> behind;
    for (const HostedDevice& hosted : devices)
        if (hosted.reporter->rounds() < target) behind.push_back(std::to_string(hosted.entry.dataId));
    // Checked before `stopped`, so a stop that comes after every device has its rounds still
    // counts as done.
    if (behind.empty()) return kExitRoundsDone;
    std::string ids;
    // Keeps the line short for long lists: with 23 devices behind, 20 ids are named, then " and 3
    // more".
    for (std::size_t i = 0; i < behind.size() && i < 20; ++i) ids += (i ? ", " : "") + behind[i];
    if (behind.size() > 20) ids += " and " + std::to_string(behind.size() - 20) + " more";
    const int status = stopped ? kExitStopped : kExitTimeRanOut;
    err.say("exit status " + std::to_string(status) + ": " + (stopped ? "stopped" : "the time ran out") +
            " before " + std::to_string(target) + " round" + (target == 1 ? "" : "s") + " of data id" +
            (behind.size() == 1 ? " " : "s ") + ids);
    return status;
}

// Empties an existing file. The stream lives on the heap so that its address holds while the
// record sink writes to it.
std::unique_ptr<std::ofstream> openRecords(const std::string& path) {
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file) throw SetupError("cannot write --records file " + path + ": " + std::strerror(errno));
    return file;
}

// Before any file is opened: no output may overwrite another.
void checkOutputs(const Options& options) {
    // The two standard streams take part by descriptor, as they have no path here.
    std::vector<OutputFile> outputs = {{"standard output", "", STDOUT_FILENO},
                                       {"standard error", "", STDERR_FILENO}};
    if (options.historyPath) outputs.push_back({"--history " + *options.historyPath, *options.historyPath});
    // "-" sends the records to standard error, which is in the list already.
    if (options.recordsPath && *options.recordsPath != "-")
        outputs.push_back({"--records " + *options.recordsPath, *options.recordsPath});
    if (options.summaryJsonPath)
        outputs.push_back({"--summary-json " + *options.summaryJsonPath, *options.summaryJsonPath});
    if (options.tracePath) outputs.push_back({"--trace " + *options.tracePath, *options.tracePath});
    try {
        refuseSharedOutputs(outputs);
    } catch (const SharedOutputError& error) {
        throw SetupError(error.what());
    }
}

// Written whole at the end; a file that cannot be written is an error of the run.
void writeSummaryJson(const std::string& path, const std::vector<HostedDevice>& devices, int status,
                      bool stopped) {
    Json::Value summary(Json::objectValue);
    summary["exitStatus"] = status;
    summary["stopped"] = stopped;
    Json::Value list(Json::arrayValue);
    for (const HostedDevice& hosted : devices) list.append(hosted.reporter->summaryJson());
    summary["devices"] = list;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    errno = 0;
    // The flush forces the data out now, so that a full disk shows in the stream's state at the
    // check below and not unnoticed in the destructor.
    if (file) file << Json::writeString(builder, summary) << "\n" << std::flush;
    if (!file)
        throw SetupError("cannot write --summary-json file " + path + ": " +
                         (errno ? std::strerror(errno) : "the stream failed"));
}

}  // namespace

// Locals are declared so that their reverse destruction is also the right teardown when something
// throws halfway; keep that in mind before moving a declaration.
int runSession(const Options& options, std::ostream& errStream, const std::atomic<bool>& stop) {
    // Outside the try block, because the handler below still writes to it.
    const auto err = std::make_shared<ErrorLines>(errStream);
    try {
        checkOutputs(options);
        raiseOpenFileLimit(*err);
        const std::string pluginPath = absoluteFromStart(options.pluginPath);
        // Declared before the devices so that the simulator outlives those polling it.
        std::unique_ptr<SimulatedPeer> simulated;
        std::vector<HostedDevice> devices = plannedDevices(options, simulated, *err);

        // Shared by the record sink and standard output; the wait below ends when either sets it.
        const auto failure = std::make_shared<RunFailure>();
        const auto wake = std::make_shared<StopWake>();
        std::unique_ptr<HistoryStore> history;
        std::unique_ptr<HistoryWriter> historyWriter;
        if (options.historyPath) {
            HistoryWriter::Limits limits;
            limits.giveUpAfter = std::chrono::milliseconds(options.historyTimeoutMs);
            // The store is opened with at most 1000 ms, while the writer gives up after the full
            // time: 5000 gives 1000 here and 5000 there, and 300 gives 300 to both.
            history = std::make_unique<HistoryStore>(
                absoluteFromStart(*options.historyPath), HistoryStore::Open::OrCreate,
                static_cast<int>(std::min(options.historyTimeoutMs, 1000UL)));
            historyWriter = std::make_unique<HistoryWriter>(
                *history, [err](const std::string& line) { err->say(line); }, limits);
        }
        std::unique_ptr<std::ofstream> recordsFile;
        std::unique_ptr<RecordSink> records;
        if (options.recordsPath) {
            if (*options.recordsPath != "-") recordsFile = openRecords(*options.recordsPath);
            // Declared after its file, so that the sink is gone before the stream it writes to.
            records = std::make_unique<RecordSink>(recordsFile ? *recordsFile : errStream,
                                                   *options.recordsPath == "-"
                                                       ? "the records on standard error"
                                                       : "--records file " + *options.recordsPath,
                                                   failure);
        }

        std::unique_ptr<PcapTrace> trace;
        if (options.tracePath) trace = std::make_unique<PcapTrace>(absoluteFromStart(*options.tracePath));
        // Removed after the devices are gone, before the trace closes.
        const struct TapScope {
            // Without --trace the pointer is null and no tap is set.
            explicit TapScope(DatagramTap* tap) { setDatagramTap(tap); }
            ~TapScope() { setDatagramTap(nullptr); }
        } tapScope{trace.get()};

        // The plug-in's lines, for as long as it runs; out of scope after the plug-in.
        StdoutRedirect standardOutput(failure);
        LoadedPlugin plugin(pluginPath);
        auto provider = plugin.socketDeviceProvider();
        // The devices go before the provider and the plug-in that made them.
        // An error of the set-up stops the devices too, without waiting for their answers.
        struct Teardown {
            // On the normal path this runs after the explicit stop below and finds the devices
            // already reset; it does real work only when an exception leaves this scope.
            std::vector<HostedDevice>& devices;
            const StopWake& wake;
            ~Teardown() {
                // Triggered before the joins, or each of them could sit out an answer's timeout.
                wake.trigger();
                stopDevices(devices);
            }
        } teardown{devices, *wake};
        // All devices are created before any gets its settings, so a refused set-up ends the run
        // before the first InitSetting.
        for (HostedDevice& hosted : devices)
            createDevice(hosted, *provider, err, historyWriter.get(), records.get(), wake, options.localPort);
        startDevices(devices, history.get(), options.restore);

        // The time counts from here, after the settings were handed over. Fractions work: 1.5
        // gives 1500 ms. Without --seconds there is no practical deadline.
        const auto deadline =
            options.seconds
                ? RoundReporter::Clock::now() + std::chrono::duration_cast<RoundReporter::Clock::duration>(
                                                    std::chrono::duration<double>(*options.seconds))
                : RoundReporter::Clock::time_point::max();
        // Without --rounds the run lasts its time; it still needs a round of each device.
        const unsigned long target = options.rounds.value_or(1);
        // Passes options.rounds, not `target`: without --rounds a 10 second run lasts its 10
        // seconds even if every device has a round after one, and `target` is used only for the
        // status.
        waitForDevices(devices, options.rounds, deadline, [&] { return stop.load() || failure->failed(); });
        // Read once, so that the line, the exit status and the JSON summary agree even if `stop`
        // turns true later.
        const bool stopped = stop.load();
        if (stopped) err->say("stopping");
        // Every wait for an answer ends now, so that the sampling threads stop
        // at once rather than at their timeouts.
        wake->trigger();

        // From here no sampling thread is left, so the counts are final and no device can queue
        // another history write.
        stopDevices(devices);
        provider.reset();
        // Only after the devices are gone, and before lostAny and the writer's summary are read.
        if (historyWriter) historyWriter->finish();
        for (const HostedDevice& hosted : devices)
            for (const std::string& line : hosted.reporter->summary()) err->say(line);
        if (historyWriter)
            for (const std::string& line : historyWriter->summary()) err->say(line);
        if (standardOutput.readerGone())
            err->say("the reader of standard output went away; the plug-in's later lines were dropped");
        // Causes are ranked: an output that failed comes first, then lost history, then missing
        // rounds. A run that fell short and also lost history returns kExitError, and its line
        // names the status replaced.
        int status;
        if (failure->failed()) {
            err->say(failure->line());
            err->say("exit status 1: an output could not be written");
            status = kExitError;
        } else {
            status = exitStatus(devices, target, stopped, *err);
            if (historyWriter && historyWriter->lostAny()) {
                // Lost history outranks a short run: the line says which status it replaces.
                err->say("exit status 1" +
                         (status != kExitRoundsDone ? ", not " + std::to_string(status) : std::string()) +
                         ": writes to the history file " + history->path() + " were given up");
                status = kExitError;
            }
        }
        // Last, so that the file holds the final status. If it cannot be written, the exception
        // makes the run return kExitError instead of `status`.
        if (options.summaryJsonPath) writeSummaryJson(*options.summaryJsonPath, devices, status, stopped);
        return status;
    } catch (const std::exception& error) {
        // By now unwinding has stopped the devices and closed the outputs, so this line follows
        // theirs.
        err->say(error.what());
        return kExitError;
    }
}

}  // namespace devhost
