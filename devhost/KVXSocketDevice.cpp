/*
 * Gives the socket operations of a device without any stream socket: the hooks do nothing, and
 * both SendSocketData overloads copy the bytes into the device's log and report the whole length
 * as sent.
 */
#include "host/KVXSocketDevice.h"

#include <boost/asio/buffer.hpp>

#include "devhost/HostSide.h"

KVXSocketDevice::KVXSocketDevice() = default;

KVXSocketDevice::~KVXSocketDevice() = default;

int KVXSocketDevice::process(int socket, unsigned char* data, int length) {
    return process_data(socket, data, length);
}

int KVXSocketDevice::process_data(int, unsigned char*, int) { return 0; }

void KVXSocketDevice::OnConnected(int) {}

int KVXSocketDevice::RefreshStatus() { return 0; }

int KVXSocketDevice::StartSocket(const std::string&, unsigned short) { return -1; }

void KVXSocketDevice::CloseSocket(int) {}

// The stand-in has no stream sockets: it records what would have been sent.
int KVXSocketDevice::SendSocketData(int socket, const unsigned char* data, unsigned int length) {
    devhost::SocketSend send{socket, std::vector<std::uint8_t>(data, data + length)};
    // Capturing by reference works because record runs the function before it returns, or not at
    // all when no log is kept.
    devhost::hostside::of(*this).state.record(
        [&](devhost::HostLog& log) { log.socketSends.push_back(send); });
    return static_cast<int>(length);
}

int KVXSocketDevice::SendSocketData(int socket, const std::vector<boost::asio::const_buffer>& buffers) {
    // The buffers are joined in order into one record, so pieces of 3 and 5 bytes appear as a
    // single send of 8.
    devhost::SocketSend send{socket, {}};
    for (const auto& buffer : buffers) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
        send.bytes.insert(send.bytes.end(), bytes, bytes + buffer.size());
    }
    const int sent = static_cast<int>(send.bytes.size());
    devhost::hostside::of(*this).state.record(
        [&](devhost::HostLog& log) { log.socketSends.push_back(send); });
    return sent;
}
