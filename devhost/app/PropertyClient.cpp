/*
 * Reads single BACnet properties from one device over a connected UDP socket. read() encodes a
 * request under a fresh invoke id, clears out what waits in the socket, sends, and then receives
 * until a datagram decodes as the answer or the time is up. Datagrams set aside are counted by
 * reason, and the traffic goes to the trace when there is one. The buffer, the counts and the
 * invoke id have no lock, so an instance serves one thread at a time.
 */
#include "devhost/app/PropertyClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "bacnet/BacnetCodec.h"
#include "devhost/app/PcapTrace.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

using Clock = std::chrono::steady_clock;

// Why a datagram from the device is not the answer to the request outstanding.
std::string whyIgnored(const std::uint8_t* data, std::size_t size, std::uint8_t invokeId) {
    // The size is tested before each octet is read, so a short datagram gets a reason instead of a
    // read past its end.
    if (size < 4 || data[0] != 0x81) return "not BACnet/IP";
    if (size < 6 || data[4] != 0x01 || (data[5] & 0x80) != 0) return "no BACnet APDU";
    std::size_t at = 6;
    // Skips an optional network address: two octets, a length, then that many more. From 6, with a
    // length of 1 at octet 8, it goes on at 10. When the length octet is missing, adding the whole
    // size makes the check below fail.
    if ((data[5] & 0x20) != 0) at += size > at + 2 ? 3 + data[at + 2] : size;
    if ((data[5] & 0x08) != 0) at += size > at + 2 ? 3 + data[at + 2] : size;
    // The hop count, which is present only with a destination and follows both addresses.
    if ((data[5] & 0x20) != 0) ++at;
    if (at + 1 >= size) return "no BACnet APDU";
    // The type is in the upper four bits; 0 and 1 are requests.
    const int type = data[at] >> 4;
    if (type < 2 || type > 7) return "a request, not an answer";
    if (data[at + 1] != invokeId) return "another invoke id";
    return "another service, object or property";
}

}  // namespace

// Takes dotted IPv4 and an optional port from 1 to 65535, with 47808 when there is no colon. Host
// names are not looked up. The output is overwritten even when the result is false.
bool parseEndpoint(const std::string& text, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    const std::size_t colon = text.find(':');
    unsigned long long port = 47808;
    if (colon != std::string::npos) {
        const auto given = parseBoundedInteger(text.substr(colon + 1), 1, 65535);
        if (!given) return false;
        port = *given;
    }
    out.sin_port = htons(static_cast<unsigned short>(port));
    return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

std::string endpointText(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

// The destructor does not run when a constructor throws, so the failing paths below close the
// socket themselves. The random first invoke id makes it unlikely that a late answer to an earlier
// client is taken for one of ours.
PropertyClient::PropertyClient(const sockaddr_in& device, const ClientSettings& settings)
    : settings_(settings),
      device_(device),
      nextInvokeId_(static_cast<std::uint8_t>(std::random_device{}())),
      buffer_(bacnet::kMaxDatagram) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
    if (settings.localPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(settings.localPort);
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            // Saved first, since close() may change errno.
            const int error = errno;
            ::close(socket_);
            throw std::runtime_error(error == EADDRINUSE
                                         ? "local port " + std::to_string(settings.localPort) +
                                               " is taken by another program"
                                         : "cannot bind local port " + std::to_string(settings.localPort) +
                                               ": " + std::strerror(error));
        }
    }
    // Connecting sends nothing, but from here on the kernel passes on datagrams from this device's
    // address and port alone and reports a closed port as ECONNREFUSED, which read() relies on.
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&device_), sizeof(device_)) != 0) {
        const int error = errno;
        ::close(socket_);
        throw std::runtime_error("cannot reach " + endpointText(device) + ": " + std::strerror(error));
    }
    // Asked for after connecting, when the kernel has settled the local address and port that the
    // trace records.
    socklen_t length = sizeof(local_);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local_), &length);
}

PropertyClient::~PropertyClient() {
    if (socket_ >= 0) ::close(socket_);
}

