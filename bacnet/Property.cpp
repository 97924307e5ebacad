/*
 * Converts property values between BACnet's tagged octets, PropertyValue and text for a person.
 * For reading, decodePropertyAnswer has the codec classify the reply, finds the value inside it
 * and gives it to decodeApplicationValue, which fills the fields that belong to the value's tag;
 * valueText later picks the same fields by that tag. For writing, the append functions produce
 * tagged octets, encodeReadPropertyAck wraps them in an answer and unicastDatagram adds the
 * headers. The name tables are constant and serve both directions for properties and object types,
 * so no call depends on an earlier one.
 */
#include "bacnet/Property.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "bacnet/BacnetNames.h"

namespace bacnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The low three bits of the tag octet hold lengths 0 to 4; the value 5 there says that the length
// follows. A tag 7 value of 5 octets starts 75 05, one of 300 octets 75 FE 01 2C. `content` must
// not point into `out`, which may reallocate while it grows.
void appendTagged(Bytes& out, std::uint8_t tagNumber, const std::uint8_t* content, std::size_t length) {
    const std::uint8_t tag = static_cast<std::uint8_t>(tagNumber << 4);
    if (length < 5) {
        out.push_back(static_cast<std::uint8_t>(tag | length));
    } else if (length < 254) {
        out.push_back(tag | 5);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(tag | 5);
        out.push_back(254);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
    out.insert(out.end(), content, content + length);
}

// Big-endian, fewest octets (at least one).
void appendFewest(Bytes& out, std::uint8_t tagNumber, std::uint32_t value) {
    std::uint8_t octets[4];
    // Starting at one gives zero an octet of its own, and stopping at 4 keeps the shift below the
    // value's 32 bits. With tag 2, 300 needs two octets and becomes 22 01 2C.
    std::size_t length = 1;
    while (length < 4 && (value >> (8 * length)) != 0) ++length;
    for (std::size_t i = 0; i < length; ++i)
        octets[i] = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
    appendTagged(out, tagNumber, octets, length);
}

// Reads the tag octet and its length; false when the octets end first.
bool readTag(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint8_t& tag,
             std::size_t& length) {
    if (at >= size) return false;
    tag = data[at++];
    if ((tag & 0xF0) == 0xF0) return false;  // extended tag numbers carry no application datatype
    length = tag & 0x07;
    if ((tag & 0x08) != 0) return false;      // context-tagged
    // Decided before the content check at the end, which would ask for an octet that a Boolean
    // does not have: 11 alone is a complete true.
    if ((tag >> 4) == 1) return length <= 1;  // Boolean: the value is the length
    // Here 5 is a marker, not a length. The next octet is the length up to 253; 254 announces a
    // two-octet length and 255 a four-octet one, so 75 FE 01 2C yields 300.
    if (length == 5) {
        if (at >= size) return false;
        length = data[at++];
        if (length == 254) {
            if (size - at < 2) return false;
            length = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
            at += 2;
        } else if (length == 255) {
            if (size - at < 4) return false;
            length = static_cast<std::size_t>(data[at]) << 24 | static_cast<std::size_t>(data[at + 1]) << 16 |
                     static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
            at += 4;
        }
    } else if (length > 5) {
        return false;  // opening or closing tag
    }
    // `at` never passes `size`, so the subtraction cannot wrap. After true, the caller may read
    // `length` octets from `at` without checking again, except for a Boolean, whose length is its
    // value.
    return size - at >= length;
}

// Takes at most 8 octets: with more, the first ones would be shifted out at the top.
std::uint64_t bigEndian(const std::uint8_t* data, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | data[i];
    return value;
}

// For tables whose index is the number itself. A null entry keeps the later names in their places
// and reads like a number past the end: reliability 11 gives "reliability-11".
template <std::size_t N>
std::string named(const char* const (&names)[N], std::uint32_t value, const char* unnamed) {
    if (value < N && names[value] != nullptr) return names[value];
    return std::string(unnamed) + "-" + std::to_string(value);
}

const char* const kEventStates[] = {"normal",     "fault",     "offnormal",
                                    "high-limit", "low-limit", "life-safety-alarm"};
const char* const kReliabilities[] = {"no-fault-detected",
                                      "no-sensor",
                                      "over-range",
                                      "under-range",
                                      "open-loop",
                                      "shorted-loop",
                                      "no-output",
                                      "unreliable-other",
                                      "process-error",
                                      "multi-state-fault",
                                      "configuration-error",
                                      nullptr,
                                      "communication-failure",
                                      "member-fault"};
const char* const kSegmentations[] = {"segmented-both", "segmented-transmit", "segmented-receive",
                                      "no-segmentation"};
const char* const kCharacterSets[] = {"UTF-8", "IBM/Microsoft DBCS", "JIS X 0208", "UCS-4",
                                      "UCS-2", "ISO 8859-1"};
const char* const kStatusFlagNames[] = {"in-alarm", "fault", "overridden", "out-of-service"};

// An entry of the tables whose numbers have gaps; these are searched from the front rather than
// indexed.
struct Numbered {
    std::uint32_t number;
    const char* name;
};

const Numbered kProperties[] = {
    {12, "application-software-version"},
    {28, "description"},
    {36, "event-state"},
    {44, "firmware-revision"},
    {62, "max-apdu-length-accepted"},
    {70, "model-name"},
    {75, "object-identifier"},
    {76, "object-list"},
    {77, "object-name"},
    {79, "object-type"},
    {81, "out-of-service"},
    {85, "present-value"},
    {98, "protocol-version"},
    {103, "reliability"},
    {107, "segmentation-supported"},
    {111, "status-flags"},
    {112, "system-status"},
    {117, "units"},
    {120, "vendor-identifier"},
    {121, "vendor-name"},
    {139, "protocol-revision"},
};

const Numbered kUnitNames[] = {
    {3, "amperes"},
    {5, "volts"},
    {19, "kilowatt-hours"},
    {27, "hertz"},
    {29, "percent-relative-humidity"},
    {47, "watts"},
    {48, "kilowatts"},
    {53, "pascals"},
    {54, "kilopascals"},
    {62, "degrees-Celsius"},
    {63, "degrees-Kelvin"},
    {64, "degrees-Fahrenheit"},
    {73, "seconds"},
    {74, "meters-per-second"},
    {87, "liters-per-second"},
    {95, "no-units"},
    {96, "parts-per-million"},
    {98, "percent"},
    {104, "revolutions-per-minute"},
};

const Numbered kObjectTypes[] = {
    {0, "analog-input"},        {1, "analog-output"},      {2, "analog-value"}, {3, "binary-input"},
    {4, "binary-output"},       {5, "binary-value"},       {8, "device"},       {13, "multi-state-input"},
    {14, "multi-state-output"}, {19, "multi-state-value"},
};

template <std::size_t N>
std::string nameOf(const Numbered (&table)[N], std::uint32_t number, const char* unnamed) {
    for (const Numbered& entry : table)
        if (entry.number == number) return entry.name;
    return std::string(unnamed) + "-" + std::to_string(number);
}

// A name of the table, or a number in decimal.
template <std::size_t N>
std::optional<std::uint32_t> numberOf(const Numbered (&table)[N], const std::string& name,
                                      std::uint32_t max) {
    for (const Numbered& entry : table)
        if (name == entry.name) return entry.number;
    // stoull would accept a sign or leading blanks and throws on no digits or overflow. Digits
    // only, and ten at most, rule all of that out, as 9999999999 fits in 64 bits.
    if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long number = std::stoull(name);
    // Compared before narrowing: 4294967297 cut to 32 bits would pass as 1.
    if (number > max) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // As a plain char, an octet from 0x80 up may be negative and would count as a control
        // character. Unsigned, it passes through unchanged, so UTF-8 text stays readable, while a
        // line feed becomes \x0a.
        const auto octet = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (octet < 0x20 || octet == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[octet >> 4];
            out += kHex[octet & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hexOctets(const std::string& octets) {
    std::ostringstream out;
    // The width holds for one output only, so it is set again for each octet. The inner cast stops
    // sign extension, which could print FF as ffffffff; the outer one prints a number instead of a
    // character.
    for (std::size_t i = 0; i < octets.size(); ++i)
        out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0')
            << static_cast<unsigned>(static_cast<unsigned char>(octets[i]));
    return out.str();
}

// The property decides which enumeration a number belongs to. Present-value has states only on
// binary objects, so there 1 reads "active", while 256, or a 1 from another object type, stays a
// decimal number.
std::string enumeratedText(std::uint32_t objectType, std::uint32_t property, std::uint64_t value) {
    const auto number = static_cast<std::uint32_t>(value);
    switch (property) {
        case kUnits:
            return unitsName(number);
        case kEventState:
            return eventStateName(number);
        case kReliability:
            return reliabilityName(number);
        case kSegmentationSupported:
            return segmentationName(number);
        case kObjectType:
            return objectTypeName(number);
        case kPresentValue:
            if (isBinaryObject(objectType) && value <= 1) return value ? "active" : "inactive";
            break;
        default:
            break;
    }
    return std::to_string(value);
}

std::string numberText(double value, int digits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::ostringstream out;
    // Keeps the decimal point a point and the digits ungrouped, whatever the program's global
    // locale is.
    out.imbue(std::locale::classic());
    out << std::setprecision(digits) << value;
    return out.str();
}

}  // namespace

// Expects exactly one application-tagged value in `data`. Once the tag has been read, `out` is
// overwritten, so after false it may hold a tag and part of a value and should not be used.
bool decodeApplicationValue(const std::uint8_t* data, std::size_t size, PropertyValue& out) {
    std::size_t at = 0;
    std::uint8_t tag = 0;
    std::size_t length = 0;
    if (!readTag(data, size, at, tag, length)) return false;
    const std::uint8_t* content = data + at;
    const int number = tag >> 4;
    out = PropertyValue{};
    out.tag = number;
    switch (number) {
        case 0:
            if (length != 0) return false;
            break;
        case 1:
            out.boolean = length == 1;
            // The length was the value and no content follows, so the check at the end must count
            // none.
            length = 0;
            break;
        case 2:
        case 9:
        case 3: {
            if (length < 1) return false;
            const bool isSigned = number == 3;
            // Octets that only extend the sign say nothing: a long encoding of
            // a small number is still that number.
            const std::uint8_t extension = isSigned && (content[0] & 0x80) != 0 ? 0xFF : 0x00;
            // Drops octets only while more than 8 remain. For a signed value the next octet must
            // also carry the same sign bit: FF 80 and seven more octets shrink to 8, but FF 7F and
            // seven more keep all 9, since dropping FF would turn the number positive.
            std::size_t skip = 0;
            while (length - skip > 8 && content[skip] == extension &&
                   (!isSigned || (content[skip + 1] & 0x80) == (extension & 0x80)))
                ++skip;
            if (length - skip > 8) {
                // Too wide for the integer fields, so the untrimmed octets are kept and
                // wholeNumberText turns them into decimal digits.
                out.beyond64Bits = true;
                out.octets.assign(reinterpret_cast<const char*>(content), length);
                break;
            }
            const std::size_t width = length - skip;
            std::uint64_t bits = bigEndian(content + skip, width);
            if (!isSigned) {
                out.unsignedValue = bits;
                break;
            }
            // Extends the sign into the upper bits: the single octet FE is 254, its top bit is
            // set, and the result is -2. Eight octets already fill the integer, and a shift by 64
            // would be undefined.
            if (width < 8 && (bits >> (8 * width - 1)) != 0) bits |= ~std::uint64_t{0} << (8 * width);
            out.signedValue = static_cast<std::int64_t>(bits);
            break;
        }
        case 4: {
            if (length != 4) return false;
            const auto bits = static_cast<std::uint32_t>(bigEndian(content, 4));
            // Copies the bit pattern; a conversion would turn the pattern into a number of that
            // size instead.
            std::memcpy(&out.real, &bits, sizeof(bits));
            break;
        }
        case 5: {
            if (length != 8) return false;
            const std::uint64_t bits = bigEndian(content, 8);
            std::memcpy(&out.doubleValue, &bits, sizeof(bits));
            break;
        }
        case 7:
            if (length < 1) return false;
            // The first content octet names the character set and is no part of the text, so a
            // length of 1 is an empty string.
            out.characterSet = content[0];
            out.octets.assign(reinterpret_cast<const char*>(content) + 1, length - 1);
            break;
        case 8: {
            // The first octet counts the unused bits at the end of the last one. With no further
            // octet there is nothing to leave unused, and without this check the count below would
            // wrap.
            if (length < 1 || content[0] > 7 || (length == 1 && content[0] != 0)) return false;
            // Content 05 A0 gives 8 - 5 = 3 bits, read from the top of the octet: 1, 0, 1.
            const std::size_t count = (length - 1) * 8 - content[0];
            for (std::size_t bit = 0; bit < count; ++bit)
                out.bits.push_back(((content[1 + bit / 8] >> (7 - bit % 8)) & 1) != 0);
            break;
        }
        case 12: {
            if (length != 4) return false;
            const auto id = static_cast<std::uint32_t>(bigEndian(content, 4));
            // 00C0279F splits into type 3 and instance 10143, which valueText shows as
            // "binary-input 10143".
            out.objectType = id >> 22;
            out.instance = id & kMaxInstance;
            break;
        }
        case 6:
        case 10:
        case 11:
            out.octets.assign(reinterpret_cast<const char*>(content), length);
            if ((number == 10 || number == 11) && length != 4) return false;
            break;
        default:
            return false;
    }
    // Octets left over after the value make it a failure, so a list of several values is not
    // mistaken for its first.
    return at + length == size;
}

// Takes a value of any application datatype. The codec's verdict stands for all other outcomes;
// when it found a value or objected only to the value's type or number, the value is decoded again
// here and that objection is dropped.
PropertyAnswer decodePropertyAnswer(const std::uint8_t* data, std::size_t size, std::uint8_t invokeId,
                                    const ReadRequest& request) {
    PropertyAnswer answer;
    const DecodedAnswer classified = decodeReadPropertyAnswer(data, size, invokeId, request);
    answer.kind = classified.kind;
    answer.failure = classified.failure;
    const bool anyDatatype =
        classified.kind == AnswerKind::Value || (classified.kind == AnswerKind::Failure &&
                                                 (classified.failure.kind == Failure::Kind::WrongDatatype ||
                                                  classified.failure.kind == Failure::Kind::NotWholeNumber));
    if (!anyDatatype) return answer;

    // A Complex-ACK to this request: its value lies between the opening tag
    // [3] and the closing one, the last octet.
    std::size_t at = 6;
    const std::uint8_t control = data[5];
    if ((control & 0x20) != 0) at += 3 + data[at + 2];
    if ((control & 0x08) != 0) at += 3 + data[at + 2];
    if ((control & 0x20) != 0) at += 1;
    at += 3 + 5;                  // type, invoke id, service; [0] object identifier
    at += 1 + (data[at] & 0x07);  // [1] property
    // The index is optional. The mask drops the length bits, so 29 to 2C all match context tag 2,
    // while the opening tag 3E does not.
    if (at < size && (data[at] & 0xF8) == 0x28) at += 1 + (data[at] & 0x07);  // [2] index
    ++at;                                                                     // opening tag [3]
    if (at >= size || data[size - 1] != 0x3F ||
        !decodeApplicationValue(data + at, size - 1 - at, answer.value)) {
        // For a context-tagged or constructed value the codec's own failure says more than
        // "undecodable", so it is kept.
        if (classified.failure.kind == Failure::Kind::WrongDatatype && classified.failure.tag < 0)
            return answer;
        answer.kind = AnswerKind::Failure;
        answer.failure = Failure{};
        answer.failure.kind = Failure::Kind::Undecodable;
        answer.failure.detail = "not one application-tagged value inside the property value";
        return answer;
    }
    // Replaces a datatype failure from the codec, which does not apply to a caller that takes any
    // datatype.
    answer.kind = AnswerKind::Value;
    answer.failure = Failure{};
    return answer;
}

void appendNull(Bytes& out) { out.push_back(0x00); }
void appendBoolean(Bytes& out, bool value) { out.push_back(value ? 0x11 : 0x10); }
void appendUnsigned(Bytes& out, std::uint32_t value) { appendFewest(out, 2, value); }
void appendEnumerated(Bytes& out, std::uint32_t value) { appendFewest(out, 9, value); }

// Writes the fewest two's complement octets that keep the sign, shortening while the value fits in
// one octet less. 200 stops at two, 00 C8, because one octet reaches only from -128 to 127; -128
// itself is the single octet 80.
void appendSigned(Bytes& out, std::int32_t value) {
    std::size_t length = 4;
    while (length > 1) {
        const std::int64_t low = -(std::int64_t{1} << (8 * (length - 1) - 1));
        if (value < low || value > -low - 1) break;
        --length;
    }
    std::uint8_t octets[4];
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < length; ++i)
        octets[i] = static_cast<std::uint8_t>(bits >> (8 * (length - 1 - i)));
    appendTagged(out, 3, octets, length);
}

void appendReal(Bytes& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const std::uint8_t octets[] = {static_cast<std::uint8_t>(bits >> 24),
                                   static_cast<std::uint8_t>(bits >> 16),
                                   static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    appendTagged(out, 4, octets, 4);
}

void appendDouble(Bytes& out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::uint8_t octets[8];
    for (std::size_t i = 0; i < 8; ++i) octets[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    appendTagged(out, 5, octets, 8);
}

void appendCharacterString(Bytes& out, const std::string& text) {
    Bytes content;
    content.reserve(text.size() + 1);
    // Character set 0, UTF-8. The text is copied without conversion, so the caller has to pass
    // UTF-8.
    content.push_back(0x00);
    content.insert(content.end(), text.begin(), text.end());
    appendTagged(out, 7, content.data(), content.size());
}

void appendBitString(Bytes& out, const std::vector<bool>& bits) {
    Bytes content((bits.size() + 7) / 8 + 1, 0);
    // The outer remainder turns 8 into 0 for full octets and for no bits at all. Three bits 1, 0,
    // 1 leave 5 unused and become 05 A0; an empty string is the single octet 00.
    content[0] = static_cast<std::uint8_t>((8 - bits.size() % 8) % 8);
    for (std::size_t bit = 0; bit < bits.size(); ++bit)
        if (bits[bit]) content[1 + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    appendTagged(out, 8, content.data(), content.size());
}

// Device 5 becomes C4 02 00 00 05. The mask keeps the instance out of the type's bits.
void appendObjectIdentifier(Bytes& out, std::uint32_t objectType, std::uint32_t instance) {
    const std::uint32_t id = objectType << 22 | (instance & kMaxInstance);
    const std::uint8_t octets[] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                   static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    appendTagged(out, 12, octets, 4);
}

// Writes up to 5 octets at `at`, for which the caller provides the room, and returns the position
// after the last. Tag 1 with value 85 becomes 19 55; 0x08 marks the tag as context-specific.
std::uint8_t* writeContextUnsigned(std::uint8_t* at, std::uint8_t tagNumber, std::uint32_t value) {
    std::uint8_t octets = 1;
    while (octets < 4 && (value >> (8 * octets)) != 0) ++octets;
    *at++ = static_cast<std::uint8_t>(tagNumber << 4 | 0x08 | octets);
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        *at++ = static_cast<std::uint8_t>(value >> shift);
    return at;
}

void appendContextUnsigned(Bytes& out, std::uint8_t tagNumber, std::uint32_t value) {
    std::uint8_t octets[5];
    out.insert(out.end(), octets, writeContextUnsigned(octets, tagNumber, value));
}

// `at` and `out` change only on success, so after false a caller can try another tag at the same
// place.
bool readContextUnsigned(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint8_t tagNumber,
                         std::uint32_t& out) {
    if (at >= size || (data[at] & 0xF8) != (tagNumber << 4 | 0x08)) return false;
    const std::size_t length = data[at] & 0x07;
    if (length < 1 || length > 4 || size - at - 1 < length) return false;
    out = 0;
    for (std::size_t i = 1; i <= length; ++i) out = out << 8 | data[at + i];
    at += 1 + length;
    return true;
}

// The 6 octets are the BVLC header and a local NPDU without addresses. The length written in the
// header includes them, so a 10-octet APDU gives 00 10.
Bytes unicastDatagram(const Bytes& apdu) {
    const std::size_t length = apdu.size() + 6;
    Bytes out(length);
    const std::uint8_t header[] = {
        0x81, 0x0A, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x01, 0x00};
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(apdu.begin(), apdu.end(), out.begin() + 6);
    return out;
}

// `value` must already be tagged, as the append functions leave it. The parts follow the order in
// which decodePropertyAnswer steps over them: object, property, optional index, then the value
// between 3E and 3F.
Bytes encodeReadPropertyAck(std::uint8_t invokeId, const ReadRequest& request, const Bytes& value) {
    const std::uint32_t objectId = request.objectType << 22 | request.instance;
    Bytes apdu = {0x30,
                  invokeId,
                  12,
                  0x0C,
                  static_cast<std::uint8_t>(objectId >> 24),
                  static_cast<std::uint8_t>(objectId >> 16),
                  static_cast<std::uint8_t>(objectId >> 8),
                  static_cast<std::uint8_t>(objectId)};
    appendContextUnsigned(apdu, 1, request.property);
    // Index 0 is a real index and is sent; only kArrayAll leaves the field out.
    if (request.arrayIndex != kArrayAll) appendContextUnsigned(apdu, 2, request.arrayIndex);
    apdu.push_back(0x3E);
    apdu.insert(apdu.end(), value.begin(), value.end());
    apdu.push_back(0x3F);
    return unicastDatagram(apdu);
}

std::string propertyName(std::uint32_t property) { return nameOf(kProperties, property, "property"); }

std::optional<std::uint32_t> propertyFromName(const std::string& name) {
    // The limit is the largest number that 22 bits hold; for object types below it is that of 10
    // bits, their share of an object identifier.
    return numberOf(kProperties, name, 4194303);
}

std::optional<std::uint32_t> objectTypeFromName(const std::string& name) {
    return numberOf(kObjectTypes, name, 1023);
}

std::string unitsName(std::uint32_t units) { return nameOf(kUnitNames, units, "units"); }
std::string eventStateName(std::uint32_t state) { return named(kEventStates, state, "event-state"); }
std::string reliabilityName(std::uint32_t reliability) {
    return named(kReliabilities, reliability, "reliability");
}
std::string segmentationName(std::uint32_t segmentation) {
    return named(kSegmentations, segmentation, "segmentation");
}
std::string characterSetName(std::uint8_t set) { return named(kCharacterSets, set, "character-set"); }
std::string statusFlagName(std::size_t bit) {
    return bit < std::size(kStatusFlagNames) ? kStatusFlagNames[bit] : "bit-" + std::to_string(bit);
}

std::string valueText(std::uint32_t objectType, std::uint32_t property, const PropertyValue& value) {
    switch (value.tag) {
        case 0:
            return "null";
        case 1:
            return value.boolean ? "true" : "false";
        case 2:
        case 3:
            return wholeNumberText(value);
        case 4:
            // Nine significant digits tell any two floats apart, and 17 any two doubles, so 0.1
            // sent as a Real reads 0.100000001.
            return numberText(value.real, 9);
        case 5:
            return numberText(value.doubleValue, 17);
        case 7:
            return quoted(value.octets) + " (" + characterSetName(value.characterSet) + ")";
        case 8: {
            std::string bits;
            std::string set;
            for (std::size_t bit = 0; bit < value.bits.size(); ++bit) {
                bits += value.bits[bit] ? '1' : '0';
                if (value.bits[bit]) set += (set.empty() ? "" : ", ") + statusFlagName(bit);
            }
            // Only status-flags has names for its bits: 1010 reads "1010 (in-alarm, overridden)".
            // For another property the same bits stay bare.
            if (property != kStatusFlags) return bits;
            return bits + " (" + (set.empty() ? "none set" : set) + ")";
        }
        case 9:
            // The decoder leaves unsignedValue unset for such a number, so its digits come from
            // the octets.
            if (value.beyond64Bits) return wholeNumberText(value);
            return enumeratedText(objectType, property, value.unsignedValue);
        case 12:
            return objectTypeName(value.objectType) + " " + std::to_string(value.instance);
        default:
            return value.octets.empty() ? "" : hexOctets(value.octets);
    }
}

// Wide numbers are divided by 10 again and again, each remainder giving the next digit from the
// right. For 01 2C the remainders are 0, 0 and 3, and reversing them gives "300".
std::string wholeNumberText(const PropertyValue& value) {
    if (!value.beyond64Bits)
        return value.tag == 3 ? std::to_string(value.signedValue) : std::to_string(value.unsignedValue);
    std::vector<std::uint8_t> magnitude(value.octets.begin(), value.octets.end());
    const bool negative = value.tag == 3 && !magnitude.empty() && (magnitude[0] & 0x80) != 0;
    if (negative) {  // two's complement: invert, add one
        for (std::uint8_t& octet : magnitude) octet = static_cast<std::uint8_t>(~octet);
        // The carry moves left only while an octet wraps to 0: FF 00 inverts to 00 FF and becomes
        // 01 00, the magnitude 256.
        for (std::size_t i = magnitude.size(); i-- > 0;)
            if (++magnitude[i] != 0) break;
    }
    std::string digits;
    std::size_t first = 0;
    while (first < magnitude.size()) {
        unsigned remainder = 0;
        for (std::size_t i = first; i < magnitude.size(); ++i) {
            const unsigned current = remainder << 8 | magnitude[i];
            // The remainder is at most 9, so `current` is at most 2559 and the quotient fits in
            // one octet.
            magnitude[i] = static_cast<std::uint8_t>(current / 10);
            remainder = current % 10;
        }
        digits += static_cast<char>('0' + remainder);
        while (first < magnitude.size() && magnitude[first] == 0) ++first;
    }
    // Reached without digits only when there were no octets at all.
    if (digits.empty()) digits = "0";
    if (negative) digits += '-';
    return std::string(digits.rbegin(), digits.rend());
}

}  // namespace bacnet
