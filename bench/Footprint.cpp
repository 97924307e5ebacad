// Memory, address space and threads of N devices of the plug-in in one
// process, loaded and set up as the host does: each device polls the
// simulated device at ADDRESS:PORT, with the unit's signal map in mode 1, in a
// host that keeps no log of its calls (a long-running host's case).
//
//   bench_footprint PLUGIN N PORT [ROUND]...  ->  lines on standard error:
//   footprint devices=N address_kb_before=.. address_kb=.. resident_kb_before=.. resident_kb=..
//             threads_before=.. threads=..          (once every device has made its first round)
//   memory devices=N rounds=R resident_kb=..        (once every device has made R rounds;
//                                                    each mapping's share in mappings-R.txt)
//
// Resident memory is counted with mincore(2) over the process's own anonymous
// mappings (heaps, stacks, the per-thread heaps of the C library), so that
// under user-mode emulation it is the emulated program's memory and not the
// emulator's; mapped files are left out. The figures that matter are
// differences. Address space is every mapping, reservations included: that is
// what a 32-bit process runs out of.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "bench/Memory.h"
#include "bench/UnitData.h"
#include "devhost/HostAccess.h"
#include "devhost/PluginLoader.h"
#include "host/KVXSocketDevice.h"

using bench::RoundCounter;
using bench::Usage;
using bench::usage;
using bench::waitForRounds;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bench_footprint PLUGIN N PORT [ROUND]..." << std::endl;
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const int port = std::atoi(argv[3]);
    std::vector<unsigned> marks;
    for (int i = 4; i < argc; ++i) marks.push_back(static_cast<unsigned>(std::atoi(argv[i])));

    // The unit's signal map, found by model name in ./ini/.
    std::filesystem::create_directories("ini");
    bench::writeUnitSignalMap("ini/morvak7.ini");

    devhost::LoadedPlugin plugin(argv[1]);
    auto provider = plugin.socketDeviceProvider();
    {
        // The first device pays for what every device shares (statics, locale).
        std::unique_ptr<KVXSocketDevice> warmup(provider->create());
    }

    Json::Value config(Json::objectValue);
    config["address"] = "127.0.0.1";
    config["port"] = port;
    Json::Value settings(Json::objectValue);
    settings["appSetting"]["b_mode"] = "1";

    const Usage before = usage();
    std::vector<std::unique_ptr<KVXSocketDevice>> devices;
    std::vector<std::shared_ptr<RoundCounter>> counters;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<KVXSocketDevice> device(provider->create());
        if (!device->Init(std::weak_ptr<KVXController>{}, 1000u + static_cast<unsigned>(i), config)) {
            std::cerr << "bench_footprint: device " << i << " refused its set-up" << std::endl;
            return 1;
        }
        devhost::DeviceState& host = devhost::stateOf(*device);
        host.setLogKept(false);
        counters.push_back(std::make_shared<RoundCounter>());
        host.setObserver(counters.back());
        device->InitSetting(settings);
        devices.push_back(std::move(device));
    }
    // Under emulation on a loaded machine 1 000 first passes take minutes.
    if (!waitForRounds(counters, 1, std::chrono::seconds(60 + count / 4))) {
        std::cerr << "bench_footprint: a device made no round" << std::endl;
        return 1;
    }
    const Usage polling = usage();
    std::cerr << "footprint devices=" << count << " address_kb_before=" << before.addressKb
              << " address_kb=" << polling.addressKb << " resident_kb_before=" << before.residentKb
              << " resident_kb=" << polling.residentKb << " threads_before=" << before.threads
              << " threads=" << polling.threads << std::endl;

    for (unsigned mark : marks) {
        // A round every 5 s and the pass's length, which a loaded machine
        // stretches; all devices alike.
        if (!waitForRounds(counters, mark, std::chrono::seconds(30 + 10 * mark))) {
            std::cerr << "bench_footprint: the devices did not reach " << mark << " rounds" << std::endl;
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "mappings-%u.txt", mark);
        const int mappings = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const long residentKb = usage(mappings).residentKb;
        if (mappings >= 0) ::close(mappings);
        std::cerr << "memory devices=" << count << " rounds=" << mark << " resident_kb=" << residentKb
                  << std::endl;
    }
    devices.clear();
    provider.reset();
    return 0;
}
