#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bacnet/BacnetCodec.h"
#include "bacnet/Exchange.h"

// Any property of any object, read with ReadProperty: its value in whatever
// application datatype the device sent, the encoders a device needs to
// answer, and the standard's names of the properties and enumerations a
// commissioning engineer reads.
namespace bacnet {

// Property identifiers.
constexpr std::uint32_t kDescription = 28;
constexpr std::uint32_t kEventState = 36;
constexpr std::uint32_t kFirmwareRevision = 44;
constexpr std::uint32_t kMaxApduLengthAccepted = 62;
constexpr std::uint32_t kModelName = 70;
constexpr std::uint32_t kObjectIdentifier = 75;
constexpr std::uint32_t kObjectName = 77;
constexpr std::uint32_t kObjectType = 79;
constexpr std::uint32_t kOutOfService = 81;
constexpr std::uint32_t kReliability = 103;
constexpr std::uint32_t kSegmentationSupported = 107;
constexpr std::uint32_t kStatusFlags = 111;
constexpr std::uint32_t kUnits = 117;
constexpr std::uint32_t kVendorIdentifier = 120;
constexpr std::uint32_t kVendorName = 121;

// One application-tagged value as it came.
struct PropertyValue {
    int tag = -1;  // the application tag, 0 Null to 12 ObjectIdentifier
    bool boolean = false;
    std::uint64_t unsignedValue = 0;  // Unsigned, Enumerated
    std::int64_t signedValue = 0;
    // An Unsigned, Signed or Enumerated beyond 64 bits, which a device may
    // send: its contents as sent are in `octets`, and the fields above stay 0.
    bool beyond64Bits = false;
    float real = 0;
    double doubleValue = 0;
    std::uint8_t characterSet = 0;  // CharacterString
    std::string octets;             // CharacterString's text, OctetString, Date and Time as sent
    std::vector<bool> bits;         // BitString, bit 0 first
    std::uint32_t objectType = 0;   // ObjectIdentifier
    std::uint32_t instance = 0;
};

struct PropertyAnswer {
    AnswerKind kind = AnswerKind::NotTheAnswer;
    PropertyValue value;  // for AnswerKind::Value
    Failure failure;      // for AnswerKind::Failure
};

// Classifies one datagram from the device asked, as decodeReadPropertyAnswer
// does, but takes a value of any application datatype.
PropertyAnswer decodePropertyAnswer(const std::uint8_t* data, std::size_t size, std::uint8_t invokeId,
                                    const ReadRequest& request);

// One application-tagged value from `data`, all of it; false when it is not
// exactly one.
bool decodeApplicationValue(const std::uint8_t* data, std::size_t size, PropertyValue& out);

// Application-tagged encoders, appending to `out`.
void appendNull(std::vector<std::uint8_t>& out);
void appendBoolean(std::vector<std::uint8_t>& out, bool value);
void appendUnsigned(std::vector<std::uint8_t>& out, std::uint32_t value);
void appendSigned(std::vector<std::uint8_t>& out, std::int32_t value);
void appendReal(std::vector<std::uint8_t>& out, float value);
void appendDouble(std::vector<std::uint8_t>& out, double value);
void appendEnumerated(std::vector<std::uint8_t>& out, std::uint32_t value);
// UTF-8 (character set 0); up to 65534 octets.
void appendCharacterString(std::vector<std::uint8_t>& out, const std::string& text);
// Bit 0 first.
void appendBitString(std::vector<std::uint8_t>& out, const std::vector<bool>& bits);
void appendObjectIdentifier(std::vector<std::uint8_t>& out, std::uint32_t objectType, std::uint32_t instance);

// A context-tagged Unsigned [tagNumber] in the fewest octets, 1 to 4, at `at`
// (room for 5 octets); returns its end.
std::uint8_t* writeContextUnsigned(std::uint8_t* at, std::uint8_t tagNumber, std::uint32_t value);
// The same, appended to `out`.
void appendContextUnsigned(std::vector<std::uint8_t>& out, std::uint8_t tagNumber, std::uint32_t value);
// The context-tagged Unsigned [tagNumber] of 1 to 4 octets at data[at], and
// `at` moved past it; false, with `at` unmoved, when that is not what is there.
bool readContextUnsigned(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint8_t tagNumber,
                         std::uint32_t& out);

// BVLC Original-Unicast-NPDU and an NPDU without a reply expected, around `apdu`.
std::vector<std::uint8_t> unicastDatagram(const std::vector<std::uint8_t>& apdu);

// The Complex-ACK of a ReadProperty with `value`, one application-tagged value.
std::vector<std::uint8_t> encodeReadPropertyAck(std::uint8_t invokeId, const ReadRequest& request,
                                                const std::vector<std::uint8_t>& value);

// Names. Numbers without a name read "<what>-N".
std::string propertyName(std::uint32_t property);
std::optional<std::uint32_t> propertyFromName(const std::string& name);
std::optional<std::uint32_t> objectTypeFromName(const std::string& name);
std::string unitsName(std::uint32_t units);
std::string eventStateName(std::uint32_t state);
std::string reliabilityName(std::uint32_t reliability);
std::string segmentationName(std::uint32_t segmentation);
std::string characterSetName(std::uint8_t set);
// "in-alarm", "fault", "overridden", "out-of-service" for bits 0-3.
std::string statusFlagName(std::size_t bit);

// The value as a person reads it: an enumeration by its name where the
// property's enumeration is known, a text in quotes with its character set, a
// bit string as its bits and the names of those set.
std::string valueText(std::uint32_t objectType, std::uint32_t property, const PropertyValue& value);

// An Unsigned, Signed or Enumerated in decimal, of any width.
std::string wholeNumberText(const PropertyValue& value);

}  // namespace bacnet