void PropertyClient::traced(bool sent, const std::uint8_t* data, std::size_t size) {
    if (settings_.trace)
        settings_.trace->record(std::chrono::system_clock::now(), sent ? local_ : device_,
                                sent ? device_ : local_, data, size);
}

PropertyClient::Result PropertyClient::read(const bacnet::ReadRequest& request) {
    using Kind = bacnet::Failure::Kind;
    Result result;
    // Gives both readings of the result the same failure. Details such as systemError or timeoutMs
    // have to be set before the call, because it copies them across.
    auto fail = [&result](Kind kind) -> Result& {
        result.answer.kind = bacnet::AnswerKind::Failure;
        result.answer.failure.kind = kind;
        result.asThePlugInReadsIt.kind = bacnet::AnswerKind::Failure;
        result.asThePlugInReadsIt.failure = result.answer.failure;
        return result;
    };
    const std::uint8_t invokeId = nextInvokeId_++;
    const std::vector<std::uint8_t> datagram = bacnet::encodeReadProperty(invokeId, request);
    if (datagram.empty()) {
        result.answer.failure.detail = "the object type or instance is beyond what BACnet encodes";
        return fail(Kind::NotSent);
    }
    // Whatever waits in the socket now arrived before this request existed;
    // bounded, so that a flood cannot keep the request from going out.
    for (int i = 0; i < 256; ++i) {
        // Does not block, and ends at the first error, normally an empty queue. It also uses up a
        // refusal left from an earlier request, which the send below would otherwise report as its
        // own.
        const ssize_t old = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (old < 0) break;
        traced(false, buffer_.data(), std::min(static_cast<std::size_t>(old), buffer_.size()));
        ++ignored_["arrived before the request"];
    }
    const Clock::time_point start = Clock::now();
    // Traced before it is sent, so the request stands ahead of its answer in the file.
    traced(true, datagram.data(), datagram.size());
    if (::send(socket_, datagram.data(), datagram.size(), 0) < 0) {
        result.answer.failure.systemError = errno;
        if (errno == ECONNREFUSED) return fail(Kind::Refused);
        return fail(Kind::SendFailed);
    }
    // Fixed once, so that datagrams set aside do not lengthen the wait.
    const Clock::time_point deadline = start + settings_.timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.answer.failure.timeoutMs = static_cast<std::uint32_t>(settings_.timeout.count());
            return fail(Kind::NoAnswer);
        }
        pollfd ready{socket_, POLLIN, 0};
        // The time left was rounded down, so one is added: 3.7 ms gives 3 and a wait of 4, instead
        // of waking early and going round again.
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
        // A timeout and an interrupted wait both go back to the deadline check.
        if (polled <= 0) continue;
        // MSG_TRUNC returns the datagram's full length, which shows when it was larger than the
        // buffer. MSG_DONTWAIT matters because a socket reported ready can still turn out empty,
        // and blocking would overrun the deadline.
        const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == ECONNREFUSED) return fail(Kind::Refused);
            continue;
        }
        const auto size =
            static_cast<std::size_t>(got) < buffer_.size() ? static_cast<std::size_t>(got) : buffer_.size();
        traced(false, buffer_.data(), size);
        if (static_cast<std::size_t>(got) > buffer_.size()) {
            ++ignored_["larger than any BACnet/IP datagram"];
            continue;
        }
        // This decoder alone decides whether the wait goes on; the second one below reads the same
        // octets again for the other view of the result.
        bacnet::PropertyAnswer answer = bacnet::decodePropertyAnswer(buffer_.data(), size, invokeId, request);
        if (answer.kind == bacnet::AnswerKind::NotTheAnswer) {
            ++ignored_[whyIgnored(buffer_.data(), size, invokeId)];
            continue;
        }
        result.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        result.answer = std::move(answer);
        result.asThePlugInReadsIt = bacnet::decodeReadPropertyAnswer(buffer_.data(), size, invokeId, request);
        return result;
    }
}

}  // namespace devhost
