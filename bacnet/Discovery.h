#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Finding devices: Who-Is and the I-Am that answers it, both unconfirmed.
namespace bacnet {

struct InstanceRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

// BVLC Original-Broadcast-NPDU (or Original-Unicast-NPDU for a directed one),
// a local NPDU, Who-Is with the instance range when there is one.
std::vector<std::uint8_t> encodeWhoIs(const std::optional<InstanceRange>& range, bool broadcast);

// A Who-Is of the local network, unicast or broadcast; `range` empty when it
// asks every device. False for anything else.
bool decodeWhoIs(const std::uint8_t* data, std::size_t size, std::optional<InstanceRange>& range);

// Whether a device of `instance` answers a Who-Is of `range`.
bool inRange(const std::optional<InstanceRange>& range, std::uint32_t instance);

struct IAm {
    std::uint32_t instance = 0;
    std::uint32_t maxApduLengthAccepted = 1476;
    std::uint32_t segmentationSupported = 3;  // no-segmentation
    std::uint32_t vendorIdentifier = 0;
};

// An I-Am, sent back by unicast.
std::vector<std::uint8_t> encodeIAm(const IAm& iAm);

// An I-Am from BVLC to its four values; false for anything else.
bool decodeIAm(const std::uint8_t* data, std::size_t size, IAm& out);

}  // namespace bacnet
