#include <csignal>
#include <cstring>
#include <iostream>

#include <atomic>

#include "devhost/app/HistoryCommand.h"
#include "devhost/app/Options.h"
#include "devhost/app/Session.h"

namespace {
std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignals{0};

// The first signal stops the run cleanly; a second one, when the first was
// not enough, ends the process at once by the signal itself.
extern "C" void onStopSignal(int signal) {
    stopRequested.store(true);
    if (stopSignals.fetch_add(1) == 0) return;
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
