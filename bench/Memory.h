#pragma once
// The process's own memory, address space and threads, and a count of each
// device's rounds, for the programs that load the plug-in as the host does
// (bench_footprint, bench_soak).
//
// Resident memory is counted with mincore(2) over the process's own anonymous
// mappings (heaps, stacks, the per-thread heaps of the C library), so that
// under user-mode emulation it is the emulated program's memory and not the
// emulator's; mapped files are left out. Address space is every mapping,
// reservations included: that is what a 32-bit process runs out of.

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devhost/HostAccess.h"

namespace bench {

// The sixth field of a line of /proc/self/maps ("[heap]", a file), or "-".
inline std::string mappingName(const std::string& line) {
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
inline Usage usage(std::ostream* perMapping = nullptr) {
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

inline bool waitForRounds(const std::vector<std::shared_ptr<RoundCounter>>& counters, unsigned rounds,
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

}  // namespace bench
