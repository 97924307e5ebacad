/*
 * Pins down the octets of a BACnet ReadProperty request and the reading of the datagrams that may
 * come back. Most tests are tables: hex text becomes a datagram, decode() hands it to the codec
 * with the request and invoke id it should answer, and the result is a value, a failure or not the
 * answer at all. Values go on through devhost::fillSlot, so the codec and the host's four-byte
 * slot are tested together, and the slot is compared as raw bits. Failures, remarks and ignored
 * datagrams are checked by their exact wording too. The tests share only constants and small
 * helpers, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "bacnet/BacnetCodec.h"
#include "bacnet/BacnetNames.h"
#include "devhost/AnswerSlot.h"
#include "testing/FloatBits.h"

using bacnet::AnswerKind;
using bacnet::DecodedAnswer;
using bacnet::decodeReadPropertyAnswer;
using bacnet::encodeReadProperty;
using bacnet::ReadRequest;
using bacnet::ValueTag;
using Kind = bacnet::Failure::Kind;

namespace {

// The index comes before the property here because the tests vary it more often.
// request(bacnet::kAnalogInput, 19224, 0x12345678, 371) therefore asks for element 0x12345678 of
// property 371.
ReadRequest request(std::uint32_t type, std::uint32_t instance, std::uint32_t index = bacnet::kArrayAll,
                    std::uint32_t property = bacnet::kPresentValue) {
    // ReadRequest takes the property before the index, the reverse of the parameters above. Both
    // are 32-bit numbers, so a swap would compile without complaint and ask for the wrong thing.
    return {type, instance, property, index};
}

const ReadRequest kBinary10143 = request(bacnet::kBinaryInput, 10143);
const ReadRequest kAnalog19224 = request(bacnet::kAnalogInput, 19224);

// Decodes from a buffer of exactly `bytes.size()` octets, so that a read past
// the end is a heap overflow that sanitizer builds report.
DecodedAnswer decode(const std::vector<std::uint8_t>& bytes, const ReadRequest& asked,
                     std::uint8_t invokeId) {
    // An empty datagram still gets one octet of storage while its size is passed on as 0, so the
    // codec sees a real pointer with nothing to read. The null pointer has a test of its own.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero octets.
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    return decodeReadPropertyAnswer(exact.get(), bytes.size(), invokeId, asked);
}

// The slot as the stand-in host fills it from the decoded answer.
std::uint32_t slotBits(const DecodedAnswer& answer, const ReadRequest& asked) {
    // Gives the slot as one 32-bit number in the machine's own byte order, ready to compare with
    // intBits() or floatBits(). Call it only for an answer whose kind is Value, as the tests do.
    std::uint8_t slot[4];
    // fillSlot may change the remark it is given, and the answer is const, so it works on a copy.
    // The copy is dropped here; remarkOf() is the one that returns it.
    bacnet::Remark remark = answer.remark;
    devhost::fillSlot(answer, asked.objectType, slot, remark);
    std::uint32_t bits;
    std::memcpy(&bits, slot, sizeof(bits));
    return bits;
}

// What the stand-in host says of the answer once it has filled the slot.
bacnet::Remark remarkOf(const DecodedAnswer& answer, const ReadRequest& asked) {
    std::uint8_t slot[4];
    // Starts from what the codec itself remarked, so the result is the codec's remark unless the
    // host puts its own in place, as it does when a Double leaves the float range.
    bacnet::Remark remark = answer.remark;
    devhost::fillSlot(answer, asked.objectType, slot, remark);
    return remark;
}

// The two's complement pattern of a signed number, for comparing with slotBits(): -300 gives
// 0xfffffed4, and -1 gives 0xffffffff.
std::uint32_t intBits(std::int32_t value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The Complex-ACK to invoke 1 for binary-input 10143, around `value`.
std::vector<std::uint8_t> binaryAck(const std::string& value) {
    // After the two NPDU octets, 30 is the Complex-ACK, 01 the invoke id and 0c the service. 0c 00
    // c0 27 9f is the object identifier, 19 55 is property 85, and 3e and 3f open and close the
    // value. The text goes in unchecked, so a case can also pass two values, or octets that follow
    // a closing tag of its own.
    return unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e " + value + " 3f");
}

}  // namespace

// One request and the whole datagram expected for it, written the way hexText() prints octets,
// since the two are compared as text.
struct EncodeCase {
    const char* name;
    std::uint8_t invokeId;
    ReadRequest request;
    const char* bytes;  // empty: cannot be encoded
};

// Covers how each number takes only the octets it needs, when the array index is left out, and the
// first values too large for the object identifier.
TEST(BacnetCodec, EncodesReadPropertyRequestsOctetForOctet) {
    // The object identifier packs a 10-bit type above a 22-bit instance: type 3 shifted left by 22
    // is 0x00c00000, and 10143 is 0x279f, which together give 00 c0 27 9f. The length in octets
    // three and four counts the whole datagram, so 0x11 is 17, and a one-octet index with its tag
    // makes it 0x13. Index 0 must be sent as 29 00, since only kArrayAll means that no index is
    // given. The last two cases are one past the limits, 2^22 and 2^10.
    const EncodeCase cases[] = {
        {"binary input, whole property", 1, kBinary10143,
         "81 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55"},
        {"analog input, whole property", 1, kAnalog19224,
         "81 0a 00 11 01 04 00 05 01 0c 0c 00 00 4b 18 19 55"},
        {"array index 1", 1, request(bacnet::kBinaryInput, 10143, 1),
         "81 0a 00 13 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55 29 01"},
        {"array index 0 is sent", 0xfe, request(bacnet::kAnalogInput, 19224, 0),
         "81 0a 00 13 01 04 00 05 fe 0c 0c 00 00 4b 18 19 55 29 00"},
        {"two-octet property, four-octet index", 0, request(bacnet::kAnalogInput, 19224, 0x12345678, 371),
         "81 0a 00 17 01 04 00 05 00 0c 0c 00 00 4b 18 1a 01 73 2c 12 34 56 78"},
        {"largest type and instance", 7, request(1023, 0x3FFFFF, 256),
         "81 0a 00 14 01 04 00 05 07 0c 0c ff ff ff ff 19 55 2a 01 00"},
        {"instance beyond 22 bits", 1, request(bacnet::kBinaryInput, 0x400000), ""},
        {"object type beyond 10 bits", 1, request(1024, 1), ""},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(hexText(encodeReadProperty(c.invokeId, c.request)), c.bytes) << c.name;
    }
}

// One datagram and what must come of it. The fields are filled by position, so a case that needs
// its own `asked` or `invokeId` has to spell out the tag and slot before it, even where a failure
// leaves them unused.
struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    AnswerKind kind;
    ValueTag tag = ValueTag::None;
    std::uint32_t slot = 0;  // the four bytes of the value, for AnswerKind::Value
    // The default matches what binaryAck() answers. Cases built with analogAck() must name
    // kAnalog19224, or they would be turned away as answers for another object.
    ReadRequest asked = kBinary10143;
    std::uint8_t invokeId = 1;
};

// Uses EXPECT throughout, so one wrong case does not hide those after it in the table.
void expectDecodes(const DecodeCase& c) {
    const DecodedAnswer answer = decode(c.bytes, c.asked, c.invokeId);
    EXPECT_EQ(answer.kind, c.kind) << c.name << ": " << hexText(c.bytes);
    // The tag and slot are looked at only when a value was both expected and received. Otherwise
    // the slot would be filled from an answer that holds no value, adding a second, misleading
    // failure to the one just reported.
    if (c.kind == AnswerKind::Value && answer.kind == AnswerKind::Value) {
        EXPECT_EQ(answer.tag, c.tag) << c.name;
        EXPECT_EQ(slotBits(answer, c.asked), c.slot) << c.name;
    }
}

// The Complex-ACK to invoke 1 for analog-input 19224, around `value`.
std::vector<std::uint8_t> analogAck(const std::string& value) {
    // Differs from binaryAck() only in the object identifier: analog input is type 0, so just the
    // instance 19224, 0x4b18, is left in 00 00 4b 18.
    return unicast("01 00 30 01 0c 0c 00 00 4b 18 19 55 3e " + value + " 3f");
}

// The plug-in reads the slot as an int32 for a binary input and as a float for
// an analog input, whatever datatype the device chose to answer in.
TEST(BacnetCodec, FillsTheSlotInTheFormThePlugInReadsForTheObjectType) {
    const float inf = std::numeric_limits<float>::infinity();
    // In a value's tag octet the high four bits give the datatype and the low three the length, so
    // 91 is an Enumerated of one octet. A low part of 5 puts the length in the next octet, as in
    // 55 08 for a Double. A BOOLEAN has no content: 11 and 10 carry the value in the length bits.
    // Signed values are sign-extended, so fe d4 becomes 0xfffffed4. A Real or Double counts as a
    // state only if it is whole and fits 32 bits: 4294967295 passes, 2^32 does not.
    const DecodeCase binary[] = {
        {"ENUMERATED active", hexBytes("81 0a 00 14 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"),
         AnswerKind::Value, ValueTag::Enumerated, 1},
        {"ENUMERATED 257", binaryAck("92 01 01"), AnswerKind::Value, ValueTag::Enumerated, 257},
        {"ENUMERATED four octets", binaryAck("94 ff ff ff fe"), AnswerKind::Value, ValueTag::Enumerated,
         0xfffffffe},
        {"BOOLEAN true", binaryAck("11"), AnswerKind::Value, ValueTag::Boolean, 1},
        {"BOOLEAN false", binaryAck("10"), AnswerKind::Value, ValueTag::Boolean, 0},
        {"Unsigned 1", binaryAck("21 01"), AnswerKind::Value, ValueTag::Unsigned, 1},
        {"Unsigned four octets", binaryAck("24 80 00 00 01"), AnswerKind::Value, ValueTag::Unsigned,
         0x80000001},
        {"Signed -300", binaryAck("32 fe d4"), AnswerKind::Value, ValueTag::Signed, intBits(-300)},
        {"Signed -1, one octet", binaryAck("31 ff"), AnswerKind::Value, ValueTag::Signed, intBits(-1)},
        {"Signed 127", binaryAck("31 7f"), AnswerKind::Value, ValueTag::Signed, 127},
        {"Signed three octets", binaryAck("33 80 00 00"), AnswerKind::Value, ValueTag::Signed,
         intBits(-8388608)},
        {"Signed smallest", binaryAck("34 80 00 00 00"), AnswerKind::Value, ValueTag::Signed,
         intBits(std::numeric_limits<std::int32_t>::min())},
        {"REAL 1.0 is state 1", binaryAck("44 3f 80 00 00"), AnswerKind::Value, ValueTag::Real, 1},
        {"REAL 0.0 is state 0", binaryAck("44 00 00 00 00"), AnswerKind::Value, ValueTag::Real, 0},
        {"REAL -0.0 is state 0", binaryAck("44 80 00 00 00"), AnswerKind::Value, ValueTag::Real, 0},
        {"REAL -2.0", binaryAck("44 c0 00 00 00"), AnswerKind::Value, ValueTag::Real, intBits(-2)},
        {"Double 1.0 is state 1", binaryAck("55 08 3f f0 00 00 00 00 00 00"), AnswerKind::Value,
         ValueTag::Double, 1},
        {"Double 4294967295", binaryAck("55 08 41 ef ff ff ff e0 00 00"), AnswerKind::Value, ValueTag::Double,
         0xffffffff},
        {"REAL 1.5 is no state", binaryAck("44 3f c0 00 00"), AnswerKind::Failure},
        {"REAL NaN is no state", binaryAck("44 7f c0 00 01"), AnswerKind::Failure},
        {"REAL infinity is no state", binaryAck("44 7f 80 00 00"), AnswerKind::Failure},
        {"Double 0.5 is no state", binaryAck("55 08 3f e0 00 00 00 00 00 00"), AnswerKind::Failure},
        {"Double 2^32 is beyond a state", binaryAck("55 08 41 f0 00 00 00 00 00 00"), AnswerKind::Failure},
        {"character string", binaryAck("75 02 00 31"), AnswerKind::Failure},
    };
    for (const DecodeCase& c : binary) expectDecodes(c);

    // Compared as bits because a NaN equals nothing, itself included, and its payload has to
    // survive. Whole numbers are converted to the nearest float, so Unsigned 4294967295 ends up as
    // 4294967296. A Double far outside the range becomes an infinity of the same sign, while one
    // less than half a step past the largest float rounds back to that float.
    const DecodeCase analog[] = {
        {"REAL 21.5", hexBytes("81 0a 00 17 01 00 30 01 0c 0c 00 00 4b 18 19 55 3e 44 41 ac 00 00 3f"),
         AnswerKind::Value, ValueTag::Real, floatBits(21.5f), kAnalog19224},
        {"REAL NaN payload kept", analogAck("44 7f c0 00 01"), AnswerKind::Value, ValueTag::Real, 0x7fc00001,
         kAnalog19224},
        {"REAL 0.1234567", analogAck("44 3d fc d6 de"), AnswerKind::Value, ValueTag::Real,
         floatBits(0.1234567f), kAnalog19224},
        {"Double 21.5", analogAck("55 08 40 35 80 00 00 00 00 00"), AnswerKind::Value, ValueTag::Double,
         floatBits(21.5f), kAnalog19224},
        {"Double beyond float", analogAck("55 08 7e 37 e4 3c 88 00 75 9c"), AnswerKind::Value,
         ValueTag::Double, floatBits(inf), kAnalog19224},
        {"Double below float", analogAck("55 08 fe 37 e4 3c 88 00 75 9c"), AnswerKind::Value,
         ValueTag::Double, floatBits(-inf), kAnalog19224},
        {"Double 3.4028235e38 rounds to the largest float", analogAck("55 08 47 ef ff ff e5 4d af f8"),
         AnswerKind::Value, ValueTag::Double, floatBits(std::numeric_limits<float>::max()), kAnalog19224},
        {"Double -3.4028235e38 rounds to the lowest float", analogAck("55 08 c7 ef ff ff e5 4d af f8"),
         AnswerKind::Value, ValueTag::Double, floatBits(std::numeric_limits<float>::lowest()), kAnalog19224},
        {"Unsigned 21", analogAck("21 15"), AnswerKind::Value, ValueTag::Unsigned, floatBits(21.0f),
         kAnalog19224},
        {"Unsigned largest", analogAck("24 ff ff ff ff"), AnswerKind::Value, ValueTag::Unsigned,
         floatBits(4294967295.0f), kAnalog19224},
        {"Signed -300", analogAck("32 fe d4"), AnswerKind::Value, ValueTag::Signed, floatBits(-300.0f),
         kAnalog19224},
        {"Signed smallest", analogAck("34 80 00 00 00"), AnswerKind::Value, ValueTag::Signed,
         floatBits(-2147483648.0f), kAnalog19224},
        {"ENUMERATED is no analog value", analogAck("91 01"), AnswerKind::Failure, ValueTag::None, 0,
         kAnalog19224},
        {"BOOLEAN is no analog value", analogAck("11"), AnswerKind::Failure, ValueTag::None, 0, kAnalog19224},
        {"octet string", analogAck("62 01 02"), AnswerKind::Failure, ValueTag::None, 0, kAnalog19224},
    };
    for (const DecodeCase& c : analog) expectDecodes(c);
}

// The narrowing to a float is the host's, shared with the plug-in's settings:
// the codec hands a Double on as the device sent it.
TEST(BacnetCodec, HandsADoubleOnUnnarrowed) {
    // The octets are those of 1e300, which a float could only hold as infinity, so an early
    // narrowing in the codec would show at once.
    const DecodedAnswer beyond = decode(analogAck("55 08 7e 37 e4 3c 88 00 75 9c"), kAnalog19224, 1);
    ASSERT_EQ(beyond.kind, AnswerKind::Value);
    EXPECT_EQ(beyond.tag, ValueTag::Double);
    EXPECT_EQ(beyond.real, 1e300);
    // 0.1 is well within the float range but loses its low bits there, so this catches a narrowing
    // that the range alone would not reveal.
    const DecodedAnswer tenth = decode(analogAck("55 08 3f b9 99 99 99 99 99 9a"), kAnalog19224, 1);
    ASSERT_EQ(tenth.kind, AnswerKind::Value);
    EXPECT_EQ(tenth.real, 0.1);  // every bit of the double, which no float holds
}

// The position of the APDU depends on the control octet that follows the NPDU version, so the
// decoder has to step over optional blocks of varying length before it can find the invoke id.
TEST(BacnetCodec, DecodesPastTheNetworkLayerAndAnArrayIndex) {
    // Control 08 announces a source: network 00 05, address length 01, address 07. Control 28 adds
    // a destination before it, ff ff with address length 00, and a hop count, ff, after it. The
    // APDU then starts at 30 in both. The third case is accepted only because element 1 was asked
    // for; the same datagram is ignored when the whole property was wanted.
    const DecodeCase cases[] = {
        {"source network block skipped",
         unicast("01 08 00 05 01 07 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), AnswerKind::Value,
         ValueTag::Enumerated, 1},
        {"destination, source and hop count skipped",
         unicast("01 28 ff ff 00 00 05 02 07 08 ff 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 00 3f"),
         AnswerKind::Value, ValueTag::Enumerated, 0},
        {"array index echoed", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 29 01 3e 91 01 3f"),
         AnswerKind::Value, ValueTag::Enumerated, 1, request(bacnet::kBinaryInput, 10143, 1)},
        {"invoke id 200", unicast("01 00 30 c8 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), AnswerKind::Value,
         ValueTag::Enumerated, 1, kBinary10143, 200},
    };
    for (const DecodeCase& c : cases) expectDecodes(c);
}

// What a person reads when the answer is no value, in the standard's words.
TEST(BacnetCodec, NamesWhyAnAnswerIsNoValue) {
    // `kind` is what code can branch on and `text` is what is shown. Both are checked, so that a
    // change of wording and a change of classification fail separately.
    struct Case {
        std::vector<std::uint8_t> bytes;
        ReadRequest asked;
        Kind kind;
        std::string text;
    };
    // An Error carries its class and code as two Enumerated values, so 91 01 91 1f is class 1,
    // code 31. A number without a name is still shown: code 70 as error-code-70, but code 256 and
    // class 64 as proprietary. The lowest bit of an Abort's first octet tells the sender, 71 for
    // the server and 70 for a client. The second argument of unicast() replaces the length field,
    // here 21 on a datagram of 20 octets.
    const Case cases[] = {
        {hexBytes("81 0a 00 0d 01 00 50 01 0c 91 01 91 1f"), kBinary10143, Kind::Error,
         "Error: object: unknown-object"},
        {hexBytes("81 0a 00 0d 01 00 50 01 0c 91 02 91 32"), kBinary10143, Kind::Error,
         "Error: property: property-is-not-an-array"},
        {unicast("01 00 50 01 0c 91 00 91 00"), kBinary10143, Kind::Error, "Error: device: other"},
        {unicast("01 00 50 01 0c 91 05 91 1d"), kBinary10143, Kind::Error,
         "Error: services: service-request-denied"},
        {unicast("01 00 50 01 0c 91 40 92 01 00"), kBinary10143, Kind::Error,
         "Error: proprietary-64: proprietary-256"},
        {unicast("01 00 50 01 0c 91 07 91 46"), kBinary10143, Kind::Error,
         "Error: communication: error-code-70"},
        {hexBytes("81 0a 00 09 01 00 60 01 09"), kBinary10143, Kind::Reject, "Reject: unrecognized-service"},
        {unicast("01 00 60 01 00"), kBinary10143, Kind::Reject, "Reject: other"},
        {unicast("01 00 60 01 50"), kBinary10143, Kind::Reject, "Reject: proprietary-80"},
        {hexBytes("81 0a 00 09 01 00 71 01 04"), kBinary10143, Kind::Abort,
         "Abort: segmentation-not-supported"},
        {unicast("01 00 71 01 0b"), kBinary10143, Kind::Abort, "Abort: apdu-too-long"},
        {unicast("01 00 70 01 00"), kBinary10143, Kind::Abort, "Abort (by a client): other"},
        {unicast("01 00 38 01 00 04 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), kBinary10143, Kind::Segmented,
         "a segmented answer, which the request did not accept"},
        {unicast("01 00 40 01 00 01"), kBinary10143, Kind::Segmented,
         "a segmented answer, which the request did not accept"},
        {binaryAck("75 02 00 31"), kBinary10143, Kind::WrongDatatype,
         "a value of the wrong datatype: CharacterString"},
        {binaryAck("c4 00 c0 27 9f"), kBinary10143, Kind::WrongDatatype,
         "a value of the wrong datatype: ObjectIdentifier"},
        {binaryAck("00"), kBinary10143, Kind::WrongDatatype, "a value of the wrong datatype: Null"},
        {binaryAck("0e 91 01 0f"), kBinary10143, Kind::WrongDatatype,
         "a value of the wrong datatype: a context-tagged or constructed value"},
        {analogAck("91 01"), kAnalog19224, Kind::WrongDatatype, "a value of the wrong datatype: Enumerated"},
        {binaryAck("44 3f c0 00 00"), kBinary10143, Kind::NotWholeNumber,
         "a Real 1.5, not a whole number of 32 bits, as a binary state must be"},
        {unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f", 21), kBinary10143, Kind::Undecodable,
         "an answer that could not be decoded: its BVLC length does not match the datagram's"},
        {binaryAck("91 01 91 00"), kBinary10143, Kind::Undecodable,
         "an answer that could not be decoded: more than one value, or no closing tag"},
        {binaryAck("43 41 ac 00"), kBinary10143, Kind::Undecodable,
         "an answer that could not be decoded: a Real of other than four octets"},
        {unicast("01 00 20 01 0c"), kBinary10143, Kind::Unexpected,
         "an answer that ReadProperty never gets: a Simple-ACK"},
    };
    for (const Case& c : cases) {
        const DecodedAnswer answer = decode(c.bytes, c.asked, 1);
        // Fatal, unlike the checks below it, because the failure's kind and text mean something
        // only if the answer is a failure. A mismatch ends the whole test, so later cases are not
        // run.
        ASSERT_EQ(answer.kind, AnswerKind::Failure) << c.text << ": " << hexText(c.bytes);
        EXPECT_EQ(answer.failure.kind, c.kind) << c.text;
        EXPECT_EQ(bacnet::describeFailure(answer.failure), c.text) << hexText(c.bytes);
    }
}

// Being ignored is not the same as failing: a datagram that belongs to another exchange must not
// end this one. Invoke id, service, object, property and array index all have to agree with the
// request.
TEST(BacnetCodec, IgnoresDatagramsThatDoNotAnswerTheRequest) {
    const AnswerKind other = AnswerKind::NotTheAnswer;
    // Each case that is otherwise a well-formed answer differs from the wanted one in a single
    // respect, so dropping any one comparison from the decoder makes a case fail. The index is
    // checked both ways: an element is refused when the whole property was asked for, and the
    // whole property when an element was. The reflected request has the right invoke id and
    // object, yet it is a request and not an answer.
    const DecodeCase cases[] = {
        {"nothing", {}, other},
        {"BVLC only", hexBytes("81 0a 00 04"), other},
        {"not BACnet/IP", hexBytes("82 0a 00 14 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), other},
        {"broadcast", hexBytes("81 0b 00 14 01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), other},
        {"BVLC-Result", hexBytes("81 00 00 06 00 00"), other},
        {"NPDU version 2", unicast("02 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), other},
        {"network-layer message", unicast("01 80 00 00 05"), other},
        {"source block cut short", unicast("01 08 00 05 06 07"), other},
        {"ends before the invoke id", unicast("01 00 30"), other},
        {"another invoke id", binaryAck("91 01"), other, ValueTag::None, 0, kBinary10143, 2},
        {"another instance", binaryAck("91 01"), other, ValueTag::None, 0,
         request(bacnet::kBinaryInput, 10144)},
        {"another object type", binaryAck("91 01"), other, ValueTag::None, 0,
         request(bacnet::kAnalogInput, 10143)},
        {"another property", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 4d 3e 91 01 3f"), other},
        {"another service", unicast("01 00 30 01 0e 0c 00 c0 27 9f 19 55 3e 91 01 3f"), other},
        {"an array element not asked for", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 29 01 3e 91 01 3f"),
         other},
        {"another array element", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 29 02 3e 91 01 3f"), other,
         ValueTag::None, 0, request(bacnet::kBinaryInput, 10143, 1)},
        {"the whole property, an element asked for", binaryAck("91 01"), other, ValueTag::None, 0,
         request(bacnet::kBinaryInput, 10143, 1)},
        {"Error of another service", unicast("01 00 50 01 0f 91 01 91 1f"), other},
        {"Simple-ACK of another service", unicast("01 00 20 01 0f"), other},
        {"our own request reflected", hexBytes("81 0a 00 11 01 04 00 05 01 0c 0c 00 c0 27 9f 19 55"), other},
        {"an unconfirmed request", unicast("01 00 10 08"), other},
    };
    for (const DecodeCase& c : cases) expectDecodes(c);
}

// These datagrams carry the awaited invoke id, so waiting longer would be pointless even though
// they yield no value. Only the outcome is checked here; the wording of the reasons has its own
// test.
TEST(BacnetCodec, EndsTheTransactionOnAnswersWithoutAUsableValue) {
    const AnswerKind failure = AnswerKind::Failure;
    // An Error that names another service is ignored, but one that ends before its service is a
    // failure, as nothing in it speaks against this request. A length field that is off by one
    // either way spoils an otherwise good answer. Unsigned 2^32 in five octets fails because it is
    // no 32-bit state, not because of its length: the same octets are a value for an analog input.
    const DecodeCase cases[] = {
        {"Error unknown-object", hexBytes("81 0a 00 0d 01 00 50 01 0c 91 01 91 1f"), failure},
        {"Error not-an-array", hexBytes("81 0a 00 0d 01 00 50 01 0c 91 02 91 32"), failure},
        {"Error without a service", unicast("01 00 50 01"), failure},
        {"Reject", hexBytes("81 0a 00 09 01 00 60 01 09"), failure},
        {"Abort by the server", hexBytes("81 0a 00 09 01 00 71 01 04"), failure},
        {"Abort by a client", unicast("01 00 70 01 00"), failure},
        {"Simple-ACK", unicast("01 00 20 01 0c"), failure},
        {"Segment-ACK", unicast("01 00 40 01 00 01"), failure},
        {"segmented Complex-ACK", unicast("01 00 38 01 00 04 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), failure},
        {"more-follows Complex-ACK", unicast("01 00 34 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f"), failure},
        {"BVLC length one more", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f", 21), failure},
        {"BVLC length one less", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01 3f", 19), failure},
        {"object identifier with a 3-octet tag", unicast("01 00 30 01 0c 0b 00 c0 27 19 55 3e 91 01 3f"),
         failure},
        {"property without content", unicast("01 00 30 01 0c 0c 00 c0 27 9f 18 3e 91 01 3f"), failure},
        {"no opening tag", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 91 01 3f"), failure},
        {"no closing tag", unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 3e 91 01"), failure},
        {"octets after the closing tag", binaryAck("91 01 3f 00"), failure},
        {"two values", binaryAck("91 01 91 00"), failure},
        {"NULL", binaryAck("00"), failure},
        {"BOOLEAN with LVT 2", binaryAck("12"), failure},
        {"Unsigned without content", binaryAck("20"), failure},
        {"Unsigned of five octets", binaryAck("25 05 01 00 00 00 00"), failure},
        {"REAL of three octets", binaryAck("43 41 ac 00"), failure},
        {"Double of four octets", binaryAck("55 04 41 ac 00 00"), failure},
        {"octet string", binaryAck("62 01 02"), failure},
        {"character string", binaryAck("75 05 00 32 31 2e 35"), failure},
        {"bit string", binaryAck("82 07 80"), failure},
        {"date", binaryAck("a4 7c 05 01 ff"), failure},
        {"object identifier", binaryAck("c4 00 c0 27 9f"), failure},
        {"extended tag number", binaryAck("f1 10 01"), failure},
        {"context-tagged value", binaryAck("09 01"), failure},
        {"constructed value", binaryAck("0e 91 01 0f"), failure},
    };
    for (const DecodeCase& c : cases) expectDecodes(c);
}

// A datagram cut anywhere is never a value: before the invoke id it cannot be
// told from other traffic, after it the transaction has failed. With its
// length field left as it was, and with one that matches the cut.
TEST(BacnetCodec, NoCutOfAnAnswerIsAValue) {
    const std::vector<std::uint8_t> answers[] = {
        hexBytes("81 0a 00 17 01 00 30 01 0c 0c 00 00 4b 18 19 55 3e 44 41 ac 00 00 3f"),
        unicast("01 28 ff ff 00 00 05 02 07 08 ff 30 01 0c 0c 00 00 4b 18 19 55 3e 55 08 40 35 80 00 00 00 "
                "00 00 3f"),
    };
    for (const std::vector<std::uint8_t>& whole : answers) {
        // The whole datagram has to decode first. Otherwise the cuts below could fail for some
        // unrelated reason and prove nothing.
        ASSERT_EQ(decode(whole, kAnalog19224, 1).kind, AnswerKind::Value) << hexText(whole);
        // Counts the octets up to and including the invoke id: four of BVLC, two of NPDU, the PDU
        // type and the invoke id itself.
        std::size_t invokeEnd = 8;
        // Octet 5 is the NPDU control. In the second datagram it is 28, and the destination,
        // source and hop count add 3, 5 and 1 octets, which moves the end of the invoke id from 8
        // to 17.
        if (whole[5] != 0) invokeEnd = 17;
        // Stops one short of the full size, since the uncut datagram is the one case that is a
        // value.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
            // A cut to exactly `invokeEnd` octets still contains the invoke id, so it already
            // counts as a failure.
            const AnswerKind expected = size < invokeEnd ? AnswerKind::NotTheAnswer : AnswerKind::Failure;
            EXPECT_EQ(decode(cut, kAnalog19224, 1).kind, expected) << "kept length, " << hexText(cut);
            // The length field is octets 2 and 3, so a shorter cut has no complete field to
            // rewrite.
            if (size >= 4) {
                // High octet first, as BACnet sends it: a cut to 20 octets gets 00 14. With the
                // length now right, the decoder has to notice the missing octets from the content
                // itself.
                cut[2] = static_cast<std::uint8_t>(size >> 8);
                cut[3] = static_cast<std::uint8_t>(size);
                EXPECT_EQ(decode(cut, kAnalog19224, 1).kind, expected) << "matching length, " << hexText(cut);
            }
        }
    }
}

TEST(BacnetCodec, ANullBufferIsNotAnAnswer) {
    // Calls the codec directly because decode() always supplies a buffer. The size of 20 promises
    // octets that are not there, so the pointer has to be checked before anything is read.
    EXPECT_EQ(decodeReadPropertyAnswer(nullptr, 20, 1, kBinary10143).kind, AnswerKind::NotTheAnswer);
}

// The plug-in keeps the low byte of a binary state; the stand-in names any
// state other than 0 or 1 with the value the device sent.
TEST(BacnetCodec, RemarksOnABinaryStateThatIsNotZeroOrOne) {
    // `value` holds just the tagged value, which binaryAck() wraps; `slot` is the full 32-bit
    // state and not the low byte that the remark mentions.
    struct Case {
        const char* value;
        std::uint32_t slot;
        const char* remark;  // empty: none
    };
    // The low byte can look like an ordinary state: 256 is 0x100 and leaves 0, 257 is 0x101 and
    // leaves 1, which is why the remark gives the full value as well. Signed -1 is 0xffffffff and
    // leaves 255. A BOOLEAN true and a Real 1.0 are plain states and get no remark.
    const Case cases[] = {
        {"91 00", 0, ""},
        {"91 01", 1, ""},
        {"11", 1, ""},
        {"44 3f 80 00 00", 1, ""},
        {"91 02", 2, "a state that is not 0 or 1: Enumerated 2 (the plug-in keeps its low byte, 2)"},
        {"91 ff", 255, "a state that is not 0 or 1: Enumerated 255 (the plug-in keeps its low byte, 255)"},
        {"92 01 00", 256, "a state that is not 0 or 1: Enumerated 256 (the plug-in keeps its low byte, 0)"},
        {"92 01 01", 257, "a state that is not 0 or 1: Enumerated 257 (the plug-in keeps its low byte, 1)"},
        {"24 ff ff ff ff", 0xffffffff,
         "a state that is not 0 or 1: Unsigned 4294967295 (the plug-in keeps its low byte, 255)"},
        {"31 ff", intBits(-1), "a state that is not 0 or 1: Signed -1 (the plug-in keeps its low byte, 255)"},
        {"44 40 00 00 00", 2, "a state that is not 0 or 1: Real 2 (the plug-in keeps its low byte, 2)"},
    };
    for (const Case& c : cases) {
        const DecodedAnswer answer = decode(binaryAck(c.value), kBinary10143, 1);
        ASSERT_EQ(answer.kind, AnswerKind::Value) << c.value;
        EXPECT_EQ(slotBits(answer, kBinary10143), c.slot) << c.value;
        // Reads the remark straight from the codec's answer, before any slot is filled, so the
        // codec has to notice an odd state by itself. The remark on a narrowed Double comes from
        // the host instead.
        EXPECT_EQ(bacnet::describeRemark(answer.remark), c.remark) << c.value;
    }
}

// Unsigned, Signed and ENUMERATED come in as many octets as their value
// needs; each is taken or refused by its value, never by its length.
TEST(BacnetCodec, TakesWholeNumbersOfAnyLengthByTheirValue) {
    // `binary` chooses both the acknowledgement to build and the request it answers, so the two
    // cannot disagree. Only one of `slot` and `text` is compared, depending on `kind`.
    struct Case {
        const char* name;
        const char* value;
        bool binary;
        AnswerKind kind;
        std::uint32_t slot;  // for a value
        const char* text;    // for a failure
    };
    // Leading zero octets do not count, so 1 sent in five octets is still state 1. An analog value
    // may be larger than 64 bits hold: 01 and eight zero octets is 2^64, and 2^64-1 rounds to the
    // same float. As a binary state, anything beyond 32 bits is refused with its exact number in
    // the text. A length field of 6 or 7 gives no length for an application tag, so nothing after
    // it may be taken for content.
    const Case cases[] = {
        {"Unsigned 2^32 as an analog value", "25 05 01 00 00 00 00", false, AnswerKind::Value,
         floatBits(4294967296.0f), ""},
        {"Unsigned 2^64-1 as an analog value", "25 08 ff ff ff ff ff ff ff ff", false, AnswerKind::Value,
         floatBits(18446744073709551615.0f), ""},
        {"Unsigned of 2 octets in the long form", "25 02 00 15", false, AnswerKind::Value, floatBits(21.0f),
         ""},
        {"Unsigned of 9 octets as an analog value", "25 09 01 00 00 00 00 00 00 00 00", false,
         AnswerKind::Value, floatBits(18446744073709551616.0f), ""},
        {"Signed -2^32 as an analog value", "35 05 ff 00 00 00 00", false, AnswerKind::Value,
         floatBits(-4294967296.0f), ""},
        {"Signed 5 octets, small", "35 05 00 00 00 00 07", true, AnswerKind::Value, 7, ""},
        {"Unsigned 5 octets, 1", "25 05 00 00 00 00 01", true, AnswerKind::Value, 1, ""},
        {"Unsigned 2^32 is no binary state", "25 05 01 00 00 00 00", true, AnswerKind::Failure, 0,
         "an Unsigned 4294967296, not a whole number of 32 bits, as a binary state must be"},
        {"Unsigned 2^64-1 is no binary state", "25 08 ff ff ff ff ff ff ff ff", true, AnswerKind::Failure, 0,
         "an Unsigned 18446744073709551615, not a whole number of 32 bits, as a binary state must be"},
        {"Signed -2^32 is no binary state", "35 05 ff 00 00 00 00", true, AnswerKind::Failure, 0,
         "a Signed -4294967296, not a whole number of 32 bits, as a binary state must be"},
        {"Enumerated 2^40 is no binary state", "95 06 01 00 00 00 00 00", true, AnswerKind::Failure, 0,
         "an Enumerated 1099511627776, not a whole number of 32 bits, as a binary state must be"},
        {"Unsigned of no octets", "20", false, AnswerKind::Failure, 0,
         "an answer that could not be decoded: an Unsigned of no octets or cut short"},
        {"Unsigned longer than the datagram", "25 09 01 00 00", false, AnswerKind::Failure, 0,
         "an answer that could not be decoded: an Unsigned of no octets or cut short"},
        {"Signed with the length field 6", "36 08 55 40 80 00 00 00 00 00", false, AnswerKind::Failure, 0,
         "an answer that could not be decoded: an application tag with the length field 6"},
        {"Enumerated with the length field 7", "97 01", true, AnswerKind::Failure, 0,
         "an answer that could not be decoded: an application tag with the length field 7"},
    };
    for (const Case& c : cases) {
        const DecodedAnswer answer = c.binary ? decode(binaryAck(c.value), kBinary10143, 1)
                                              : decode(analogAck(c.value), kAnalog19224, 1);
        // Prints the decoder's own reason when the kind is wrong, which shows why a value that
        // should have been accepted was refused.
        ASSERT_EQ(answer.kind, c.kind) << c.name << ": " << bacnet::describeFailure(answer.failure);
        // The slot is filled only for a value; a failure has nothing to put there, so its text is
        // compared instead.
        if (c.kind == AnswerKind::Value)
            EXPECT_EQ(slotBits(answer, c.binary ? kBinary10143 : kAnalog19224), c.slot) << c.name;
        else
            EXPECT_EQ(bacnet::describeFailure(answer.failure), c.text) << c.name;
    }
}

// Narrowing that changes a finite Double into an infinity, or pulls it back to the largest float,
// has to be reported with the number the device sent. The remark is made while the slot is filled,
// hence remarkOf() and not answer.remark.
TEST(BacnetCodec, NamesADoubleBeyondTheFloatRange) {
    const DecodedAnswer beyond = decode(analogAck("55 08 7e 37 e4 3c 88 00 75 9c"), kAnalog19224, 1);
    ASSERT_EQ(beyond.kind, AnswerKind::Value);
    EXPECT_EQ(bacnet::describeRemark(remarkOf(beyond, kAnalog19224)),
              "a Double beyond the float range: 1.0000000000000001e+300, narrowed to inf");
    const DecodedAnswer below = decode(analogAck("55 08 fe 37 e4 3c 88 00 75 9c"), kAnalog19224, 1);
    EXPECT_EQ(bacnet::describeRemark(remarkOf(below, kAnalog19224)),
              "a Double beyond the float range: -1.0000000000000001e+300, narrowed to -inf");
    // Just beyond the largest float, it rounds to it, and that is named too.
    const DecodedAnswer near = decode(analogAck("55 08 47 ef ff ff e8 00 00 00"), kAnalog19224, 1);
    // The largest float is 47 ef ff ff e0 00 00 00 as a Double, and one float step there is
    // 0x20000000 in the low half. This value lies 0x08000000 above it, a quarter of a step, so
    // rounding to nearest goes back down to the largest float.
    EXPECT_EQ(slotBits(near, kAnalog19224), floatBits(std::numeric_limits<float>::max()));
    EXPECT_EQ(bacnet::describeRemark(remarkOf(near, kAnalog19224)),
              "a Double beyond the float range: 3.4028235170913126e+38, narrowed to 3.40282347e+38");
    // In turn 21.5, infinity and a NaN. The last two are no finite number outside the range: a
    // float can hold them as they are, so nothing was lost that would need a remark.
    for (const char* within : {"55 08 40 35 80 00 00 00 00 00", "55 08 7f f0 00 00 00 00 00 00",
                               "55 08 7f f8 00 00 00 00 00 00"}) {
        const DecodedAnswer answer = decode(analogAck(within), kAnalog19224, 1);
        EXPECT_EQ(remarkOf(answer, kAnalog19224).kind, bacnet::Remark::Kind::None)
            << within << ": an infinity or NaN stays";
    }
}

// Why a datagram is not the answer, for the failure line that counts them.
TEST(BacnetCodec, SaysWhyADatagramIsIgnored) {
    // `invokeId` is the one being waited for, not the one in the datagram, so a case can make the
    // two differ without building another datagram.
    struct Case {
        std::vector<std::uint8_t> bytes;
        ReadRequest asked;
        std::uint8_t invokeId;
        const char* why;
    };
    // Where something differs from the request, the text gives what came and usually what was
    // wanted, in that order: the datagram carries invoke id 1 while 11 is awaited. Property 77 is
    // 0x4d in place of 0x55, and services 14 and 15 are 0e and 0f in place of 0c.
    const Case cases[] = {
        {binaryAck("91 01"), kBinary10143, 11, "invoke id 1, expected 11"},
        {unicast("01 00 30"), kBinary10143, 1, "an answer cut before its invoke id"},
        {binaryAck("91 01"), request(bacnet::kBinaryInput, 10144), 1,
         "an answer for binary-input 10143, not binary-input 10144"},
        {unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 4d 3e 91 01 3f"), kBinary10143, 1,
         "an answer for property 77, not 85"},
        {unicast("01 00 30 01 0e 0c 00 c0 27 9f 19 55 3e 91 01 3f"), kBinary10143, 1,
         "a Complex-ACK of service 14, not ReadProperty"},
        {unicast("01 00 50 01 0f 91 01 91 1f"), kBinary10143, 1, "an Error of service 15, not ReadProperty"},
        {unicast("01 00 30 01 0c 0c 00 c0 27 9f 19 55 29 01 3e 91 01 3f"), kBinary10143, 1,
         "an answer for array index 1, not the whole property"},
        {hexBytes("82 0a 00 04"), kBinary10143, 1, "not BACnet/IP"},
        {unicast("01 80 00 00 05"), kBinary10143, 1, "a network-layer message"},
        {unicast("01 00 10 08"), kBinary10143, 1, "a request, not an answer"},
    };
    for (const Case& c : cases) {
        const DecodedAnswer answer = decode(c.bytes, c.asked, c.invokeId);
        // Fatal, because `ignoredWhy` is compared only as the reason for ignoring a datagram. If
        // the kind is wrong, the text below would say nothing useful.
        ASSERT_EQ(answer.kind, AnswerKind::NotTheAnswer) << c.why;
        EXPECT_EQ(answer.ignoredWhy, c.why) << hexText(c.bytes);
    }
}
