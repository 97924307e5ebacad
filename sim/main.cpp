// bacnet-sim: the simulated field device as a program, for desk runs and for
// tests that drive it as a process.
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sim/BoundedInteger.h"
#include "sim/SimulatedDevice.h"

namespace {

// Printed to standard error for --help as well as for a mistake, so standard output carries
// nothing but the listening line that a driving process reads.
const char kUsage[] =
    "usage: bacnet-sim [--address IP] [--broadcast IP] [--port N] [--config FILE.json] [--bi "
    "INSTANCE=STATE]... "
    "[--ai INSTANCE=VALUE]...\n"
    "                  [--type INSTANCE=TYPE]...\n"
    "  Answers ReadProperty of the present value of its binary and analog inputs over\n"
    "  BACnet/IP until SIGINT or SIGTERM. --port 0 (the default) takes a free port;\n"
    "  the first line on standard output names the address and port taken. --type sends\n"
    "  a point's value as Boolean, Unsigned, Signed, Real, Double or Enumerated. It answers\n"
    "  Who-Is with I-Am; --broadcast also takes a Who-Is sent to that broadcast address.\n";

// A mistake in the command line itself. main prints the usage text after this error, but only the
// message after other exceptions, such as one from loading the configuration.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "INSTANCE=VALUE": the instance, and the value text after '='.
std::uint32_t splitPoint(const std::string& text, std::string& value) {
    const std::size_t equals = text.find('=');
    // Without an '=' find returns npos and substr yields the whole text, so "12" parses as
    // instance 12; the npos test on the next line is what rejects it. 0x3FFFFF is 4194303, the
    // largest instance that fits BACnet's 22 bits.
    const auto instance = parseBoundedInteger(text.substr(0, equals), 0, 0x3FFFFF);
    if (equals == std::string::npos || !instance) throw UsageError("\"" + text + "\" is not INSTANCE=VALUE");
    // The first '=' splits, so "7=a=b" gives the value "a=b". The value may be empty; judging it
    // is left to the caller.
    value = text.substr(equals + 1);
    return static_cast<std::uint32_t>(*instance);
}

struct CommandLine {
    sim::DeviceConfig config;
    bool help = false;
};

// Two passes over the arguments: the first loads the configuration file, the second applies the
// other options on top of it. Throws UsageError for a mistake.
CommandLine commandLineFrom(int argc, char** argv) {
    CommandLine line;
    sim::DeviceConfig& config = line.config;
    // The file first, whatever its place among the options, so the others override it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--config") config = sim::loadDeviceConfig(argv[i + 1]);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            line.help = true;
            return line;
        }
        // Past this point an option has a value after it. A last word without one is either a
        // known option cut short or an unknown word, and the message says which.
        if (i + 1 >= argc)
            throw UsageError(option == "--config" || option == "--port" || option == "--address" ||
                                     option == "--broadcast" || option == "--bi" || option == "--ai" ||
                                     option == "--type"
                                 ? option + " needs a value"
                                 : "unknown option " + option);
        const std::string value = argv[++i];
        std::string text;
        std::size_t used = 0;
        // Already loaded by the first pass. Loading it again here would wipe out the options
        // applied before it.
        if (option == "--config") {
            continue;
        } else if (option == "--address") {
            config.address = value;
        } else if (option == "--broadcast") {
            config.broadcastAddress = value;
        } else if (option == "--port") {
            const auto port = parseBoundedInteger(value, 0, 65535);
            if (!port) throw UsageError("--port takes 0 to 65535");
            config.port = static_cast<unsigned short>(*port);
        } else if (option == "--bi") {
            const std::uint32_t instance = splitPoint(value, text);
            const auto state = parseBoundedInteger(text, 0, 0xFFFFFFFFull);
            if (!state) throw UsageError("--bi takes INSTANCE=STATE, STATE 0 to 4294967295");
            // A later --bi for the same instance replaces the earlier state, and also one from the
            // file.
            config.binaryInputs[instance] = static_cast<std::uint32_t>(*state);
        } else if (option == "--ai") {
            const std::uint32_t instance = splitPoint(value, text);
            float number = 0;
            try {
                // stof stops at the first character it cannot use: "21.5x" leaves used at 4 of 5
                // characters and is refused below. An empty text needs its own test there, because
                // 0 used of 0 characters would match.
                number = std::stof(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (text.empty() || used != text.size()) throw UsageError("--ai takes INSTANCE=NUMBER");
            config.analogInputs[instance] = number;
        } else if (option == "--type") {
            const std::uint32_t instance = splitPoint(value, text);
            sim::ValueType type;
            if (!sim::valueTypeFromName(text, type))
                throw UsageError(
                    "--type takes INSTANCE=TYPE, TYPE Boolean, Unsigned, Signed, Real, Double or Enumerated");
            config.valueTypes[instance] = type;
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    sim::DeviceConfig config;
    try {
        CommandLine line = commandLineFrom(argc, argv);
        if (line.help) {
            std::cerr << kUsage;
            return 0;
        }
        config = std::move(line.config);
    } catch (const UsageError& error) {
        // UsageError derives from std::exception, so its handler has to come first. Exit status 2
        // means the device was never started; a failure while starting or running it gives 1.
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
        // std::endl flushes, so a process reading through a pipe learns the port at once and not
        // when the buffer fills.
        std::cout << "bacnet-sim listening on " << device.address() << ":" << device.port() << std::endl;
        int received = 0;
        // sigwait consumes the blocked signal, so its default action does not kill the process:
        // the device is destroyed at the end of the block and the exit status is 0.
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::cerr << "bacnet-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
