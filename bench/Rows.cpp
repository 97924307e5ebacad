// Every row of the table beside its floor, in one program.
//
//   bench_rows count   under valgrind --tool=callgrind --collect-atstart=no:
//                      each side of each row is counted over K runs and
//                      dumped as "row=ID side=measured|floor runs=K items=N"
//   bench_check        (the same rows, built with a host that records its
//                      calls) runs each side three times from the same start
//                      and fails unless both wrote the same lines and made
//                      the same host calls with the same arguments
//   bench_rows time [REPETITIONS]
//                      the same sides timed natively, interleaved at random;
//                      one line per row on standard error:
//                      time row=ID items=N measured_ns=.. floor_ns=..
//
// It works in the current directory, where it writes ./ini/4711.ini. The
// plug-in's log lines and the floors' go to standard output.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "bench/Callgrind.h"
#ifdef BENCH_RECORD_CALLS
#include "bench/CallRecord.h"
#endif
#include "bench/FloorDevice.h"
#include "bench/UnitData.h"
#include "driver/morvak7.h"
#include "testing/LayerDriver.h"
#include "testing/Morvak7Probe.h"

namespace {

using bench::Collection;
using bench::FloorDevice;

// Signal keys that sort as their numbers do, so key order is index order.
std::string signalKey(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "sig%06d", i);
    return text;
}

// The driver of the unit, set up by the host with an address; its mode and
// tables are set as its settings would set them, without the sampling thread
// that its InitSetting starts.
std::shared_ptr<morvak7> unitDevice(int mode) {
    auto device = std::make_shared<morvak7>();
    Json::Value config(Json::objectValue);
    config["address"] = "127.0.0.1";
    if (!device->Init(std::weak_ptr<KVXController>{}, 1000, config)) std::abort();
    Morvak7Probe::setMode(*device, mode);
    return device;
}

// A driver of the layer alone whose GenJsonData writes the round's values.
std::shared_ptr<LayerDriver> valueDevice(int mode, const std::vector<double>& even,
                                         const std::vector<double>& odd) {
    auto device = std::make_shared<LayerDriver>();
    device->b_mode_ = mode;
    device->jsonData_ = Json::Value(Json::objectValue);
    auto values = std::make_shared<bench::ValueSource>(even, odd);
    device->setValueSource([values](Json::Value& current) { values->fill(current); });
    return device;
}

struct Side {
    std::function<void()> prepare;  // neither counted nor timed
    std::function<void()> run;
#ifdef BENCH_RECORD_CALLS
    // What the side leaves behind that later rounds see. Only bench_check has
    // it: the counted program's heap, and so its allocator's paths, stay as
    // they were.
    std::function<std::string()> state = [] { return std::string(); };
#endif
};

#ifdef BENCH_RECORD_CALLS
// The current values and the change-report settings' last reports: what a
// round leaves for the next one to see.
std::string leftBehind(const Json::Value& current,
                       const std::map<std::string, KVXVDevice::BAOSetting>& reports = {}) {
    std::string text = current.toStyledString();
    for (const auto& entry : reports)
        text += entry.first + "=" + std::to_string(entry.second.lastReportValue) + "\n";
    return text;
}
#define BENCH_LEFT_BEHIND(side, what) all.back().side.state = what
#else
#define BENCH_LEFT_BEHIND(side, what) static_cast<void>(0)
#endif

struct Row {
    std::string id;
    int items;  // the figure is per run divided by this
    int runs;   // counted runs
    Side measured;
    Side floor;
};

const std::function<void()> kNothing = [] {};

// --- the unit's setup ---------------------------------------------------------

void unitSignalMap(morvak7& device) {
    for (const bench::AnalogSignal& s : bench::unitAnalogSignals())
        Morvak7Probe::setSignal(device, s.key, s.id, s.name);
}
void unitSignalMap(FloorDevice& floor) {
    for (const bench::AnalogSignal& s : bench::unitAnalogSignals()) floor.signalMap[s.key] = {s.id, s.name};
}

// Each signal's upper and lower threshold (tables 0 and 2 of four).
template <typename Store>
void unitThresholds(Store store) {
    const auto signals = bench::unitAnalogSignals();
    for (int i = 0; i < static_cast<int>(signals.size()); ++i) {
        const bench::AnalogSignal& s = signals[static_cast<std::size_t>(i)];
        const float upper = bench::unitUpperThreshold(i), lower = bench::unitLowerThreshold(i);
        store(0, s.key, unidata::ThresholdTuple(s.id + "001", upper, upper - 2.0f, false, 1 + i % 3));
        store(2, s.key, unidata::ThresholdTuple(s.id + "003", lower, lower + 2.0f, false, 1 + i % 3));
    }
}

