/*
 * Writes UDP payloads as packets of a pcap file. The constructor opens the file and writes the
 * global header once; record() then builds the IPv4 and UDP headers and the payload in memory and
 * appends them behind a record header. datagram() turns a direction into source and destination
 * and stamps the time before it calls record(). One lock spans the numbering, the writing and the
 * flush, so records from several threads do not mix.
 */
#include "devhost/app/PcapTrace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace devhost {
namespace {

constexpr std::uint32_t kLinkTypeRawIpv4 = 101;
constexpr std::uint32_t kSnapLength = 65535;

// High octet first, as the network headers need on any machine, unlike the file's own headers.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The IPv4 header checksum: the ones' complement of the ones' complement sum.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    // Carries above 16 bits are folded back in: a sum of 0x2A3F5 becomes 0xA3F5 + 2 = 0xA3F7, and
    // its complement is 0x5C08.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

PcapTrace::PcapTrace(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error(path + ": cannot be written: " + std::strerror(errno));
    // The global header in this machine's byte order, which the magic tells readers.
    const std::uint32_t magic = 0xa1b2c3d4;
    const std::uint16_t major = 2, minor = 4;
    const std::int32_t zone = 0;
    const std::uint32_t accuracy = 0, snap = kSnapLength, link = kLinkTypeRawIpv4;
    std::fwrite(&magic, 4, 1, file_);
    std::fwrite(&major, 2, 1, file_);
    std::fwrite(&minor, 2, 1, file_);
    std::fwrite(&zone, 4, 1, file_);
    std::fwrite(&accuracy, 4, 1, file_);
    std::fwrite(&snap, 4, 1, file_);
    std::fwrite(&link, 4, 1, file_);
    // Flushed at once, so that a run without a single datagram still has a complete header on
    // file.
    std::fflush(file_);
}

void PcapTrace::datagram(bool sent, const sockaddr_in& local, const sockaddr_in& peer,
                         const std::uint8_t* data, std::size_t size) {
    record(std::chrono::system_clock::now(), sent ? local : peer, sent ? peer : local, data, size);
}

PcapTrace::~PcapTrace() {
    if (file_) std::fclose(file_);
}

void PcapTrace::record(std::chrono::system_clock::time_point when, const sockaddr_in& from,
                       const sockaddr_in& to, const std::uint8_t* payload, std::size_t size) {
    // The 28 octets are 20 of IPv4 and 8 of UDP. A payload is cut at 65507 octets, which keeps the
    // total within its 16-bit field.
    if (size > kSnapLength - 28) size = kSnapLength - 28;
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::uint8_t> packet;
    packet.reserve(28 + size);
    const auto total = static_cast<std::uint16_t>(28 + size);
    packet.push_back(0x45);  // IPv4, 20-octet header
    packet.push_back(0);
    put16(packet, total);
    put16(packet, nextId_++);
    put16(packet, 0x4000);  // don't fragment
    packet.push_back(64);   // time to live
    packet.push_back(17);   // UDP
    put16(packet, 0);       // checksum, below
    const std::uint32_t source = ntohl(from.sin_addr.s_addr), destination = ntohl(to.sin_addr.s_addr);
    put16(packet, static_cast<std::uint16_t>(source >> 16));
    put16(packet, static_cast<std::uint16_t>(source));
    put16(packet, static_cast<std::uint16_t>(destination >> 16));
    put16(packet, static_cast<std::uint16_t>(destination));
    // The sum is taken with its own field still zero and after both addresses are in place, then
    // written over octets 10 and 11.
    const std::uint16_t sum = checksum(packet.data(), 20);
    packet[10] = static_cast<std::uint8_t>(sum >> 8);
    packet[11] = static_cast<std::uint8_t>(sum);
    put16(packet, ntohs(from.sin_port));
    put16(packet, ntohs(to.sin_port));
    // The UDP length counts its own header: a payload of 12 octets gives 20 here and 40 as the
    // IPv4 total.
    put16(packet, static_cast<std::uint16_t>(8 + size));
    put16(packet, 0);  // no UDP checksum, which IPv4 allows
    packet.insert(packet.end(), payload, payload + size);

    const auto since = when.time_since_epoch();
    // Whole seconds and the remainder go in separately: 1.25 s after the epoch becomes 1 and
    // 250000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const std::uint32_t header[] = {
        static_cast<std::uint32_t>(seconds.count()),
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count()),
        static_cast<std::uint32_t>(packet.size()), static_cast<std::uint32_t>(packet.size())};
    std::fwrite(header, sizeof(header), 1, file_);
    std::fwrite(packet.data(), packet.size(), 1, file_);
    std::fflush(file_);
}

}  // namespace devhost
