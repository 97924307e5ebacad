#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace devhost {

// Where the stand-in's BACnet/IP client hands a copy of every datagram it
// sends and receives, those it sets aside included, for a packet trace.
class DatagramTap {
public:
    virtual ~DatagramTap() = default;
    virtual void datagram(bool sent, const sockaddr_in& local, const sockaddr_in& peer,
                          const std::uint8_t* data, std::size_t size) = 0;
};

// Process-wide. Installed before the devices exist and removed (nullptr) after
// they are gone; the tap must outlive every exchange in between.
void setDatagramTap(DatagramTap* tap);

// Hands the datagram to the tap, if one is installed; `socket` tells the local end.
void tapDatagram(bool sent, int socket, const sockaddr_in& peer, const std::uint8_t* data, std::size_t size);

}  // namespace devhost
