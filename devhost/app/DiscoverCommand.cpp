// devhost discover: Who-Is, the I-Am answers of a bounded time, and what each
// device's object says of it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>

#include <json/value.h>

#include "bacnet/BacnetNames.h"
#include "bacnet/Discovery.h"
#include "devhost/app/CommissionCommands.h"
#include "devhost/app/CommissionOptions.h"
#include "devhost/app/Options.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

const char kDiscoverUsage[] =
    "usage: devhost discover [ADDRESS[:PORT] | --broadcast ADDRESS[:PORT]] [--instances LOW-HIGH]\n"
    "                        [--wait-ms MS] [--json] [--timeout-ms MS] [--local-port N] [--trace FILE.pcap]\n"
    "  Sends Who-Is to one address, or to the broadcast address given (255.255.255.255:47808 by\n"
    "  default), collects I-Am answers for --wait-ms (3000), then reads each device object's\n"
    "  object-name, vendor-name, model-name, firmware-revision, max-apdu-length-accepted and\n"
    "  segmentation-supported. Exit 0 when a device answered, 5 when none did.\n";

// One I-Am answer together with the address and port it came from.
struct Found {
    sockaddr_in from{};
    bacnet::IAm iAm;
};

bool operator<(const Found& a, const Found& b) {
    return std::make_tuple(ntohl(a.from.sin_addr.s_addr), ntohs(a.from.sin_port), a.iAm.instance) <
           std::make_tuple(ntohl(b.from.sin_addr.s_addr), ntohs(b.from.sin_port), b.iAm.instance);
}

// Sends the Who-Is and gathers the I-Am answers until `wait` is over.
std::set<Found> gather(const sockaddr_in& to, bool broadcast,
                       const std::optional<bacnet::InstanceRange>& range, std::chrono::milliseconds wait,
                       const ClientSettings& settings) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
    // Closes the socket on every way out of gather, the exceptions below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address. The result is not
    // checked here, because a failure then shows up at sendto, which throws.
    if (broadcast) (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(settings.localPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        // errno is saved at once, since building the message texts may change it.
        const int error = errno;
        throw std::runtime_error(error == EADDRINUSE ? "local port " + std::to_string(settings.localPort) +
                                                           " is taken by another program"
                                                     : std::string("cannot bind: ") + std::strerror(error));
    }
    // When the local port is 0 the system chooses one at bind. Reading the address back gives the
    // trace the port really used.
    socklen_t length = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // The socket is bound to all interfaces and so has no address of its own to show. From here on
    // `local` serves only the trace records, where loopback takes the place of 0.0.0.0.
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const std::vector<std::uint8_t> whoIs = bacnet::encodeWhoIs(range, broadcast);
    if (settings.trace)
        settings.trace->record(std::chrono::system_clock::now(), local, to, whoIs.data(), whoIs.size());
    if (::sendto(fd, whoIs.data(), whoIs.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0)
        throw std::runtime_error("cannot send Who-Is to " + endpointText(to) + ": " + std::strerror(errno));

    std::set<Found> found;
    std::vector<std::uint8_t> buffer(2048);
    // The steady clock keeps the length of the wait unaffected when the system time is set
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The cast drops fractions, so less than one millisecond left counts as over. The time
        // left is worked out anew on each pass, so a stream of datagrams cannot prolong the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return found;
        pollfd ready{fd, POLLIN, 0};
        // The added millisecond makes up for the dropped fraction: with 1.7 ms left the count is 1
        // and poll waits up to 2, where 1 would wake it early. The count fits an int because
        // --wait-ms is limited to 600000. A timeout and an interrupted call both go back to the
        // deadline check.
        if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        Found one;
        socklen_t fromLength = sizeof(one.from);
        // poll can report a datagram that is then discarded, for instance for a bad checksum.
        // MSG_DONTWAIT keeps the call from blocking past the deadline in that case.
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&one.from), &fromLength);
        if (got < 0) continue;
        if (settings.trace)
            settings.trace->record(std::chrono::system_clock::now(), one.from, local, buffer.data(),
                                   static_cast<std::size_t>(got));
        // A datagram that is not an I-Am is passed over without a message, though the trace above
        // has already recorded it.
        if (bacnet::decodeIAm(buffer.data(), static_cast<std::size_t>(got), one.iAm)) found.insert(one);
    }
}

}  // namespace

int runDiscoverCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CommissionOptions options;
    sockaddr_in to{};
    bool broadcast = true;
    std::optional<bacnet::InstanceRange> range;
    std::chrono::milliseconds wait(3000);
    try {
        // Its own options first; the rest are those of every commissioning command.
        std::vector<const char*> rest = {argv[0]};
        // Kept as text until all words are known, since --broadcast and a plain address exclude
        // each other.
        std::optional<std::string> broadcastText;
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            const bool ownOption = word == "--broadcast" || word == "--instances" || word == "--wait-ms";
            if (!ownOption) {
                // `rest` starts with argv[0] because parseCommissionOptions skips the first
                // element. It holds pointers into argv, not copies. A shared option's value passes
                // through here as a word of its own and keeps its place behind the option.
                rest.push_back(argv[i]);
                continue;
            }
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            const std::string value = argv[++i];
            if (word == "--broadcast") {
                broadcastText = value;
            } else if (word == "--wait-ms") {
                const auto ms = parseBoundedInteger(value, 1, 600000);
                if (!ms) throw UsageError("--wait-ms takes 1 to 600000, not \"" + value + "\"");
                wait = std::chrono::milliseconds(*ms);
            } else {
                // "100-200" splits into 100 and 200. Without a dash, substr takes the whole text
                // and high copies low, so "12" asks for instance 12 alone.
                const std::size_t dash = value.find('-');
                const auto low = parseBoundedInteger(value.substr(0, dash), 0, bacnet::kMaxInstance);
                const auto high = dash == std::string::npos
                                      ? low
                                      : parseBoundedInteger(value.substr(dash + 1), 0, bacnet::kMaxInstance);
                if (!low || !high || *low > *high)
                    throw UsageError("--instances takes LOW-HIGH, device instances 0 to 4194303");
                range = bacnet::InstanceRange{static_cast<std::uint32_t>(*low),
                                              static_cast<std::uint32_t>(*high)};
            }
        }
        // The false makes --devices an unknown option for this command.
        options = parseCommissionOptions(static_cast<int>(rest.size()), rest.data(), false);
        // Help is answered before the words are checked, but a bad option has thrown by then.
        if (options.help) {
            err << kDiscoverUsage;
            return kCommissionDone;
        }
        if (options.words.size() > 1 || (broadcastText && !options.words.empty()))
            throw UsageError("discover takes one ADDRESS[:PORT] or --broadcast ADDRESS[:PORT]");
        // With no address word the request is a broadcast, whether or not --broadcast was given;
        // that option only changes the target.
        broadcast = options.words.empty();
        const std::string target = broadcast ? broadcastText.value_or("255.255.255.255") : options.words[0];
        if (!parseEndpoint(target, to))
            throw UsageError("\"" + target + "\" is not an IPv4 address with an optional :PORT");
    } catch (const UsageError& error) {
        err << "devhost: " << error.what() << "\n" << kDiscoverUsage;
        return kCommissionUsage;
    }

    try {
        // Declared ahead of gather and the clients, which reach it through the pointer in
        // options.client, so it is destroyed after them.
        const std::unique_ptr<PcapTrace> trace = openTrace(options);
        const std::set<Found> found = gather(to, broadcast, range, wait, options.client);
        // From the same local port as the Who-Is, whose socket is closed by now.
        const ClientSettings& reading = options.client;
        // The order here is the order of the properties in the text output.
        const std::uint32_t properties[] = {bacnet::kObjectName,
                                            bacnet::kVendorName,
                                            bacnet::kModelName,
                                            bacnet::kFirmwareRevision,
                                            bacnet::kMaxApduLengthAccepted,
                                            bacnet::kSegmentationSupported};
        for (const Found& device : found) {
            PropertyClient client(device.from, reading);
            Json::Value line;
            line["address"] = endpointText(device.from);
            line["instance"] = device.iAm.instance;
            line["vendorIdentifier"] = device.iAm.vendorIdentifier;
            std::string text =
                "device " + std::to_string(device.iAm.instance) + " at " + endpointText(device.from);
            for (const std::uint32_t property : properties) {
                bacnet::ReadRequest request;
                request.objectType = bacnet::kDevice;
                request.instance = device.iAm.instance;
                request.property = property;
                // Each property is a request of its own, so one that fails does not keep the
                // others from being read.
                const PropertyClient::Result result = client.read(request);
                const std::string name = bacnet::propertyName(property);
                if (result.answer.kind == bacnet::AnswerKind::Value) {
                    const bacnet::PropertyValue& value = result.answer.value;
                    const std::string shown = bacnet::valueText(bacnet::kDevice, property, value);
                    text += ", " + name + " " + shown;
                    if (value.tag == 7) {
                        // The JSON line takes the octets themselves here, while the text output
                        // shows what valueText makes of them.
                        line[name] = value.octets;
                    } else if (value.tag == 2 && !value.beyond64Bits) {
                        // Stays a number in JSON. A value beyond 64 bits would not fit, so it
                        // falls to the branch below and is written as text.
                        line[name] = Json::UInt64(value.unsignedValue);
                    } else {
                        line[name] = shown;
                    }
                } else {
                    const std::string reason = bacnet::describeFailure(result.answer.failure);
                    text += ", " + name + " unread (" + reason + ")";
                    // An unread property stays in the object as null, so each JSON line has the
                    // same members. The reason goes to `err`, which keeps `out` to one line per
                    // device.
                    line[name] = Json::Value::null;
                    err << "devhost: read failed at device " << device.iAm.instance << " " << name << ": "
                        << reason << "\n";
                }
            }
            out << (options.json ? jsonLine(line) : text) << "\n";
        }
        err << "devhost: " << found.size() << " device" << (found.size() == 1 ? "" : "s")
            << " answered Who-Is" << (broadcast ? " sent to " : " at ") << endpointText(to) << " within "
            << wait.count() << " ms\n";
        // Failed reads do not change the status: a device that answered Who-Is but refused all six
        // properties still gives 0.
        return found.empty() ? kCommissionNoAnswer : kCommissionDone;
    } catch (const std::exception& error) {
        err << "devhost: " << error.what() << "\n";
        return kCommissionError;
    }
}

}  // namespace devhost
