#include <csignal>
#include <cstring>
#include <iostream>

#include <atomic>

#include "devhost/app/CommissionCommands.h"
#include "devhost/app/HistoryCommand.h"
#include "devhost/app/Options.h"
#include "devhost/app/Session.h"

namespace {
std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int) { stopRequested.store(true); }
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
        std::cerr << devhost::usageText();
        return devhost::kExitRoundsDone;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return devhost::runSession(options, std::cerr, stopRequested);
}
