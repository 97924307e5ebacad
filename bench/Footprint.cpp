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

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "bench/UnitData.h"
#include "devhost/HostAccess.h"
#include "devhost/PluginLoader.h"
#include "host/KVXSocketDevice.h"

namespace {

// The sixth field of a line of /proc/self/maps ("[heap]", a file), or "-".
std::string mappingName(const std::string& line) {
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        at = line.find(' ', at);
        if (at == std::string::npos) return "-";
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) return "-";
    }
    return line.substr(at);
}

struct Usage {
    long addressKb = 0;
    long residentKb = 0;
    int threads = 0;
};

// With `perMapping`, every mapping's resident pages go there as a line
// "BEGIN-END PERMS RESIDENT_KB NAME", to tell which memory grew.
Usage usage(std::ostream* perMapping = nullptr) {
    Usage figures;
    std::ifstream maps("/proc/self/maps");
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident;
    unsigned long long address = 0, pages = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || end <= begin) continue;
        address += end - begin;
        if (std::strncmp(perms, "---", 3) == 0) continue;  // cannot be touched, so never resident
        // A file's pages are the page cache's: they come and go with the
        // machine's memory pressure, and a device's memory is not among them.
        if (mappingName(line)[0] == '/') continue;
        resident.resize(static_cast<std::size_t>((end - begin + page - 1) / page));
        // The emulator's vector page and the like refuse: they are not the program's memory.
        if (mincore(reinterpret_cast<void*>(static_cast<std::uintptr_t>(begin)), end - begin,
                    resident.data()) != 0)
            continue;
        unsigned long long own = 0;
        for (unsigned char bits : resident) own += bits & 1u;
        pages += own;
        if (perMapping != nullptr)
            *perMapping << std::hex << begin << "-" << end << std::dec << " " << perms << " "
                        << own * static_cast<unsigned long long>(page) / 1024 << " " << mappingName(line)
                        << "\n";
    }
    figures.addressKb = static_cast<long>(address / 1024);
    figures.residentKb = static_cast<long>(pages * static_cast<unsigned long long>(page) / 1024);
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++figures.threads;
        closedir(tasks);
    }
    return figures;
}

// Counts a device's rounds by its history writes; keeps nothing.
class RoundCounter : public devhost::HostObserver {
public:
    void onHistory(const std::vector<std::uint8_t>&) override { rounds.fetch_add(1); }
    std::atomic<unsigned> rounds{0};
};

bool waitForRounds(const std::vector<std::shared_ptr<RoundCounter>>& counters, unsigned rounds,
                   std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const auto& counter : counters) {
        while (counter->rounds.load() < rounds) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

}  // namespace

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
    if (!waitForRounds(counters, 1, std::chrono::seconds(60))) {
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
        std::ofstream mappings("mappings-" + std::to_string(mark) + ".txt");
        std::cerr << "memory devices=" << count << " rounds=" << mark
                  << " resident_kb=" << usage(&mappings).residentKb << std::endl;
    }
    devices.clear();
    provider.reset();
    return 0;
}