// --- rounds with values ---------------------------------------------------------

struct Mode5Data {
    std::vector<float> thresholds;
    std::vector<double> even, odd;
};

// Signal i goes to table i % 4 (upper, second upper, lower, second lower).
// Every value lies beyond its threshold on the alarming side, so every check
// raises or holds an alarm and makes both texts.
Mode5Data mode5Data(int n) {
    Mode5Data data;
    for (int i = 0; i < n; ++i) {
        const bool upper = (i % 4) < 2;
        const float threshold =
            upper ? 25.3f + static_cast<float>(i % 97) * 0.1f : 10.7f - static_cast<float>(i % 89) * 0.1f;
        data.thresholds.push_back(threshold);
        const double beyond = upper ? 1.0 : -1.0;
        data.even.push_back(threshold + beyond * (1.3 + (i % 7) * 0.01));
        data.odd.push_back(threshold + beyond * (2.1 + (i % 5) * 0.01));
    }
    return data;
}

void mode5Tables(const Mode5Data& data, unidata::ThresholdMap* tables[4]) {
    for (int i = 0; i < static_cast<int>(data.thresholds.size()); ++i) {
        const bool upper = (i % 4) < 2;
        const float threshold = data.thresholds[static_cast<std::size_t>(i)];
        (*tables[i % 4])[signalKey(i)] = unidata::ThresholdTuple(
            "alarm" + std::to_string(i), threshold, threshold + (upper ? -2.0f : 2.0f), false, 1 + i % 3);
    }
}

std::string signalId(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "0101%05d", i);
    return text;
}

// Each value moves by 1 from round to round, beyond the absolute band of 0.5,
// so every signal is checked and reported in every round.
struct Mode1Data {
    std::vector<double> even, odd;
};

Mode1Data mode1Data(int n) {
    Mode1Data data;
    for (int i = 0; i < n; ++i) {
        data.even.push_back(20.0 + (i % 100) * 0.25);
        data.odd.push_back(21.0 + (i % 100) * 0.25);
    }
    return data;
}

KVXVDevice::BAOSetting absoluteBand() {
    KVXVDevice::BAOSetting setting;
    setting.absoluteEnabled = true;
    setting.absoluteDelta = 0.5f;
    setting.percentDelta = 0.0f;
    setting.periodMinutes = 0.0f;
    setting.lastReportTime = 0;
    setting.lastReportValue = 0.0f;
    return setting;
}

// --- the rows -------------------------------------------------------------------

constexpr unsigned kLoadDataId = 4711;

