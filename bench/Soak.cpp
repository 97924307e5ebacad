// A month of the unit's rounds in minutes: N devices of a plug-in built with a
// short pause (MORVAK7_PAUSE_MS), loaded and set up as the host does, polling
// the simulated device at 127.0.0.1:PORT in mode 1 (the unit's signal map) or
// mode 5 (the unit's thresholds), until every device has ROUNDS rounds. Every
// hundredth of the way each device gets a restore from the host's cache and
// its settings again, as a host hands them after a restart and on a change.
//
//   bench_soak PLUGIN N ROUNDS PORT MODE  ->  lines on standard error:
//   soak devices=N mode=M tenth=T rounds=R resident_kb=.. address_kb=.. threads=..
//        cpu_us_per_round=..  (the process's CPU time over the last tenth per device round)
//
// Under valgrind --tool=callgrind --toggle-collect='morvak7::do_sample()' each
// tenth is also dumped as "soak tenth=T rounds=R": the instructions of every
// device's passes and their rounds over that tenth, and the passes made in it.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "bench/Callgrind.h"
#include "bench/Memory.h"
#include "bench/UnitData.h"
#include "devhost/HostAccess.h"
#include "devhost/PluginLoader.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXSocketDevice.h"

namespace {

Json::Value unitSettings(int mode) {
    Json::Value settings(Json::objectValue);
    settings["appSetting"]["b_mode"] = std::to_string(mode);
    Json::Value& thresholds = settings["thresholdSetting"];
    thresholds = Json::Value(Json::objectValue);
    if (mode != 5) return settings;
    const auto signals = bench::unitAnalogSignals();
    for (int i = 0; i < static_cast<int>(signals.size()); ++i) {
        const bench::AnalogSignal& s = signals[static_cast<std::size_t>(i)];
        Json::Value& element = thresholds[s.key];
        element["ID"] = s.id;
        element["SignalName"] = s.key;
        element["UpValue"] = std::to_string(bench::unitUpperThreshold(i));
        element["UpReconverValue"] = std::to_string(bench::unitUpperThreshold(i) - 2.0f);
        element["UpAlarmLevel"] = std::to_string(1 + i % 3);
        element["LowValue"] = std::to_string(bench::unitLowerThreshold(i));
        element["LowReconverValue"] = std::to_string(bench::unitLowerThreshold(i) + 2.0f);
        element["LowAlarmLevel"] = std::to_string(1 + i % 3);
    }
    return settings;
}

unsigned fewestRounds(const std::vector<std::shared_ptr<bench::RoundCounter>>& counters) {
    unsigned fewest = ~0u;
    for (const auto& counter : counters) fewest = std::min(fewest, counter->rounds.load());
    return fewest;
}

unsigned long totalRounds(const std::vector<std::shared_ptr<bench::RoundCounter>>& counters) {
    unsigned long total = 0;
    for (const auto& counter : counters) total += counter->rounds.load();
    return total;
}

double cpuSeconds() {
    rusage use;
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void waitFor(const std::vector<std::shared_ptr<bench::RoundCounter>>& counters, unsigned rounds) {
    while (fewestRounds(counters) < rounds) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: bench_soak PLUGIN N ROUNDS PORT MODE" << std::endl;
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const unsigned rounds = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const int port = std::atoi(argv[4]);
    const int mode = std::atoi(argv[5]);
    if (count < 1 || rounds < 100 || (mode != 1 && mode != 5)) {
        std::cerr << "bench_soak: N >= 1, ROUNDS >= 100, MODE 1 or 5" << std::endl;
        return 2;
    }

    std::filesystem::create_directories("ini");
    bench::writeUnitSignalMap("ini/morvak7.ini");
    const Json::Value settings = unitSettings(mode);

    devhost::LoadedPlugin plugin(argv[1]);
    auto provider = plugin.socketDeviceProvider();
    Json::Value config(Json::objectValue);
    config["address"] = "127.0.0.1";
    config["port"] = port;

    std::vector<std::unique_ptr<KVXSocketDevice>> devices;
    std::vector<std::shared_ptr<bench::RoundCounter>> counters;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<KVXSocketDevice> device(provider->create());
        if (!device->Init(std::weak_ptr<KVXController>{}, 1000u + static_cast<unsigned>(i), config)) {
            std::cerr << "bench_soak: device " << i << " refused its set-up" << std::endl;
            return 1;
        }
        devhost::DeviceState& host = devhost::stateOf(*device);
        host.setLogKept(false);
        counters.push_back(std::make_shared<bench::RoundCounter>());
        host.setObserver(counters.back());
        device->InitSetting(settings);
        devices.push_back(std::move(device));
    }

    const unsigned hundredth = rounds / 100;
    double tenthCpu = cpuSeconds();
    unsigned long tenthRounds = totalRounds(counters);
    // A restore is a round too (the counters count history writes), but not a pass.
    unsigned long restores = 0, tenthRestores = 0;
    for (unsigned step = 0; step <= 100; ++step) {
        const unsigned mark = std::max(1u, step * hundredth);
        waitFor(counters, mark);
        if (step % 10 == 0) {
            const bench::Usage now = bench::usage();
            const double cpu = cpuSeconds();
            const unsigned long done = totalRounds(counters);
            const double perRound =
                done > tenthRounds ? (cpu - tenthCpu) * 1e6 / static_cast<double>(done - tenthRounds) : 0.0;
            std::cerr << "soak devices=" << count << " mode=" << mode << " tenth=" << step / 10
                      << " rounds=" << fewestRounds(counters) << " resident_kb=" << now.residentKb
                      << " address_kb=" << now.addressKb << " threads=" << now.threads
                      << " cpu_us_per_round=" << perRound << std::endl;
            // Under callgrind --toggle-collect=morvak7::do_sample(): what the
            // passes of every device cost over this tenth.
            const std::string label = "soak tenth=" + std::to_string(step / 10) + " rounds=" +
                                      std::to_string(done - tenthRounds - (restores - tenthRestores));
            bench::Collection::dump(label.c_str());
            tenthCpu = cpu;
            tenthRounds = done;
            tenthRestores = restores;
        }
        // A restore and the settings again, on this (a host's) thread.
        if (step > 0 && step < 100) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                morvak7_Data_t record;
                std::memset(&record, 0, sizeof record);
                record.data_id = 1000u + static_cast<unsigned>(i);
                record.ai_value[0] = 21.5f;
                if (devices[i]->LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record))
                    ++restores;
                devices[i]->InitSetting(settings);
            }
        }
    }
    devices.clear();
    provider.reset();
    return 0;
}
