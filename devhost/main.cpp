#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include "devhost/app/CommissionCommands.h"
#include "devhost/app/HistoryCommand.h"
#include "devhost/app/Options.h"
#include "devhost/app/Session.h"

namespace {
std::atomic<bool> stopRequested{false};

// One stop can come twice at once: `timeout` signals the process and then its
// process group. A repeat this soon is the same request.
constexpr long long kSameStopNs = 250'000'000;

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The stop signals are taken by a thread of their own with sigwait; every
// other thread (the devices' too, which inherit the mask) blocks them, so a
// signal is seen whatever those threads are blocked in. The first one stops
// the run cleanly; a later one, when the first was not enough (a reader of
// standard output that stalls, say), ends the process at once by that signal.
void watchStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        long long first = -1;
        for (;;) {
            int number = 0;
            if (sigwait(&stops, &number) != 0) continue;
            stopRequested.store(true);
            const long long now = monotonicNs();
            if (first < 0) first = now;
            if (now - first < kSameStopNs) continue;
            std::signal(number, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, number);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            std::raise(number);
            _exit(128 + number);  // not reached: the default action ends the process
        }
    }).detach();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "history") == 0)
        return devhost::runHistoryCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (argc > 1 && std::strcmp(argv[1], "read") == 0)
        return devhost::runReadCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (argc > 1 && std::strcmp(argv[1], "probe") == 0)
        return devhost::runProbeCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (argc > 1 && std::strcmp(argv[1], "discover") == 0)
        return devhost::runDiscoverCommand(argc - 1, argv + 1, std::cout, std::cerr);
    devhost::Options options;
    try {
        options = devhost::parseOptions(argc, argv);
    } catch (const devhost::UsageError& error) {
        std::cerr << "devhost: " << error.what() << std::endl;
        return devhost::kExitUsage;
    }
    if (options.help) {
        std::cout << devhost::usageText() << std::flush;
        return devhost::kExitRoundsDone;
    }
    watchStopSignals();
    // A reader that goes away ends standard output (EPIPE), not the run.
    std::signal(SIGPIPE, SIG_IGN);
    return devhost::runSession(options, std::cerr, stopRequested);
}