std::vector<Row> rows() {
    std::vector<Row> all;

    {  // A pass of the unit's device in mode 1 with its signal map.
        auto device = unitDevice(1);
        unitSignalMap(*device);
        auto floor = std::make_shared<FloorDevice>();
        floor->m_ip = "127.0.0.1";
        unitSignalMap(*floor);
        all.push_back({"pass", 1, 20, {kNothing, [device] { device->do_sample(); }}, {kNothing, [floor] {
                                                                                          floor->pass();
                                                                                      }}});
        BENCH_LEFT_BEHIND(measured, ([device] { return leftBehind(Morvak7Probe::currentValues(*device)); }));
        BENCH_LEFT_BEHIND(floor, ([floor] { return leftBehind(floor->current); }));
    }
    for (int mode : {1, 3, 5}) {  // Rounds without values: what the unit runs.
        auto device = unitDevice(mode);
        auto floor = std::make_shared<FloorDevice>();
        floor->mode = mode;
        if (mode == 1) {
            unitSignalMap(*device);
            unitSignalMap(*floor);
        } else if (mode == 5) {
            unitThresholds([&](int table, const std::string& key, const unidata::ThresholdTuple& tuple) {
                Morvak7Probe::setThreshold(*device, table, key, tuple);
            });
            unidata::ThresholdMap* tables[] = {&floor->up, &floor->up2, &floor->low, &floor->low2};
            unitThresholds([&](int table, const std::string& key, const unidata::ThresholdTuple& tuple) {
                (*tables[table])[key] = tuple;
            });
        }
        all.push_back({"round-mode" + std::to_string(mode) + "-novalues",
                       1,
                       20,
                       {kNothing, [device] { device->RoundDone(); }},
                       {kNothing, [floor] { floor->round(); }}});
        BENCH_LEFT_BEHIND(measured, ([device] { return leftBehind(Morvak7Probe::currentValues(*device)); }));
        BENCH_LEFT_BEHIND(floor, ([floor] { return leftBehind(floor->current); }));
    }
    for (int n : {100, 1000}) {
        const Mode5Data data = mode5Data(n);
        auto device = valueDevice(5, data.even, data.odd);
        auto floor = std::make_shared<FloorDevice>();
        floor->mode = 5;
        floor->values = bench::ValueSource(data.even, data.odd);
        floor->current = Json::Value(Json::objectValue);
        unidata::ThresholdMap* deviceTables[] = {&device->upThresholdMap_, &device->up2ThresholdMap_,
                                                 &device->lowThresholdMap_, &device->low2ThresholdMap_};
        unidata::ThresholdMap* floorTables[] = {&floor->up, &floor->up2, &floor->low, &floor->low2};
        mode5Tables(data, deviceTables);
        mode5Tables(data, floorTables);
        for (int i = 0; i < n; ++i) {
            device->jsonData_[signalKey(i)] = Json::Value();
            floor->current[signalKey(i)] = Json::Value();
        }
        all.push_back({"round-mode5-n" + std::to_string(n),
                       n,
                       n >= 1000 ? 5 : 10,
                       {kNothing, [device] { device->RoundDone(); }},
                       {kNothing, [floor] { floor->round(); }}});
        BENCH_LEFT_BEHIND(measured, ([device] { return leftBehind(device->jsonData_); }));
        BENCH_LEFT_BEHIND(floor, ([floor] { return leftBehind(floor->current); }));
    }
    for (int n : {100, 1000}) {
        const Mode1Data data = mode1Data(n);
        auto device = valueDevice(1, data.even, data.odd);
        auto floor = std::make_shared<FloorDevice>();
        floor->values = bench::ValueSource(data.even, data.odd);
        floor->current = Json::Value(Json::objectValue);
        for (int i = 0; i < n; ++i) {
            device->aiSignalMap_[signalKey(i)] = {signalId(i), "signal " + std::to_string(i)};
            floor->signalMap[signalKey(i)] = {signalId(i), "signal " + std::to_string(i)};
            device->m_aoReportSettings[signalId(i)] = absoluteBand();
            floor->m_aoReportSettings[signalId(i)] = absoluteBand();
            device->jsonData_[signalKey(i)] = Json::Value();
            floor->current[signalKey(i)] = Json::Value();
        }
        all.push_back({"round-mode1-n" + std::to_string(n),
                       n,
                       n >= 1000 ? 5 : 10,
                       {kNothing, [device] { device->RoundDone(); }},
                       {kNothing, [floor] { floor->round(); }}});
        BENCH_LEFT_BEHIND(measured,
                          ([device] { return leftBehind(device->jsonData_, device->m_aoReportSettings); }));
        BENCH_LEFT_BEHIND(floor, ([floor] { return leftBehind(floor->current, floor->m_aoReportSettings); }));
    }
    {  // The signal-map load of a fresh device, per line of the file.
        auto settings = std::make_shared<Json::Value>(Json::objectValue);
        (*settings)["appSetting"]["b_mode"] = "1";
        auto device = std::make_shared<std::unique_ptr<LayerDriver>>();
        auto floor = std::make_shared<std::unique_ptr<FloorDevice>>();
        all.push_back({"load",
                       bench::unitSignalMapLines(),
                       10,
                       {[device] { device->reset(new LayerDriver(kLoadDataId)); },
                        [device, settings] {
                            if (!(*device)->InitSetting(*settings) || (*device)->aiSignalMap_.size() != 50)
                                std::abort();
                        }},
                       {[floor] {
                            floor->reset(new FloorDevice);
                            (*floor)->Init(std::weak_ptr<KVXController>{}, kLoadDataId, Json::Value());
                        },
                        [floor, settings] {
                            if (!(*floor)->load(*settings) || (*floor)->signalMap.size() != 50) std::abort();
                        }}});
    }
    return all;
}

void writeSignalMapFile() {
    std::filesystem::create_directories("ini");
    bench::writeUnitSignalMap("ini/" + std::to_string(kLoadDataId) + ".ini");
}

// --- counting -------------------------------------------------------------------

constexpr int kWarmupRuns = 3;

void countSide(const Row& row, const Side& side, const char* name) {
    for (int w = 0; w < kWarmupRuns; ++w) {
        side.prepare();
        side.run();
    }
    Collection::zero();
    for (int k = 0; k < row.runs; ++k) {
        side.prepare();
        Collection::on();
        side.run();
        Collection::off();
    }
    char label[160];
    std::snprintf(label, sizeof label, "row=%s side=%s runs=%d items=%d", row.id.c_str(), name, row.runs,
                  row.items);
    Collection::dump(label);
}

