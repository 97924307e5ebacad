/*
 * Builds Who-Is and I-Am datagrams and reads them back. Both decoders pass the datagram through
 * apduOf first and then require the contents to end exactly at its last octet. An asker sends
 * encodeWhoIs; a device hands the range from decodeWhoIs to inRange and answers with encodeIAm,
 * which the asker reads with decodeIAm. Nothing is kept between calls.
 */
#include "bacnet/Discovery.h"

#include "bacnet/BacnetCodec.h"
#include "bacnet/Property.h"

namespace bacnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUnconfirmed = 0x10;
constexpr std::uint8_t kIAm = 0;
constexpr std::uint8_t kWhoIs = 8;

// The APDU's offset of a local BVLC/NPDU datagram whose length field is right; 0 when it is not one.
std::size_t apduOf(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || data[0] != 0x81 || (data[1] != 0x0A && data[1] != 0x0B)) return 0;
    if ((static_cast<std::size_t>(data[2]) << 8 | data[3]) != size) return 0;
    // A network message, or a destination or source address (0x80, 0x20, 0x08), is refused: the
    // APDU would no longer start at octet 6.
    if (data[4] != 0x01 || (data[5] & 0xA8) != 0) return 0;
    return 6;
}

}  // namespace

Bytes encodeWhoIs(const std::optional<InstanceRange>& range, bool broadcast) {
    Bytes out = {0x81,  static_cast<std::uint8_t>(broadcast ? 0x0B : 0x0A), 0, 0, 0x01, 0x00, kUnconfirmed,
                 kWhoIs};
    if (range) {
        appendContextUnsigned(out, 0, range->low);
        appendContextUnsigned(out, 1, range->high);
    }
    // The length counts the whole datagram, so it is filled in last: 8 octets without a range, 13
    // for 1 to 300 (09 01, then 1A 01 2C).
    out[2] = static_cast<std::uint8_t>(out.size() >> 8);
    out[3] = static_cast<std::uint8_t>(out.size());
    return out;
}

bool decodeWhoIs(const std::uint8_t* data, std::size_t size, std::optional<InstanceRange>& range) {
    std::size_t at = apduOf(data, size);
    if (at == 0 || size - at < 2 || data[at] != kUnconfirmed || data[at + 1] != kWhoIs) return false;
    at += 2;
    // Cleared before the limits are read, so malformed limits leave it empty too; the return value
    // alone tells that from a question to every device.
    range.reset();
    if (at == size) return true;
    InstanceRange given;
    if (!readContextUnsigned(data, size, at, 0, given.low) ||
        !readContextUnsigned(data, size, at, 1, given.high) || at != size)
        return false;
    range = given;
    return true;
}

bool inRange(const std::optional<InstanceRange>& range, std::uint32_t instance) {
    return !range || (range->low <= instance && instance <= range->high);
}

Bytes encodeIAm(const IAm& iAm) {
    Bytes apdu = {kUnconfirmed, kIAm};
    appendObjectIdentifier(apdu, kDevice, iAm.instance);
    appendUnsigned(apdu, iAm.maxApduLengthAccepted);
    appendEnumerated(apdu, iAm.segmentationSupported);
    appendUnsigned(apdu, iAm.vendorIdentifier);
    return unicastDatagram(apdu);
}

bool decodeIAm(const std::uint8_t* data, std::size_t size, IAm& out) {
    std::size_t at = apduOf(data, size);
    if (at == 0 || size - at < 2 || data[at] != kUnconfirmed || data[at + 1] != kIAm) return false;
    at += 2;
    // Four application-tagged values, each of a fixed tag and with its length in the tag octet.
    const int tags[] = {12, 2, 9, 2};
    std::uint32_t values[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (at >= size) return false;
        const std::size_t length = data[at] & 0x07;
        if ((data[at] >> 4) != tags[i] || (data[at] & 0x08) != 0 || length < 1 || length > 4 ||
            size - at - 1 < length)
            return false;
        for (std::size_t k = 1; k <= length; ++k) values[i] = values[i] << 8 | data[at + k];
        at += 1 + length;
    }
    if (at != size || (values[0] >> 22) != kDevice) return false;
    // Written only after all checks have passed, so a false return leaves `out` as it was.
    out.instance = values[0] & kMaxInstance;
    out.maxApduLengthAccepted = values[1];
    out.segmentationSupported = values[2];
    out.vendorIdentifier = values[3];
    return true;
}

}  // namespace bacnet
