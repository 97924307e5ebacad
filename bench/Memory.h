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

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devhost/HostAccess.h"

namespace bench {

struct Usage {
    long addressKb = 0;
    long residentKb = 0;
    int threads = 0;
};

namespace detail {

// Reads a file of /proc line by line through fixed buffers: the measurement
// allocates nothing, so that it cannot itself raise the heap it measures (the
// C library's buffers of a stream and of a directory are 8 and 32 KiB, freed
// after each measurement but resident from the next one on).
class ProcLines {
public:
    explicit ProcLines(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~ProcLines() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProcLines(const ProcLines&) = delete;
    ProcLines& operator=(const ProcLines&) = delete;

    // The next line without its line break, cut at 511 characters; false at the end.
    bool next(char (&line)[512]) {
        std::size_t length = 0;
        bool any = false;  // an empty last line without its break is no line
        for (;;) {
            if (at_ == end_) {
                const ssize_t got = fd_ < 0 ? 0 : ::read(fd_, chunk_, sizeof chunk_);
                if (got <= 0) {
                    line[length] = '\0';
                    return any;
                }
                at_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            const char c = chunk_[at_++];
            if (c == '\n') {
                line[length] = '\0';
                return true;
            }
            if (length < sizeof line - 1) line[length++] = c;
            any = true;
        }
    }

private:
    int fd_;
    char chunk_[4096];
    std::size_t at_ = 0, end_ = 0;
};

// The sixth field of a line of /proc/self/maps ("[heap]", a file), or "-".
inline const char* mappingName(const char* line) {
    const char* at = line;
    for (int field = 0; field < 5; ++field) {
        at = std::strchr(at, ' ');
        if (at == nullptr) return "-";
        while (*at == ' ') ++at;
        if (*at == '\0') return "-";
    }
    return at;
}

}  // namespace detail

// With `perMapping` (a descriptor), every mapping's resident pages go there as
// a line "BEGIN-END PERMS RESIDENT_KB NAME", to tell which memory grew.
inline Usage usage(int perMapping = -1) {
    Usage figures;
    const long page = sysconf(_SC_PAGESIZE);
    unsigned long long address = 0, pages = 0;
    char line[512];
    detail::ProcLines maps("/proc/self/maps");
    while (maps.next(line)) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, perms) != 3 || end <= begin) continue;
        address += end - begin;
        if (std::strncmp(perms, "---", 3) == 0) continue;  // cannot be touched, so never resident
        // A file's pages are the page cache's: they come and go with the
        // machine's memory pressure, and a device's memory is not among them.
        const char* name = detail::mappingName(line);
        if (name[0] == '/') continue;
        unsigned long long own = 0;
        bool refused = false;
        for (unsigned long long from = begin; from < end;) {
            unsigned char resident[1024];
            const unsigned long long span = std::min<unsigned long long>(
                end - from, sizeof resident * static_cast<unsigned long long>(page));
            // The emulator's vector page and the like refuse: they are not the program's memory.
            if (mincore(reinterpret_cast<void*>(static_cast<std::uintptr_t>(from)), span, resident) != 0) {
                refused = true;
                break;
            }
            for (unsigned long long i = 0; i < (span + page - 1) / page; ++i) own += resident[i] & 1u;
            from += span;
        }
        if (refused) continue;
        pages += own;
        if (perMapping >= 0) {
            char text[600];
            const int length = std::snprintf(text, sizeof text, "%llx-%llx %s %llu %s\n", begin, end, perms,
                                             own * static_cast<unsigned long long>(page) / 1024, name);
            if (length > 0 && ::write(perMapping, text, std::min<std::size_t>(length, sizeof text - 1)) < 0) {
                // The listing is an aid; the figures stand without it.
            }
        }
    }
    figures.addressKb = static_cast<long>(address / 1024);
    figures.residentKb = static_cast<long>(pages * static_cast<unsigned long long>(page) / 1024);
    detail::ProcLines status("/proc/self/status");
    while (status.next(line))
        if (std::strncmp(line, "Threads:", 8) == 0) figures.threads = std::atoi(line + 8);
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
