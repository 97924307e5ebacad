/*
 * Passes datagrams to one process-wide tap, adding the local address of the socket they used.
 */
#include "devhost/DatagramTap.h"

#include <sys/socket.h>

#include <atomic>

namespace devhost {
namespace {
std::atomic<DatagramTap*> installed{nullptr};
}  // namespace

void setDatagramTap(DatagramTap* tap) { installed.store(tap); }

void tapDatagram(bool sent, int socket, const sockaddr_in& peer, const std::uint8_t* data, std::size_t size) {
    // Loaded once, so the null check and the call below use the same pointer even if another
    // thread swaps the tap.
    DatagramTap* const tap = installed.load();
    if (!tap) return;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    if (local.sin_addr.s_addr == htonl(INADDR_ANY))
        local.sin_addr = peer.sin_addr;  // loopback: the same host
    tap->datagram(sent, local, peer, data, size);
}

}  // namespace devhost
