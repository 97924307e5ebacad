#include <time.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>

#include "devhost/app/HistoryCommand.h"
#include "devhost/app/Options.h"
#include "devhost/app/Session.h"

namespace {
std::atomic<bool> stopRequested{false};
std::atomic<long long> firstStopAt{-1};

// One stop can come twice at once: `timeout` signals the process and then its
// process group. A repeat this soon is the same request.
constexpr long long kSameStopNs = 250'000'000;

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The first signal stops the run cleanly; a later one, when the first was not
// enough (a reader of standard output that stalls, say), ends the process at
// once by the signal itself.
extern "C" void onStopSignal(int signal) {
    stopRequested.store(true);
    const long long now = monotonicNs();
    long long first = -1;
    if (firstStopAt.compare_exchange_strong(first, now) || now - first < kSameStopNs) return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "history") == 0)
        return devhost::runHistoryCommand(argc - 1, argv + 1, std::cout, std::cerr);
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
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A reader that goes away ends standard output (EPIPE), not the run.
    std::signal(SIGPIPE, SIG_IGN);
    return devhost::runSession(options, std::cerr, stopRequested);
}