int count(const std::vector<Row>& all) {
    if (!Collection::underValgrind()) {
        std::fprintf(stderr,
                     "bench_rows count: run it under valgrind --tool=callgrind --collect-atstart=no\n");
        return 2;
    }
    for (const Row& row : all) {
        countSide(row, row.measured, "measured");
        countSide(row, row.floor, "floor");
    }
    return 0;
}

// --- timing ---------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Nanoseconds per run over `runs` runs, the preparations left out.
double timeSide(const Side& side, int runs) {
    Clock::duration total{};
    for (int k = 0; k < runs; ++k) {
        side.prepare();
        const Clock::time_point start = Clock::now();
        side.run();
        total += Clock::now() - start;
    }
    return std::chrono::duration<double, std::nano>(total).count() / runs;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int time(const std::vector<Row>& all, int repetitions) {
    // Enough runs for about 2 ms a batch, from one calibrating batch.
    std::vector<int> runs;
    for (const Row& row : all) {
        const double once = std::max(timeSide(row.measured, 3), timeSide(row.floor, 3));
        runs.push_back(std::max(1, std::min(2000, static_cast<int>(2e6 / std::max(once, 1.0)))));
    }
    std::vector<std::pair<std::size_t, int>> order;  // row, side (0 measured, 1 floor)
    for (std::size_t r = 0; r < all.size(); ++r) order.push_back({r, 0}), order.push_back({r, 1});
    std::vector<std::vector<double>> measured(all.size()), floors(all.size());
    std::mt19937 random(20261221u);
    for (int rep = 0; rep < repetitions; ++rep) {
        std::shuffle(order.begin(), order.end(), random);
        for (const auto& item : order) {
            const Row& row = all[item.first];
            if (item.second == 0) {
                measured[item.first].push_back(timeSide(row.measured, runs[item.first]));
            } else {
                floors[item.first].push_back(timeSide(row.floor, runs[item.first]));
            }
        }
    }
    for (std::size_t r = 0; r < all.size(); ++r) {
        std::fprintf(stderr, "time row=%s items=%d measured_ns=%.1f floor_ns=%.1f\n", all[r].id.c_str(),
                     all[r].items, median(measured[r]), median(floors[r]));
    }
    return 0;
}

#ifdef BENCH_RECORD_CALLS
// --- checking -------------------------------------------------------------------

// What one side wrote to standard output and asked of the host in `runs` runs.
std::string observe(const Side& side, int runs) {
    std::fflush(stdout);
    std::cout.flush();
    char path[] = "/tmp/bench-check-XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(STDOUT_FILENO);
    if (file < 0 || saved < 0 || ::dup2(file, STDOUT_FILENO) < 0) std::abort();
    bench::callRecord().clear();
    for (int k = 0; k < runs; ++k) {
        side.prepare();
        side.run();
    }
    std::cout.flush();
    std::fflush(stdout);
    if (::dup2(saved, STDOUT_FILENO) < 0) std::abort();
    ::close(saved);
    std::string seen = "-- lines\n";
    ::lseek(file, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t got; (got = ::read(file, chunk, sizeof chunk)) > 0;)
        seen.append(chunk, static_cast<std::size_t>(got));
    ::close(file);
    ::unlink(path);
    return seen + "-- calls\n" + bench::callRecord() + "-- left behind\n" + side.state();
}

int check(const std::vector<Row>& all) {
    int failed = 0;
    for (const Row& row : all) {
        const std::string measured = observe(row.measured, 3);
        const std::string floor = observe(row.floor, 3);
        const bool same = measured == floor;
        std::fprintf(stderr, "check row=%s %s (%zu bytes)\n", row.id.c_str(), same ? "same" : "DIFFERENT",
                     measured.size());
        if (!same) {
            ++failed;
            std::fprintf(stderr, "measured:\n%s\nfloor:\n%s\n", measured.c_str(), floor.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef BENCH_RECORD_CALLS
    writeSignalMapFile();
    return check(rows());
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "count" && mode != "time") {
        std::fprintf(stderr, "usage: bench_rows count | bench_rows time [REPETITIONS]\n");
        return 2;
    }
    writeSignalMapFile();
    const std::vector<Row> all = rows();
    if (mode == "count") return count(all);
    return time(all, argc > 2 ? std::max(1, std::atoi(argv[2])) : 15);
}
