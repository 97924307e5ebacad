#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "devhost/DatagramTap.h"

namespace devhost {

// A packet trace that standard tools read: pcap, link type raw IPv4, each
// BACnet/IP datagram behind a synthetic IPv4 and UDP header that carry its
// real addresses and ports, stamped with the time it was sent or received.
class PcapTrace : public DatagramTap {
public:
    // Throws std::runtime_error naming the file when it cannot be written.
    explicit PcapTrace(const std::string& path);
    ~PcapTrace() override;
    PcapTrace(const PcapTrace&) = delete;
    PcapTrace& operator=(const PcapTrace&) = delete;

    void record(std::chrono::system_clock::time_point when, const sockaddr_in& from, const sockaddr_in& to,
                const std::uint8_t* payload, std::size_t size);
    // Stamped now.
    void datagram(bool sent, const sockaddr_in& local, const sockaddr_in& peer, const std::uint8_t* data,
                  std::size_t size) override;

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;  // under `mutex_`
    std::uint16_t nextId_ = 0;   // IPv4 identification, under `mutex_`
};

}  // namespace devhost
