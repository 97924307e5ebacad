// bacnet-sim: the simulated field device as a program, for desk runs and for
// tests that drive it as a process.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sim/SimulatedDevice.h"

namespace {

const char kUsage[] =
    "usage: bacnet-sim [--address IP] [--port N] [--config FILE.json] [--bi INSTANCE=STATE]... "
    "[--ai INSTANCE=VALUE]...\n"
    "  Answers ReadProperty of the present value of its binary and analog inputs over\n"
    "  BACnet/IP until SIGINT or SIGTERM. --port 0 (the default) takes a free port;\n"
    "  the first line on standard output names the address and port taken.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "INSTANCE=VALUE": the instance, and the value text after '='.
std::uint32_t splitPoint(const std::string& text, std::string& value) {
    const std::size_t equals = text.find('=');
    const std::string instance = text.substr(0, equals);
    if (equals == std::string::npos || instance.empty() || instance.size() > 7 ||
        instance.find_first_not_of("0123456789") != std::string::npos || std::stoul(instance) > 0x3FFFFF)
        throw UsageError("\"" + text + "\" is not INSTANCE=VALUE");
    value = text.substr(equals + 1);
    return static_cast<std::uint32_t>(std::stoul(instance));
}

sim::DeviceConfig configFrom(int argc, char** argv) {
    sim::DeviceConfig config;
    // The file first, whatever its place among the options, so the others override it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--config") config = sim::loadDeviceConfig(argv[i + 1]);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cerr << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc) throw UsageError(option == "--config" || option == "--port" || option == "--address" ||
                                                    option == "--bi" || option == "--ai"
                                                ? option + " needs a value"
                                                : "unknown option " + option);
        const std::string value = argv[++i];
        std::string text;
        std::size_t used = 0;
        if (option == "--config") {
            continue;
        } else if (option == "--address") {
            config.address = value;
        } else if (option == "--port") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) > 65535)
                throw UsageError("--port takes 0 to 65535");
            config.port = static_cast<unsigned short>(std::stoul(value));
        } else if (option == "--bi") {
            const std::uint32_t instance = splitPoint(value, text);
            if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(text) > 0xFFFFFFFFull)
                throw UsageError("--bi takes INSTANCE=STATE, STATE 0 to 4294967295");
            config.binaryInputs[instance] = static_cast<std::uint32_t>(std::stoull(text));
        } else if (option == "--ai") {
            const std::uint32_t instance = splitPoint(value, text);
            float number = 0;
            try {
                number = std::stof(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (text.empty() || used != text.size()) throw UsageError("--ai takes INSTANCE=NUMBER");
            config.analogInputs[instance] = number;
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    sim::DeviceConfig config;
    try {
        config = configFrom(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "bacnet-sim: " << error.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "bacnet-sim: " << error.what() << "\n";
        return 2;
    }

    // Blocked before the serving thread exists, so that it inherits the mask
    // and the signals wait for sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        sim::SimulatedDevice device(config);
        std::cout << "bacnet-sim listening on " << device.address() << ":" << device.port() << std::endl;
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::cerr << "bacnet-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
