#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bacnet/Exchange.h"

// Confirmed ReadProperty over BACnet/IP, as a client speaks
// it: the request it sends, and how it tells the answer to that request from
// everything else a socket can receive.
namespace bacnet {

// The largest datagram a BACnet/IP peer sends: BVLC, an NPDU with both
// network blocks and hop count, and an APDU of 1476 octets. A receive buffer
// of this size holds any answer in full.
constexpr std::size_t kMaxDatagram = 4 + 2 + 3 + 255 + 3 + 255 + 1 + 1476;

// The largest object instance; 22 bits in the object identifier.
constexpr unsigned int kMaxInstance = 0x3FFFFF;

// BVLC Original-Unicast-NPDU, NPDU expecting a reply, Confirmed-Request
// readProperty with `invokeId`. Empty when the request cannot be encoded (an
// object type beyond 10 bits or an instance beyond 22 bits).
std::vector<std::uint8_t> encodeReadProperty(std::uint8_t invokeId, const ReadRequest& request);

// The longest ReadProperty request: 15 octets before the property, up to 5 for
// it and 5 for an array index.
constexpr std::size_t kMaxReadPropertyRequest = 25;

// The same request into `out`, without the heap: a client that polls
// thousands of devices allocates nothing per request. Returns its length, 0
// when it cannot be encoded.
std::size_t encodeReadProperty(std::uint8_t invokeId, const ReadRequest& request,
                               std::uint8_t (&out)[kMaxReadPropertyRequest]);

enum class AnswerKind {
    Value,         // the answer, with its value decoded
    NotTheAnswer,  // something else: ignore it and keep waiting
    Failure,       // the answer, but not a value: the transaction ends
};

// The application tag of the decoded value.
enum class ValueTag : std::uint8_t { None, Boolean, Unsigned, Signed, Real, Double, Enumerated };

struct DecodedAnswer {
    AnswerKind kind = AnswerKind::NotTheAnswer;
    ValueTag tag = ValueTag::None;
    // In the form the plug-in reads for the object type asked: for a binary
    // object an int32 from ENUMERATED, BOOLEAN, Unsigned, Signed, or a REAL or
    // Double that holds a whole number; for any other a float, from REAL bit
    // for bit and from Unsigned and Signed converted. Native byte order. Left
    // zero when `realToNarrow`: that value is in `real`.
    std::uint8_t slot[4] = {0, 0, 0, 0};
    // A Double answered for an object that is not binary, or an Unsigned or
    // Signed too long to convert exactly, as a double.
    double real = 0;
    bool realToNarrow = false;
    // For AnswerKind::Failure, why.
    Failure failure;
    // For AnswerKind::Value, what the value was before it went into the slot,
    // when that is worth telling.
    Remark remark;
    // For AnswerKind::NotTheAnswer, why: "invoke id 12, expected 11".
    std::string ignoredWhy;
};

// Binary-input, binary-output and binary-value: their present value is a state.
bool isBinaryObject(std::uint32_t type);

// Classifies one datagram that came from the device the request went to.
// Reads only data[0, size), whatever the bytes say.
DecodedAnswer decodeReadPropertyAnswer(const std::uint8_t* data, std::size_t size, std::uint8_t invokeId,
                                       const ReadRequest& request);

}  // namespace bacnet
