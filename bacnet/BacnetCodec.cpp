/*
 * Builds a ReadProperty request as a BACnet/IP datagram and sorts each received datagram into a
 * value, a failure or something to ignore. A Reader cursor passes through the BVLC, NPDU and APDU
 * in wire order, and the first check that fails decides the result. Until the invoke id matches, a
 * bad datagram is only ignored, so stray traffic can't end a transaction; after that, malformed
 * content is a failure. A value is first read into a RawValue and then shaped by the object type
 * asked for: a 32-bit state for binary objects, a float for the others. Nothing is kept between
 * calls.
 */
#include "bacnet/BacnetCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bacnet/BacnetNames.h"
#include "bacnet/Property.h"

namespace bacnet {
namespace {

// These octets are both written by encodeReadProperty and demanded of an answer, so changing one
// changes what is sent and what is accepted.
constexpr std::uint8_t kBvlcType = 0x81;
constexpr std::uint8_t kOriginalUnicast = 0x0A;
constexpr std::uint8_t kServiceReadProperty = 12;

// The high four bits of an APDU's first octet. 0 and 1 are the two request types, and the answers
// run without a gap from 2 to 7, which lets decodeReadPropertyAnswer test them as a range.
enum PduType : std::uint8_t {
    kSimpleAck = 2,
    kComplexAck = 3,
    kSegmentAck = 4,
    kError = 5,
    kReject = 6,
    kAbort = 7,
};

// A cursor that cannot leave [data, data + size).
class Reader {
public:
    // A null pointer counts as an empty buffer whatever size came with it, so the first read fails
    // instead of touching memory.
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
        // pos_ never exceeds size_, so the subtraction can't wrap; pos_ + count could, for a huge
        // count. A failed skip leaves the cursor where it was.
        if (size_ - pos_ < count) return false;
        pos_ += count;
        return true;
    }
    // Big-endian, 1 to 8 octets.
    bool unsignedOf(std::size_t count, std::uint64_t& out) {
        // More than 8 octets would push the high ones out of the 64-bit result. On failure neither
        // `out` nor the position changes. The octets 01 F4 give 1 << 8 | 0xF4 = 500.
        if (count == 0 || count > 8 || size_ - pos_ < count) return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i) out = out << 8 | data_[pos_ + i];
        pos_ += count;
        return true;
    }
    // A context tag with an unsigned content of 1 to 4 octets.
    bool contextUnsigned(std::uint8_t tagNumber, std::uint32_t& out) {
        // The high five bits hold the tag number and the context class bit, the low three the
        // length. For tag 1 the octets 19 55 pass, since 0x19 & 0xF8 = 0x18, and give 85. Length
        // fields 5 to 7 mean an extended length or an opening or closing tag and are refused. A
        // failure may leave the cursor past the tag, so callers must give up then.
        std::uint8_t tag = 0;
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

using Kind = Failure::Kind;

// Relies on DecodedAnswer starting out as NotTheAnswer, so only the reason has to be set.
DecodedAnswer notTheAnswer(std::string why) {
    DecodedAnswer answer;
    answer.ignoredWhy = std::move(why);
    return answer;
}

// "analog-input 19224", as the stand-in names the points.
std::string objectName(std::uint32_t type, std::uint32_t instance) {
    // pointName reads only the type and instance; the property and array index just fill the rest
    // of the request.
    return pointName({type, instance, kPresentValue, kArrayAll});
}

DecodedAnswer failed(Failure failure) {
    DecodedAnswer answer;
    answer.kind = AnswerKind::Failure;
    answer.failure = std::move(failure);
    return answer;
}

// `what` ends up in the text of describeFailure after "could not be decoded", so it is worded as a
// noun phrase.
DecodedAnswer undecodable(const char* what) {
    Failure failure;
    failure.kind = Kind::Undecodable;
    failure.detail = what;
    return failed(std::move(failure));
}

// `tag` is the application tag number, or -1 where there is none to name; applicationTagName has a
// text for -1.
DecodedAnswer wrongDatatype(int tag) {
    Failure failure;
    failure.kind = Kind::WrongDatatype;
    failure.tag = tag;
    return failed(std::move(failure));
}

template <typename T>
DecodedAnswer slotValue(ValueTag tag, T value) {
    // The copy below must fill the slot exactly: a wider type would run past it and a narrower one
    // would leave old zeros in part of it. Copying the object's bytes gives native byte order.
    static_assert(sizeof(T) == 4, "the slot holds four bytes");
    DecodedAnswer answer;
    answer.kind = AnswerKind::Value;
    answer.tag = tag;
    std::memcpy(answer.slot, &value, sizeof(value));
    return answer;
}

// One application-tagged number as the device sent it. Unsigned, Signed and
// ENUMERATED of up to eight octets are exact in `whole`; longer ones (BACnet
// bounds no length) only in `real`.
struct RawValue {
    // The tag decides which field counts. wholeNumber fills `unsignedWhole` for Unsigned and
    // ENUMERATED and `whole` for Signed, so a reader must choose by tag, and test `exact` before
    // trusting either.
    ValueTag tag = ValueTag::None;
    bool exact = true;                // `whole` holds the value
    std::int64_t whole = 0;           // BOOLEAN, Signed; Unsigned and ENUMERATED below 2^63
    std::uint64_t unsignedWhole = 0;  // Unsigned and ENUMERATED
    std::uint32_t realBits = 0;       // REAL's own bits
    double real = 0;                  // Double; any number as a double
};

// The reverse of the switch in decodeValue: a type added there needs its number here too, or
// messages will show it as -1.
int tagNumber(ValueTag tag) {
    switch (tag) {
        case ValueTag::Boolean:
            return 1;
        case ValueTag::Unsigned:
            return 2;
        case ValueTag::Signed:
            return 3;
        case ValueTag::Real:
            return 4;
        case ValueTag::Double:
            return 5;
        case ValueTag::Enumerated:
            return 9;
        case ValueTag::None:
            break;
    }
    return -1;
}

std::string wholeText(const RawValue& raw) {
    // Past eight octets the integer fields no longer hold the number, so its double is printed. 17
    // significant digits need at most 24 characters, well within the buffer.
    if (!raw.exact) {
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", raw.real);
        return text;
    }
    if (raw.tag == ValueTag::Signed || raw.tag == ValueTag::Boolean) return std::to_string(raw.whole);
    return std::to_string(raw.unsignedWhole);
}

std::string realText(double value) {
    char text[40];
    // 17 significant digits are enough to tell any two doubles apart, so the text reads back as
    // the same number.
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

// `text` is given when the exact digits are known, as for an Unsigned; describeFailure prefers it
// and otherwise prints `value`.
DecodedAnswer notWholeState(ValueTag tag, double value, std::string text = "") {
    Failure failure;
    failure.kind = Kind::NotWholeNumber;
    failure.tag = tagNumber(tag);
    failure.value = value;
    failure.detail = std::move(text);
    return failed(std::move(failure));
}

// The state the plug-in gets: the 32 bits of a whole number that has them
// (negative ones in two's complement, as a Signed one does), with a remark
// when it is neither 0 nor 1, since the plug-in keeps only the low byte.
DecodedAnswer stateOf(ValueTag tag, bool fits, std::uint32_t bits, const std::string& text) {
    // Callers with an integer have only its text here, so the double is read back from it. An
    // Unsigned of 4294967296 is refused with that number both as value and as text.
    if (!fits) return notWholeState(tag, std::strtod(text.c_str(), nullptr), text);
    DecodedAnswer answer = slotValue(tag, bits);
    // The value still counts as an answer; only a remark is added. 256 is kept as 0, since 256 &
    // 0xFF = 0, and -1, with all 32 bits set, is kept as 255.
    if (bits > 1) {
        answer.remark.kind = Remark::Kind::StateNotZeroOrOne;
        answer.remark.tag = tagNumber(tag);
        answer.remark.value = text;
        answer.remark.kept = std::to_string(bits & 0xFFu);
    }
    return answer;
}

DecodedAnswer stateFromReal(ValueTag tag, double value) {
    // The bounds are the lowest int32 and the highest uint32, so both signed and unsigned 32-bit
    // states pass. NaN and infinities fail isfinite, and 2.5 fails the trunc test. These tests
    // must come before the casts below, which are undefined for a double out of range.
    if (!(std::isfinite(value) && std::trunc(value) == value && value >= -2147483648.0 &&
          value <= 4294967295.0))
        return notWholeState(tag, value);
    // Converting a negative double straight to an unsigned type is undefined, so it goes through
    // int32: -2.0 becomes 0xFFFFFFFE.
    const std::uint32_t bits = value < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value))
                                         : static_cast<std::uint32_t>(value);
    return stateOf(tag, true, bits, realText(value));
}

DecodedAnswer forBinaryObject(const RawValue& raw) {
    switch (raw.tag) {
        case ValueTag::Boolean:
            return stateOf(raw.tag, true, static_cast<std::uint32_t>(raw.whole), wholeText(raw));
        case ValueTag::Unsigned:
        case ValueTag::Enumerated:
            // The cast to 32 bits may drop high bits, but its result is used only if the range
            // test beside it holds. `exact` is tested as well because a longer number leaves just
            // its low 64 bits in `unsignedWhole`.
            return stateOf(raw.tag, raw.exact && raw.unsignedWhole <= 0xFFFFFFFFu,
                           static_cast<std::uint32_t>(raw.unsignedWhole), wholeText(raw));
        case ValueTag::Signed:
            // Signed has its own range: -1 fits and becomes 0xFFFFFFFF, while 2147483648 is
            // refused here though the same number as an Unsigned is accepted.
            return stateOf(raw.tag, raw.exact && raw.whole >= INT32_MIN && raw.whole <= INT32_MAX,
                           static_cast<std::uint32_t>(raw.whole), wholeText(raw));
        case ValueTag::Real: {
            float value;
            // Reinterprets the wire bits as a float; widening it to double for stateFromReal loses
            // nothing.
            std::memcpy(&value, &raw.realBits, sizeof(value));
            return stateFromReal(raw.tag, value);
        }
        case ValueTag::Double:
            return stateFromReal(raw.tag, raw.real);
        default:
            return wrongDatatype(-1);
    }
}

// A value that a float may not hold, left in `real` for whoever fills the
// plug-in's slot to narrow, in the one way the plug-in narrows its own
// settings numbers.
DecodedAnswer toNarrow(const RawValue& raw) {
    DecodedAnswer answer;
    answer.kind = AnswerKind::Value;
    answer.tag = raw.tag;
    answer.real = raw.real;
    answer.realToNarrow = true;
    return answer;
}

DecodedAnswer forAnalogObject(const RawValue& raw) {
    switch (raw.tag) {
        case ValueTag::Real:
            // Passes the bits on as an integer, so no float conversion can alter them, a NaN's
            // payload included.
            return slotValue(raw.tag, raw.realBits);
        case ValueTag::Double:
            return toNarrow(raw);
        case ValueTag::Unsigned:
            // The conversion to float rounds above 2^24: 16777217 becomes 16777216. Every 64-bit
            // integer is within the float range, so only the longer ones are left to be narrowed.
            return raw.exact ? slotValue(raw.tag, static_cast<float>(raw.unsignedWhole)) : toNarrow(raw);
        case ValueTag::Signed:
            return raw.exact ? slotValue(raw.tag, static_cast<float>(raw.whole)) : toNarrow(raw);
        case ValueTag::Boolean:
            // An analog object has no use for a state, so Boolean and ENUMERATED are refused even
            // when they hold a number.
            return wrongDatatype(1);
        case ValueTag::Enumerated:
            return wrongDatatype(9);
        default:
            return wrongDatatype(-1);
    }
}

// The length of an application tag's contents: in the tag up to 4, then in
// one octet, or in two or four more after 254 or 255.
bool contentLength(Reader& in, std::uint8_t lvt, std::uint64_t& length) {
    // Everything from 5 up is read as an extended length, so the caller must have turned away 6
    // and 7 first. The octets 25 FE 01 00 announce an Unsigned of 256 octets.
    if (lvt < 5) {
        length = lvt;
        return true;
    }
    std::uint8_t first = 0;
    if (!in.byte(first)) return false;
    if (first < 254) {
        length = first;
        return true;
    }
    return in.unsignedOf(first == 254 ? 2 : 4, length);
}

// Unsigned, ENUMERATED (`isSigned` false) or Signed contents of any length.
bool wholeNumber(Reader& in, std::uint64_t length, bool isSigned, RawValue& raw) {
    if (length == 0) return false;
    std::uint8_t octet = 0;
    std::uint64_t bits = 0;
    double real = 0;
    bool negative = false;
    for (std::uint64_t i = 0; i < length; ++i) {
        // A declared length may be as high as 2^32 - 1; the loop still ends with the data, because
        // the cursor refuses to read on.
        if (!in.byte(octet)) return false;
        // The sign is the top bit of the first octet, the most significant one.
        if (i == 0) negative = isSigned && (octet & 0x80) != 0;
        bits = bits << 8 | octet;
        real = real * 256 + octet;
    }
    if (isSigned) {
        raw.exact = length <= 8;
        // The loop added the octets up as unsigned, so a negative number is too high by 2 to the
        // power of its bit count. One octet FE adds up to 254, and 254 - 256 = -2. The cap on the
        // exponent keeps the cast to int in range for very long contents.
        if (negative) real -= std::ldexp(1.0, static_cast<int>(std::min<std::uint64_t>(8 * length, 2000)));
        if (raw.exact) {
            const unsigned width = static_cast<unsigned>(8 * length);
            // Extends the sign into the unused high bits: FE becomes 0xFFFFFFFFFFFFFFFE. At eight
            // octets there is nothing to extend, and a shift by 64 would be undefined.
            if (negative && width < 64) bits |= ~std::uint64_t{0} << width;
            raw.whole = static_cast<std::int64_t>(bits);
        }
    } else {
        raw.exact = length <= 8;
        raw.unsignedWhole = bits;
    }
    raw.real = real;
    return true;
}

// The one application-tagged value inside [3], in the slot's form for the
// object type asked.
DecodedAnswer decodeValue(Reader& in, std::uint32_t objectType) {
    std::uint8_t tag = 0;
    if (!in.byte(tag)) return undecodable("no value after the opening tag");
    // This bit also marks the closing tag, so an empty value, 3E 3F, ends here as a wrong
    // datatype.
    if ((tag & 0x08) != 0) return wrongDatatype(-1);  // context-tagged or constructed: no plain value
    // An application tag holds its number in the high four bits and a length, value or type field
    // (LVT) in the low three. The octets 91 01 are number 9 with length 1: an ENUMERATED of 1.
    const std::uint8_t number = tag >> 4;
    const std::uint8_t lvt = tag & 0x07;
    std::uint64_t octets = 0;
    std::uint64_t length = 0;
    RawValue raw;
    switch (number) {
        case 1:  // BOOLEAN: the value is the LVT itself
            if (lvt > 1) return undecodable("a Boolean with a length");
            raw.tag = ValueTag::Boolean;
            raw.whole = lvt;
            break;
        case 2:
        case 9:
        case 3:
            raw.tag = number == 2   ? ValueTag::Unsigned
                      : number == 9 ? ValueTag::Enumerated
                                    : ValueTag::Signed;
            // 6 and 7 open and close a constructed value: only a context tag has them.
            if (lvt > 5)
                return undecodable(lvt == 6 ? "an application tag with the length field 6"
                                            : "an application tag with the length field 7");
            if (!contentLength(in, lvt, length) || !wholeNumber(in, length, number == 3, raw))
                return undecodable(number == 2   ? "an Unsigned of no octets or cut short"
                                   : number == 9 ? "an Enumerated of no octets or cut short"
                                                 : "a Signed of no octets or cut short");
            break;
        case 4:
            // Four octets fit the tag's own length field, so a REAL begins with 0x44 and has no
            // extra length octet.
            if (lvt != 4 || !in.unsignedOf(4, octets)) return undecodable("a Real of other than four octets");
            raw.tag = ValueTag::Real;
            raw.realBits = static_cast<std::uint32_t>(octets);
            break;
        case 5: {
            std::uint8_t dlength = 0;
            // Eight is too long for the three-bit field, so a Double begins with 55 08: LVT 5 and
            // then the length octet.
            if (lvt != 5 || !in.byte(dlength) || dlength != 8 || !in.unsignedOf(8, octets))
                return undecodable("a Double of other than eight octets");
            double value;
            std::memcpy(&value, &octets, sizeof(value));
            raw.tag = ValueTag::Double;
            raw.real = value;
            break;
        }
        default:
            // Number 15 says that the real tag number follows in another octet, so there is none
            // to report. The contents of the other types stay unread, which does no harm because
            // this failure ends the decoding.
            return wrongDatatype(number == 15 ? -1 : number);
    }
    return isBinaryObject(objectType) ? forBinaryObject(raw) : forAnalogObject(raw);
}

DecodedAnswer decodeComplexAck(Reader& in, std::uint8_t pdu, const ReadRequest& request) {
    // The request accepted no segmented response; a segmented one can't be put together.
    if ((pdu & 0x0C) != 0) {
        Failure failure;
        failure.kind = Kind::Segmented;
        return failed(std::move(failure));
    }
    std::uint8_t service = 0;
    if (!in.byte(service)) return undecodable("a Complex-ACK without a service");
    if (service != kServiceReadProperty)
        return notTheAnswer("a Complex-ACK of service " + std::to_string(service) + ", not ReadProperty");

    std::uint8_t tag = 0;
    std::uint64_t objectId = 0;
    // 0x0C is context tag 0 with a length of four octets.
    if (!in.byte(tag) || tag != 0x0C || !in.unsignedOf(4, objectId))
        return undecodable("no object identifier in the Complex-ACK");
    // The type takes the top 10 bits and the instance the low 22. Type 2, instance 19224 is 2 *
    // 4194304 + 19224 = 8407832. A late answer to an earlier request that had the same invoke id
    // is told apart here if it names another object.
    const std::uint64_t asked = (static_cast<std::uint64_t>(request.objectType) << 22) | request.instance;
    if (objectId != asked)
        return notTheAnswer("an answer for " +
                            objectName(static_cast<std::uint32_t>(objectId >> 22),
                                       static_cast<std::uint32_t>(objectId & kMaxInstance)) +
                            ", not " + objectName(request.objectType, request.instance));

    std::uint32_t property = 0;
    if (!in.contextUnsigned(1, property)) return undecodable("no property identifier in the Complex-ACK");
    if (property != request.property)
        return notTheAnswer("an answer for property " + std::to_string(property) + ", not " +
                            std::to_string(request.property));

    std::uint8_t next = 0;
    // 0x28 is context tag 2 whatever its length. The index is optional, so the tag is only peeked
    // at: if it is another one, it must still be there for the opening tag check below.
    if (in.peek(next) && (next & 0xF8) == 0x28) {
        std::uint32_t index = 0;
        if (!in.contextUnsigned(2, index)) return undecodable("a malformed array index in the Complex-ACK");
        // An index is compared only when one was asked for; if the whole property was asked for,
        // an answer with any index belongs to something else.
        if (request.arrayIndex == kArrayAll || index != request.arrayIndex)
            return notTheAnswer("an answer for array index " + std::to_string(index) + ", not " +
                                (request.arrayIndex == kArrayAll ? std::string("the whole property")
                                                                 : std::to_string(request.arrayIndex)));
    } else if (request.arrayIndex != kArrayAll) {
        return notTheAnswer("an answer for the whole property, not array index " +
                            std::to_string(request.arrayIndex));
    }

    // 0x3E opens context tag 3 and 0x3F closes it.
    if (!in.byte(tag) || tag != 0x3E) return undecodable("no opening tag of the property value");
    DecodedAnswer answer = decodeValue(in, request.objectType);
    // A failed decodeValue may stop in the middle of the value, so what follows can't be checked,
    // and its own reason must not be replaced by a complaint about the closing tag.
    if (answer.kind != AnswerKind::Value) return answer;
    if (!in.byte(tag) || tag != 0x3F) return undecodable("more than one value, or no closing tag");
    if (!in.atEnd()) return undecodable("octets after the closing tag");
    return answer;
}

// An enumerated of the Error PDU, 1 to 4 octets.
bool errorEnumerated(Reader& in, std::uint32_t& out) {
    std::uint8_t tag = 0;
    std::uint64_t value = 0;
    // 0x90 is application tag 9, ENUMERATED, with the class bit clear, so the octets 91 02 give 2.
    if (!in.byte(tag) || (tag & 0xF8) != 0x90) return false;
    const std::uint8_t length = tag & 0x07;
    if (length < 1 || length > 4 || !in.unsignedOf(length, value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

DecodedAnswer decodeError(Reader& in) {
    Failure failure;
    failure.kind = Kind::Error;
    // The order matters: the class comes first on the wire, then the code. Anything after them
    // makes the PDU undecodable.
    if (!errorEnumerated(in, failure.errorClass) || !errorEnumerated(in, failure.errorCode) || !in.atEnd())
        return undecodable("an Error PDU without a plain error class and code");
    return failed(std::move(failure));
}

DecodedAnswer decodeRejectOrAbort(Reader& in, Kind kind, bool byServer) {
    std::uint8_t reason = 0;
    // Both PDUs end with a single reason octet after the invoke id, so one too few and one too
    // many are both refused.
    if (!in.byte(reason) || !in.atEnd())
        return undecodable(kind == Kind::Reject ? "a Reject PDU without one reason"
                                                : "an Abort PDU without one reason");
    Failure failure;
    failure.kind = kind;
    failure.reason = reason;
    failure.byServer = byServer;
    return failed(std::move(failure));
}

}  // namespace

std::size_t encodeReadProperty(std::uint8_t invokeId, const ReadRequest& request,
                               std::uint8_t (&out)[kMaxReadPropertyRequest]) {
    // A type or instance with too many bits would spill over in the identifier and ask for another
    // object. Nothing has been written to `out` at this point.
    if (request.objectType > 0x3FF || request.instance > kMaxInstance) return 0;
    const std::uint32_t objectId = static_cast<std::uint32_t>(request.objectType) << 22 | request.instance;
    // Fifteen octets, the same for every request except the invoke id and the object identifier,
    // which goes out high octet first. The whole set must fit with two tagged numbers of up to
    // five octets each into kMaxReadPropertyRequest.
    const std::uint8_t head[] = {
        kBvlcType,
        kOriginalUnicast,
        0,
        0,  // BVLC, length filled in below
        0x01,
        0x04,  // NPDU: version 1, expecting a reply
        0x00,
        0x05,
        invokeId,
        kServiceReadProperty,  // unsegmented, up to 1476 octets back
        0x0C,
        static_cast<std::uint8_t>(objectId >> 24),
        static_cast<std::uint8_t>(objectId >> 16),
        static_cast<std::uint8_t>(objectId >> 8),
        static_cast<std::uint8_t>(objectId),
    };
    std::memcpy(out, head, sizeof head);
    std::uint8_t* end = writeContextUnsigned(out + sizeof head, 1, request.property);
    // kArrayAll stands for the whole property and is never sent; leaving the index out is how the
    // request says so.
    if (request.arrayIndex != kArrayAll) end = writeContextUnsigned(end, 2, request.arrayIndex);
    const auto length = static_cast<std::size_t>(end - out);
    // The length counts the whole datagram with its own four-octet header, so it is known only
    // after the last tag is written. It goes out high octet first.
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return length;
}

std::vector<std::uint8_t> encodeReadProperty(std::uint8_t invokeId, const ReadRequest& request) {
    std::uint8_t octets[kMaxReadPropertyRequest];
    const std::size_t length = encodeReadProperty(invokeId, request, octets);
    // A length of 0 gives an empty vector, and octets that were never written are not copied.
    return std::vector<std::uint8_t>(octets, octets + length);
}

bool isBinaryObject(std::uint32_t type) {
    // This choice decides the form of the slot in decodeValue: an integer state for these three
    // types and a float for any other.
    return type == kBinaryInput || type == kBinaryOutput || type == kBinaryValue;
}

DecodedAnswer decodeReadPropertyAnswer(const std::uint8_t* data, std::size_t size, std::uint8_t invokeId,
                                       const ReadRequest& request) {
    Reader in(data, size);
    std::uint8_t octet = 0;
    std::uint64_t declared = 0;
    if (!in.byte(octet) || octet != kBvlcType) return notTheAnswer("not BACnet/IP");
    if (!in.byte(octet) || octet != kOriginalUnicast) return notTheAnswer("not an Original-Unicast-NPDU");
    if (!in.unsignedOf(2, declared)) return notTheAnswer("cut within its BVLC header");
    // Only noted here and judged after the invoke id, so that a damaged datagram meant for another
    // request doesn't end this one.
    const bool wholeDatagram = data != nullptr && declared == size;

    std::uint8_t control = 0;
    if (!in.byte(octet) || octet != 0x01) return notTheAnswer("no NPDU of version 1");
    if (!in.byte(control)) return notTheAnswer("cut within its NPDU");
    // Such a message carries no APDU, so the octets after the header must not be read as one.
    if ((control & 0x80) != 0) return notTheAnswer("a network-layer message");
    std::uint64_t net = 0;
    std::uint8_t addressLength = 0;
    // The destination block (0x20) precedes the source block (0x08), each with a network number,
    // an address length and the address. An address length of 0 is accepted. The values are read
    // only to move the cursor to the APDU.
    if ((control & 0x20) != 0 && !(in.unsignedOf(2, net) && in.byte(addressLength) && in.skip(addressLength)))
        return notTheAnswer("cut within its NPDU");
    if ((control & 0x08) != 0 && !(in.unsignedOf(2, net) && in.byte(addressLength) && in.skip(addressLength)))
        return notTheAnswer("cut within its NPDU");
    // The hop count belongs to the destination but stands after the source block, so it can't be
    // skipped together with the first one.
    if ((control & 0x20) != 0 && !in.skip(1)) return notTheAnswer("cut within its NPDU");  // hop count

    std::uint8_t pdu = 0;
    std::uint8_t answeredId = 0;
    if (!in.byte(pdu)) return notTheAnswer("no APDU");
    const std::uint8_t type = pdu >> 4;
    // Types above 7 are turned away here as well.
    if (type < kSimpleAck || type > kAbort) return notTheAnswer("a request, not an answer");
    if (!in.byte(answeredId)) return notTheAnswer("an answer cut before its invoke id");
    if (answeredId != invokeId)
        return notTheAnswer("invoke id " + std::to_string(answeredId) + ", expected " +
                            std::to_string(invokeId));

    // From here on the datagram answers this request: whatever is wrong with
    // it ends the transaction.
    std::uint8_t service = 0;
    // The service is peeked at, not taken, because the kError case below reads it itself. If it is
    // missing, the datagram goes on and fails there. decodeComplexAck makes the same test for a
    // Complex-ACK, after its segmentation check.
    if ((type == kSimpleAck || type == kError) && in.peek(service) && service != kServiceReadProperty)
        return notTheAnswer(std::string(type == kError ? "an Error" : "a Simple-ACK") + " of service " +
                            std::to_string(service) + ", not ReadProperty");
    if (!wholeDatagram) return undecodable("its BVLC length does not match the datagram's");
    switch (type) {
        case kComplexAck:
            return decodeComplexAck(in, pdu, request);
        case kSimpleAck: {
            Failure failure;
            failure.kind = Kind::Unexpected;
            failure.detail = "a Simple-ACK";
            return failed(std::move(failure));
        }
        case kError:
            if (!in.byte(service)) return undecodable("an Error PDU without a service");
            return decodeError(in);
        case kSegmentAck: {
            Failure failure;
            failure.kind = Kind::Segmented;
            return failed(std::move(failure));
        }
        case kReject:
            return decodeRejectOrAbort(in, Kind::Reject, true);
        default:
            // The low bit of an Abort tells whether the server sent it; describeFailure mentions
            // it only when it is clear.
            return decodeRejectOrAbort(in, Kind::Abort, (pdu & 0x01) != 0);
    }
}

}  // namespace bacnet
