/*
 * Builds BACnet/IP ReadProperty requests and decodes the datagrams that come back, without doing
 * any network work itself. A bounds-checked Reader walks the link, network and application headers
 * in order, and the value ends up as four bytes in the answer's slot with a tag for its type.
 * Until the invoke id matches, anything unexpected is NotTheAnswer, so a caller can go on waiting;
 * after that, malformed content is a Failure. The same request must be given to both functions,
 * since the answer is checked against it.
 */
#include "devhost/bacnet/BacnetCodec.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace devhost::bacnet {
namespace {

constexpr std::uint8_t kBvlcType = 0x81;
constexpr std::uint8_t kOriginalUnicast = 0x0A;
constexpr std::uint8_t kServiceReadProperty = 12;

// Compared with the high four bits of the first application octet. The range check in
// decodeReadPropertyAnswer needs kSimpleAck to stay the lowest and kAbort the highest.
enum PduType : std::uint8_t {
    kSimpleAck = 2,
    kComplexAck = 3,
    kSegmentAck = 4,
    kError = 5,
    kReject = 6,
    kAbort = 7,
};

// Unsigned contents take the fewest octets, 1 to 4.
void appendContextUnsigned(std::vector<std::uint8_t>& out, std::uint8_t tagNumber, std::uint32_t value) {
    // Zero still takes one octet. With tag number 1, the value 300 takes two and is written as
    // 0x1A, 0x01, 0x2C.
    std::uint8_t octets = 1;
    while (octets < 4 && (value >> (8 * octets)) != 0) ++octets;
    // Tag number in the high four bits, 0x08 for the context class, and the length in the low
    // three.
    out.push_back(static_cast<std::uint8_t>(tagNumber << 4 | 0x08 | octets));
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A cursor that cannot leave [data, data + size).
class Reader {
public:
    // Null data counts as empty, so reads fail before the pointer is used.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    bool atEnd() const { return pos_ == size_; }
    bool peek(std::uint8_t& out) const {
        if (pos_ == size_) return false;
        out = data_[pos_];
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (!peek(out)) return false;
        ++pos_;
        return true;
    }
    bool skip(std::size_t count) {
        // Since pos_ never exceeds size_, this subtraction can't wrap, whereas pos_ + count could.
        if (size_ - pos_ < count) return false;
        pos_ += count;
        return true;
    }
    // Big-endian, 1 to 8 octets.
    bool unsignedOf(std::size_t count, std::uint64_t& out) {
        // On failure neither the position nor out has changed.
        if (count == 0 || count > 8 || size_ - pos_ < count) return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i) out = out << 8 | data_[pos_ + i];
        pos_ += count;
        return true;
    }
    // A context tag with an unsigned content of 1 to 4 octets.
    bool contextUnsigned(std::uint8_t tagNumber, std::uint32_t& out) {
        std::uint8_t tag = 0;
        // The mask drops the length bits and leaves number and class: 0x19 becomes 0x18, which
        // matches tag number 1. The tag octet stays consumed even when the check fails.
        if (!byte(tag) || (tag & 0xF8) != (tagNumber << 4 | 0x08)) return false;
        const std::uint8_t length = tag & 0x07;
        std::uint64_t value = 0;
        if (length < 1 || length > 4 || !unsignedOf(length, value)) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

DecodedAnswer kindOnly(AnswerKind kind) {
    DecodedAnswer answer;
    answer.kind = kind;
    return answer;
}

// The slot receives the integer's four bytes in the host's own order, so it has to be read back by
// copying into a 32-bit integer.
DecodedAnswer integerValue(ValueTag tag, std::int32_t value) {
    DecodedAnswer answer;
    answer.kind = AnswerKind::Value;
    answer.tag = tag;
    std::memcpy(answer.slot, &value, sizeof(value));
    return answer;
}

DecodedAnswer realValue(ValueTag tag, float value) {
    DecodedAnswer answer;
    answer.kind = AnswerKind::Value;
    answer.tag = tag;
    std::memcpy(answer.slot, &value, sizeof(value));
    return answer;
}

// A double beyond float's range converts to infinity rather than to whatever
// the undefined conversion would give.
float narrow(double value) {
    // Infinities and nan skip this branch, as the plain cast carries them over. A finite 1e300
    // becomes +infinity.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX))
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The one application-tagged value inside [3]; None when it is not one of the
// types a present value is read as.
DecodedAnswer decodeValue(Reader& in) {
    const DecodedAnswer failure = kindOnly(AnswerKind::Failure);
    std::uint8_t tag = 0;
    if (!in.byte(tag) || (tag & 0x08) != 0) return failure;  // context-tagged: not a plain value
    const std::uint8_t number = tag >> 4;
    const std::uint8_t lvt = tag & 0x07;
    std::uint64_t raw = 0;
    switch (number) {
        case 1:  // BOOLEAN: the value is the LVT itself
            if (lvt > 1) return failure;
            return integerValue(ValueTag::Boolean, lvt);
        case 2:
            // Here lvt is the content length. The 32 bits are kept as they are, so 4294967295 is
            // stored as -1 and the Unsigned tag tells a reader how to take it.
            if (lvt < 1 || lvt > 4 || !in.unsignedOf(lvt, raw)) return failure;
            return integerValue(ValueTag::Unsigned, static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
        case 9:
            if (lvt < 1 || lvt > 4 || !in.unsignedOf(lvt, raw)) return failure;
            return integerValue(ValueTag::Enumerated, static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
        case 3: {
            if (lvt < 1 || lvt > 4 || !in.unsignedOf(lvt, raw)) return failure;
            // Two's complement in `lvt` octets, sign-extended to 32 bits.
            const unsigned bits = 8u * lvt;
            std::uint32_t value = static_cast<std::uint32_t>(raw);
            // For one octet 0xFF, bit 7 is set and the upper 24 bits are filled, which gives -1.
            // Four octets need no filling, and a shift by 32 would be undefined.
            if (bits < 32 && (value >> (bits - 1)) != 0) value |= ~std::uint32_t{0} << bits;
            return integerValue(ValueTag::Signed, static_cast<std::int32_t>(value));
        }
        case 4: {
            if (lvt != 4 || !in.unsignedOf(4, raw)) return failure;
            const std::uint32_t bits = static_cast<std::uint32_t>(raw);
            float value;
            // unsignedOf has already dealt with the byte order, so copying the bits gives the
            // float without an aliasing cast.
            std::memcpy(&value, &bits, sizeof(value));
            return realValue(ValueTag::Real, value);
        }
        case 5: {
            std::uint8_t length = 0;
            // Eight does not fit the three length bits; 5 there means that the next octet holds
            // the length.
            if (lvt != 5 || !in.byte(length) || length != 8 || !in.unsignedOf(8, raw)) return failure;
            double value;
            std::memcpy(&value, &raw, sizeof(value));
            return realValue(ValueTag::Double, narrow(value));
        }
        default:
            return failure;
    }
}

// Tells two outcomes apart: a reply that reads well but concerns another service, object, property
// or index is NotTheAnswer, while one that can't be read is a Failure. The fields are consumed in
// wire order, so the checks can't be rearranged.
DecodedAnswer decodeComplexAck(Reader& in, std::uint8_t pdu, const BacnetRequest& request) {
    const DecodedAnswer failure = kindOnly(AnswerKind::Failure);
    const DecodedAnswer other = kindOnly(AnswerKind::NotTheAnswer);
    // The request accepted no segmented response; a segmented one can't be put together.
    if ((pdu & 0x0C) != 0) return failure;
    std::uint8_t service = 0;
    if (!in.byte(service)) return failure;
    if (service != kServiceReadProperty) return other;

    std::uint8_t tag = 0;
    std::uint64_t objectId = 0;
    if (!in.byte(tag) || tag != 0x0C || !in.unsignedOf(4, objectId)) return failure;
    // Ten bits of type above 22 bits of instance: type 3 with instance 5 gives 12582912 + 5 =
    // 12582917.
    const std::uint64_t asked =
        (static_cast<std::uint64_t>(request.objectType) << 22) | request.instance;
    if (objectId != asked) return other;

    std::uint32_t property = 0;
    if (!in.contextUnsigned(1, property)) return failure;
    if (property != request.property) return other;

    std::uint8_t next = 0;
    // The index is optional, so the tag is only peeked at. The opening tag 0x3E masks to 0x38 and
    // is left for the check below.
    if (in.peek(next) && (next & 0xF8) == 0x28) {
        std::uint32_t index = 0;
        if (!in.contextUnsigned(2, index)) return failure;
        if (request.arrayIndex == BACNET_ARRAY_ALL || index != request.arrayIndex) return other;
    } else if (request.arrayIndex != BACNET_ARRAY_ALL) {
        return other;
    }

    if (!in.byte(tag) || tag != 0x3E) return failure;
    DecodedAnswer answer = decodeValue(in);
    if (answer.kind != AnswerKind::Value) return answer;
    // The closing tag must follow the first value directly and end the datagram, so a list of two
    // values is a Failure.
    if (!in.byte(tag) || tag != 0x3F || !in.atEnd()) return failure;
    return answer;
}

}  // namespace

// Returns an empty vector when the type exceeds ten bits or the instance exceeds kMaxInstance, as
// they would spill into each other's bits. Callers must check for that before sending.
std::vector<std::uint8_t> encodeReadProperty(std::uint8_t invokeId, const BacnetRequest& request) {
    if (request.objectType > 0x3FF || request.instance > kMaxInstance) return {};
    const std::uint32_t objectId = static_cast<std::uint32_t>(request.objectType) << 22 | request.instance;
    std::vector<std::uint8_t> out = {
        kBvlcType, kOriginalUnicast, 0, 0,     // BVLC, length filled in below
        0x01, 0x04,                            // NPDU: version 1, expecting a reply
        0x00, 0x05, invokeId, kServiceReadProperty,  // unsegmented, up to 1476 octets back
        0x0C,
        static_cast<std::uint8_t>(objectId >> 24), static_cast<std::uint8_t>(objectId >> 16),
        static_cast<std::uint8_t>(objectId >> 8), static_cast<std::uint8_t>(objectId),
    };
    appendContextUnsigned(out, 1, request.property);
    if (request.arrayIndex != BACNET_ARRAY_ALL) appendContextUnsigned(out, 2, request.arrayIndex);
    // The length covers the whole datagram, these four header octets included, so it can be set
    // only once everything is appended. A property below 256 without an index gives 15 + 2 = 17
    // octets.
    out[2] = static_cast<std::uint8_t>(out.size() >> 8);
    out[3] = static_cast<std::uint8_t>(out.size());
    return out;
}

DecodedAnswer decodeReadPropertyAnswer(const std::uint8_t* data, std::size_t size,
                                       std::uint8_t invokeId, const BacnetRequest& request) {
    const DecodedAnswer other = kindOnly(AnswerKind::NotTheAnswer);
    Reader in(data, size);
    std::uint8_t octet = 0;
    std::uint64_t declared = 0;
    if (!in.byte(octet) || octet != kBvlcType) return other;
    if (!in.byte(octet) || octet != kOriginalUnicast) return other;
    if (!in.unsignedOf(2, declared)) return other;
    // Only noted here and acted on after the invoke id check, so a datagram of the wrong length
    // that belongs to another request is still passed over.
    const bool wholeDatagram = data != nullptr && declared == size;

    std::uint8_t control = 0;
    if (!in.byte(octet) || octet != 0x01) return other;
    if (!in.byte(control) || (control & 0x80) != 0) return other;  // network-layer message
    std::uint64_t net = 0;
    std::uint8_t addressLength = 0;
    // Bit 0x20 announces a destination and 0x08 a source, both as network number, address length
    // and address. They are stepped over, as the decoder doesn't use them.
    if ((control & 0x20) != 0 && !(in.unsignedOf(2, net) && in.byte(addressLength) && in.skip(addressLength)))
        return other;
    if ((control & 0x08) != 0 && !(in.unsignedOf(2, net) && in.byte(addressLength) && in.skip(addressLength)))
        return other;
    // The hop count comes after both addresses but is present only with a destination, so this
    // can't be merged into the first check.
    if ((control & 0x20) != 0 && !in.skip(1)) return other;  // hop count

    std::uint8_t pdu = 0;
    std::uint8_t answeredId = 0;
    if (!in.byte(pdu)) return other;
    const std::uint8_t type = pdu >> 4;
    if (type < kSimpleAck || type > kAbort) return other;  // requests, not answers
    if (!in.byte(answeredId) || answeredId != invokeId) return other;

    // From here on the datagram answers this request: whatever is wrong with
    // it ends the transaction.
    const DecodedAnswer failure = kindOnly(AnswerKind::Failure);
    if (!wholeDatagram) return failure;
    switch (type) {
        case kComplexAck:
            return decodeComplexAck(in, pdu, request);
        case kSimpleAck:
        case kError: {
            std::uint8_t service = 0;
            // An acknowledgement or error for another service is not ours. One for ReadProperty
            // carries no value and is a Failure, as is one cut off before its service octet.
            if (in.byte(service) && service != kServiceReadProperty) return other;
            return failure;
        }
        default:  // Segment-ACK, Reject, Abort
            return failure;
    }
}

}  // namespace devhost::bacnet
