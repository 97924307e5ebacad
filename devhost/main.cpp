#include <csignal>
#include <iostream>

#include <atomic>

#include "devhost/app/Options.h"
#include "devhost/app/Session.h"

namespace {
std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int) { stopRequested.store(true); }
}  // namespace

int main(int argc, char** argv) {
    devhost::Options options;
    try {
        options = devhost::parseOptions(argc, argv);
    } catch (const devhost::UsageError& error) {
        std::cerr << "devhost: " << error.what() << std::endl;
        return 2;
    }
    if (options.help) {
        std::cerr << devhost::usageText();
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return devhost::runSession(options, std::cerr, stopRequested);
}
