/*
 * Serves a BACnet/IP device over UDP from one background thread. The constructor opens the sockets
 * and a wake pipe, then starts the thread, whose poll loop hands each datagram to a handler that
 * decodes it as a Who-Is or a ReadProperty. For a read, the matching fault and the value are taken
 * together under the mutex, and the encoded answers go into a queue ordered by due time, which the
 * same loop drains. Setters called from other threads change only the configuration, under that
 * mutex; the queue belongs to the serving thread and needs no lock. The destructor writes to the
 * pipe and joins the thread before the sockets are closed.
 */
#include "sim/SimulatedDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "bacnet/Discovery.h"
#include "bacnet/Property.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using bacnet::kAnalogInput;
using bacnet::kBinaryInput;
using bacnet::kPresentValue;
constexpr std::uint8_t kReadProperty = 12;
// Answers waiting for their time; beyond this a flood of delayed requests is dropped.
constexpr std::size_t kMaxScheduled = 1024;

// Reads errno when called, so nothing that may change errno can stand between the failed call and
// this one.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Writes a tag whose low three bits hold the length, then the value in as few big-endian octets as
// it needs. With tagBase 0x20, 300 becomes 0x22 0x01 0x2C; zero still takes one octet, 0x21 0x00.
void appendUnsigned(Bytes& out, std::uint8_t tagBase, std::uint32_t value) {
    // The bound of 4 also keeps the shift below 32, which would be undefined for a 32-bit value.
    std::uint8_t octets = 1;
    while (octets < 4 && (value >> (8 * octets)) != 0) ++octets;
    out.push_back(static_cast<std::uint8_t>(tagBase | octets));
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Which fields are filled depends on the parse result: the invoke id for all but Ignore, the
// object and property only for Read.
struct Request {
    std::uint8_t invokeId = 0;
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::uint32_t property = 0;
    bool hasIndex = false;
};

// Ignore means no reply and no count. The other results are counted as requests, and those besides
// Read get a fixed Reject or Abort.
enum class Parse { Ignore, Read, Segmented, OtherService, Malformed };

// Local traffic only: a request that came through a router (network blocks in
// the NPDU) is not for this device.
Parse parseRequest(const std::uint8_t* data, std::size_t size, Request& request) {
    // Ten octets are the 4 of the BVLC header, 2 of the NPDU and 4 of the confirmed-request
    // header, so the fixed offsets up to data[9] can be read without further checks. 0x0A and 0x0B
    // are original unicast and original broadcast.
    if (size < 10 || data[0] != 0x81 || (data[1] != 0x0A && data[1] != 0x0B)) return Parse::Ignore;
    // The BVLC length counts the whole datagram, its own four octets included.
    if ((static_cast<std::size_t>(data[2]) << 8 | data[3]) != size) return Parse::Ignore;
    // The mask covers the network-message, destination and source bits. With all three clear the
    // NPDU is just two octets, which is why the APDU can be read at offset 6.
    if (data[4] != 0x01 || (data[5] & 0xA8) != 0) return Parse::Ignore;
    if ((data[6] >> 4) != 0) return Parse::Ignore;  // only confirmed requests are answered
    // Stored before the remaining checks, because the Reject and Abort replies to requests that
    // fail them must echo it.
    request.invokeId = data[8];
    // Has to come before the service check: in a segmented request the octet after the invoke id
    // is a sequence number, not the service choice.
    if ((data[6] & 0x08) != 0) return Parse::Segmented;
    if (data[9] != kReadProperty) return Parse::OtherService;
    std::size_t at = 10;
    // 0x0C is context tag 0 with four octets, the object identifier.
    if (size - at < 5 || data[at] != 0x0C) return Parse::Malformed;
    const std::uint32_t objectId = static_cast<std::uint32_t>(data[at + 1]) << 24 |
                                   static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(data[at + 3]) << 8 | data[at + 4];
    at += 5;
    // The top 10 bits are the type and the low 22 the instance: 0x00C0279F is type 3, instance
    // 10143.
    request.objectType = objectId >> 22;
    request.instance = objectId & 0x3FFFFF;
    if (!bacnet::readContextUnsigned(data, size, at, 1, request.property)) return Parse::Malformed;
    std::uint32_t index = 0;
    // Anything after the property has to be the optional array index, under context tag 2.
    if (at < size) {
        if (!bacnet::readContextUnsigned(data, size, at, 2, index)) return Parse::Malformed;
        request.hasIndex = true;
    }
    // Octets left over after the last parameter make the request malformed.
    return at == size ? Parse::Read : Parse::Malformed;
}

// Both numbers go out as one-octet ENUMERATED values (0x91), which suits class and code below 256.
Bytes errorAnswer(std::uint8_t invokeId, std::uint8_t errorClass, std::uint8_t errorCode) {
    return bacnet::unicastDatagram({0x50, invokeId, kReadProperty, 0x91, errorClass, 0x91, errorCode});
}

// Complex-ACK with `value`, the octets of one application-tagged value.
Bytes valueAnswer(const Request& request, std::uint8_t invokeId, const Bytes& value) {
    // The invoke id is a parameter of its own so that a fault can answer with one that differs
    // from the request's. Object and property are echoed from the request.
    const std::uint32_t objectId = request.objectType << 22 | request.instance;
    Bytes apdu = {0x30,
                  invokeId,
                  kReadProperty,
                  0x0C,
                  static_cast<std::uint8_t>(objectId >> 24),
                  static_cast<std::uint8_t>(objectId >> 16),
                  static_cast<std::uint8_t>(objectId >> 8),
                  static_cast<std::uint8_t>(objectId)};
    // Context tag 1; property 85 gives 0x19 0x55.
    appendUnsigned(apdu, 0x18, request.property);
    // 0x3E and 0x3F open and close context tag 3, which encloses the value.
    apdu.push_back(0x3E);
    apdu.insert(apdu.end(), value.begin(), value.end());
    apdu.push_back(0x3F);
    return bacnet::unicastDatagram(apdu);
}

Bytes enumerated(std::uint32_t state) {
    Bytes out;
    appendUnsigned(out, 0x90, state);
    return out;
}

// Sends the IEEE 754 bits, most significant octet first: 21.5 is 0x41AC0000, so the result is 0x44
// 0x41 0xAC 0x00 0x00. The memcpy reads the bits without breaking the aliasing rules.
Bytes real(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return {0x44, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// UTF-8 character string; lengths up to 65535 octets.
Bytes characterString(const std::string& text) {
    // The extra octet is the character set marker, 0x00 for UTF-8, which counts towards the
    // length.
    const std::size_t length = text.size() + 1;
    Bytes out;
    out.reserve(length + 4);
    // Application tag 7 with length field 5, meaning that the length follows in octets of its own.
    out.push_back(0x75);
    if (length < 254) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        // 254 announces a two-octet length: 3000 characters make 3001, sent as 0xFE 0x0B 0xB9.
        out.push_back(254);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
    out.push_back(0x00);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Drops leading octets as long as the value still fits in two's complement with one octet less.
// -129 fits in two octets but not in one, where the lowest is -128, so it becomes 0x32 0xFF 0x7F.
Bytes signedValue(std::int32_t value) {
    std::uint8_t octets = 4;
    while (octets > 1) {
        // The lowest value that octets - 1 octets can hold; -low - 1 is the highest.
        const std::int32_t low = -(std::int32_t{1} << (8 * (octets - 1) - 1));
        if (value < low || value > -low - 1) break;
        --octets;
    }
    Bytes out{static_cast<std::uint8_t>(0x30 | octets)};
    // Shifting the unsigned copy gives the two's complement octets whatever the sign.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
    return out;
}

Bytes doubleValue(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Eight octets are too many for the tag's own length field, so 0x55 says that the length
    // follows, here 0x08.
    Bytes out = {0x55, 0x08};
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    return out;
}

// The value in the datatype the configuration asks for; Native is the
// object type's own (`native`). Whole-number types take the value rounded
// and clamped to their range.
Bytes encodeAs(ValueType as, ValueType native, double value) {
    if (as == ValueType::Native) as = native;
    // NaN and the infinities become 0 for the whole-number types, since a NaN would pass through
    // clamp and make the integer cast undefined. Real and Double encode the original value. Halves
    // round away from zero.
    const double whole = std::isfinite(value) ? std::round(value) : 0;
    switch (as) {
        case ValueType::Boolean:
            // An application-tagged BOOLEAN has its value in the tag octet itself. The unrounded
            // value is tested, so 0.1234567 is true.
            return {static_cast<std::uint8_t>(value != 0 ? 0x11 : 0x10)};
        case ValueType::Unsigned: {
            Bytes out;
            // Clamped before the cast, as converting an out-of-range double to an integer is
            // undefined. -3.25 rounds to -3 and goes out as 0 here, but as 0x31 0xFD under Signed.
            appendUnsigned(out, 0x20, static_cast<std::uint32_t>(std::clamp(whole, 0.0, 4294967295.0)));
            return out;
        }
        case ValueType::Signed:
            return signedValue(static_cast<std::int32_t>(std::clamp(whole, -2147483648.0, 2147483647.0)));
        case ValueType::Double:
            return doubleValue(value);
        case ValueType::Enumerated:
            return enumerated(static_cast<std::uint32_t>(std::clamp(whole, 0.0, 4294967295.0)));
        default:
            return real(static_cast<float>(value));
    }
}

// Returns a bound, non-blocking descriptor that the caller must close. Non-blocking matters to the
// serving loop: a receive after poll must not hang if the datagram is gone by then.
int openUdp(const sockaddr_in& address, bool shared = false) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throwErrno("socket");
    const int on = 1;
    if (shared) (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close may overwrite errno, so the error from bind is kept and put back for throwErrno.
        const int error = errno;
        ::close(fd);
        errno = error;
        throwErrno("bind");
    }
    return fd;
}

}  // namespace

// Owns the descriptors and holds the state shared by the public setters and the serving thread.
struct SimulatedDevice::Impl {
    struct Outgoing {
        Clock::time_point due;
        bool fromOtherPort;
        sockaddr_in to;
        Bytes bytes;
    };

    std::mutex mutex;
    DeviceConfig config;  // values and faults, under `mutex`
    int socket = -1;
    int otherSocket = -1;      // same address, another port: the source of GarbageFromOtherPort
    int broadcastSocket = -1;  // the broadcast address, same port: where a broadcast Who-Is arrives
    int wake[2] = {-1, -1};
    std::deque<Outgoing> scheduled;  // serving thread only, in order of `due`

    ~Impl() {
        // -1 marks a descriptor that was never opened. The constructor can therefore throw halfway
        // and still have what it had opened closed here.
        for (int fd : {socket, otherSocket, broadcastSocket, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }

    // The fault for this instance, counted down.
    Fault takeFault(std::uint32_t instance) {
        // An instance's own fault hides the one for all objects. The caller must hold the mutex.
        auto own = config.faults.find(instance);
        Fault* fault = own != config.faults.end() ? &own->second : &config.allObjects;
        const Fault taken = *fault;
        // A count of 2 spoils two requests: the second brings it to 0 and removes the fault. A
        // negative count is never reduced. The copy above is needed because the erase ends the
        // life of the entry.
        if (fault->times > 0 && --fault->times == 0) {
            if (own != config.faults.end()) {
                config.faults.erase(own);
            } else {
                config.allObjects = Fault{};
            }
        }
        return taken;
    }

    void schedule(Clock::time_point due, bool fromOtherPort, const sockaddr_in& to, Bytes bytes) {
        if (scheduled.size() >= kMaxScheduled) return;
        // Searches from the back, and passes only entries that are due later. Datagrams with the
        // same due time thus keep the order in which they were scheduled, which the faults that
        // send several rely on.
        auto at = scheduled.end();
        while (at != scheduled.begin() && std::prev(at)->due > due) --at;
        scheduled.insert(at, Outgoing{due, fromOtherPort, to, std::move(bytes)});
    }

    // What the device holds for the request, read under the lock: whether
    // the object and the property exist, the value's octets, a forged other
    // value, and its text.
    struct Lookup {
        bool known = false;
        bool propertyKnown = false;
        Bytes value;
        Bytes forged;
        std::string text;
    };

    // Reads the configuration, so the caller must hold the mutex. The result holds copies and
    // stays valid after the lock is released.
    Lookup lookUp(const Request& request) const {
        Lookup found;
        std::ostringstream text;
        const auto type = config.valueTypes.find(request.instance);
        const ValueType as = type == config.valueTypes.end() ? ValueType::Native : type->second;
        if (request.objectType == kBinaryInput) {
            auto state = config.binaryInputs.find(request.instance);
            if ((found.known = state != config.binaryInputs.end())) {
                found.value = encodeAs(as, ValueType::Enumerated, state->second);
                // Adding 1.0 moves the sum to double, so the largest state does not wrap to 0
                // before it is clamped.
                found.forged = encodeAs(as, ValueType::Enumerated, state->second + 1.0);
                text << state->second;
            }
        } else if (request.objectType == kAnalogInput) {
            auto value = config.analogInputs.find(request.instance);
            if ((found.known = value != config.analogInputs.end())) {
                found.value = encodeAs(as, ValueType::Real, value->second);
                found.forged = encodeAs(as, ValueType::Real, value->second + 1000.0f);
                text << value->second;
            }
        } else if (request.objectType == bacnet::kDevice) {
            // The highest instance number is BACnet's wildcard for a client that does not yet know
            // the device's own. The answer echoes the wildcard as its object, while the
            // object-identifier property gives the real instance.
            found.known =
                request.instance == config.device.instance || request.instance == bacnet::kMaxInstance;
        }
        found.text = text.str();
        found.propertyKnown =
            found.known && request.property == kPresentValue && request.objectType != bacnet::kDevice;
        if (found.known && !found.propertyKnown) {
            Bytes other = request.objectType == bacnet::kDevice ? deviceProperty(request.property)
                                                                : pointProperty(request);
            // An empty encoding is how the two property methods report that the object has no such
            // property.
            if ((found.propertyKnown = !other.empty())) {
                // Copied before the move below. For these properties the forged value equals the
                // real one; only present values get a different one.
                found.forged = other;
                found.value = std::move(other);
                found.text = "x";
            }
        }
        return found;
    }

    // A property of a binary or analog input other than its present value;
    // empty when the object has no such property.
    Bytes pointProperty(const Request& request) const {
        // Static, so the reference below can bind to it and points without an entry need no copy.
        static const PointProperties kDefaults;
        const auto own = config.properties.find(request.instance);
        const PointProperties& point = own != config.properties.end() ? own->second : kDefaults;
        const bool binary = request.objectType == kBinaryInput;
        Bytes out;
        switch (request.property) {
            case bacnet::kObjectName:
                bacnet::appendCharacterString(
                    out, point.objectName.empty()
                             ? (binary ? "BI-" : "AI-") + std::to_string(request.instance)
                             : point.objectName);
                break;
            case bacnet::kDescription:
                bacnet::appendCharacterString(out, point.description);
                break;
            case bacnet::kUnits:
                // For a binary input nothing is appended, and the empty result becomes
                // unknown-property.
                if (!binary) bacnet::appendEnumerated(out, point.units);
                break;
            case bacnet::kStatusFlags:
                bacnet::appendBitString(out, point.statusFlags);
                break;
            case bacnet::kReliability:
                bacnet::appendEnumerated(out, point.reliability);
                break;
            case bacnet::kOutOfService:
                bacnet::appendBoolean(out, point.outOfService);
                break;
            case bacnet::kEventState:
                bacnet::appendEnumerated(out, point.eventState);
                break;
            case bacnet::kObjectType:
                bacnet::appendEnumerated(out, request.objectType);
                break;
            case bacnet::kObjectIdentifier:
                bacnet::appendObjectIdentifier(out, request.objectType, request.instance);
                break;
            default:
                break;
        }
        return out;
    }

    Bytes deviceProperty(std::uint32_t property) const {
        const DeviceObject& device = config.device;
        Bytes out;
        switch (property) {
            case bacnet::kObjectName:
                bacnet::appendCharacterString(out, device.objectName);
                break;
            case bacnet::kVendorName:
                bacnet::appendCharacterString(out, device.vendorName);
                break;
            case bacnet::kModelName:
                bacnet::appendCharacterString(out, device.modelName);
                break;
            case bacnet::kFirmwareRevision:
                bacnet::appendCharacterString(out, device.firmwareRevision);
                break;
            case bacnet::kVendorIdentifier:
                bacnet::appendUnsigned(out, device.vendorIdentifier);
                break;
            case bacnet::kMaxApduLengthAccepted:
                bacnet::appendUnsigned(out, device.maxApduLengthAccepted);
                break;
            case bacnet::kSegmentationSupported:
                bacnet::appendEnumerated(out, device.segmentationSupported);
                break;
            case bacnet::kObjectType:
                bacnet::appendEnumerated(out, bacnet::kDevice);
                break;
            case bacnet::kObjectIdentifier:
                // Gives the configured instance even when the request used the wildcard.
                bacnet::appendObjectIdentifier(out, bacnet::kDevice, device.instance);
                break;
            default:
                break;
        }
        return out;
    }

    // The answer of a device without faults.
    static Bytes normalAnswer(const Request& request, const Lookup& found) {
        const std::uint8_t id = request.invokeId;
        // The order decides which error wins: an unknown object is reported before an unknown
        // property, and that before an array index. None of the properties held here is an array,
        // so any index on a known one is refused.
        if (!found.known) return errorAnswer(id, 1, 31);          // object / unknown-object
        if (!found.propertyKnown) return errorAnswer(id, 2, 32);  // property / unknown-property
        if (request.hasIndex) return errorAnswer(id, 2, 50);      // property / property-is-not-an-array
        return valueAnswer(request, id, found.value);
    }

    void answer(const Request& request, const sockaddr_in& from, const Clock::time_point now) {
        Fault fault;
        Lookup found;
        {
            // Fault and value are read under one lock, so a setter cannot change one between the
            // two. The lock is released before anything is encoded into a datagram or queued.
            std::lock_guard<std::mutex> guard(mutex);
            // The key is the instance number alone: a binary and an analog input with the same
            // number share a fault. The count also goes down for requests that end in an error.
            fault = takeFault(request.instance);
            found = lookUp(request);
        }
        const Bytes normal = normalAnswer(request, found);
        // Faults that change the value need one; an unknown object keeps its Error.
        const bool hasValue = found.propertyKnown && !request.hasIndex;
        scheduleWithFault(fault, request, from, now, normal, hasValue ? &found : nullptr);
    }

    // Turns one request into zero or more queued datagrams. A null `value` means the normal answer
    // is an Error, which faults that alter the value then send unchanged.
    void scheduleWithFault(const Fault& fault, const Request& request, const sockaddr_in& from,
                           const Clock::time_point now, const Bytes& normal, const Lookup* value) {
        const std::uint8_t id = request.invokeId;
        switch (fault.kind) {
            case FaultKind::None:
                schedule(now, false, from, normal);
                break;
            case FaultKind::Silent:
                break;
            case FaultKind::Error:
                schedule(now, false, from, errorAnswer(id, 0, 0));
                break;
            case FaultKind::Reject:
                schedule(now, false, from, bacnet::unicastDatagram({0x60, id, 0x00}));
                break;
            case FaultKind::Abort:
                schedule(now, false, from, bacnet::unicastDatagram({0x71, id, 0x00}));
                break;
            case FaultKind::Delay:
                schedule(now + fault.delay, false, from, normal);
                break;
            case FaultKind::WrongInvokeId:
                schedule(
                    now, false, from,
                    value ? valueAnswer(request, static_cast<std::uint8_t>(id + 1), value->value) : normal);
                break;
            // The shortest normal answer has a seven-octet APDU, so the cut leaves more than the
            // four header octets. For a binary input in state 1 the lost octets are 0x91 0x01
            // 0x3F, the value and its closing tag.
            case FaultKind::Truncated: {
                Bytes cut(normal.begin(), normal.end() - 3);
                // The length is rewritten so that the datagram passes a BVLC check and the damage
                // shows only inside the APDU.
                cut[2] = static_cast<std::uint8_t>(cut.size() >> 8);
                cut[3] = static_cast<std::uint8_t>(cut.size());
                schedule(now, false, from, cut);
                break;
            }
            // The text comes from a stream with its default six digits, so 0.1234567 is sent as
            // "0.123457".
            case FaultKind::WrongValueType:
                schedule(now, false, from,
                         value ? valueAnswer(request, id, characterString(value->text)) : normal);
                break;
            case FaultKind::Duplicate:
                schedule(now, false, from, normal);
                schedule(now + fault.delay, false, from, normal);
                break;
            case FaultKind::Oversized:
                schedule(now, false, from,
                         value ? valueAnswer(request, id, characterString(std::string(3000, 'x'))) : normal);
                break;
            case FaultKind::GarbageFromOtherPort:
                // Garbage and forgery are both due now and the real answer is queued last, so it
                // follows them even when the delay is zero.
                schedule(now, true, from, {0xDE, 0xAD, 0xBE, 0xEF});
                if (value) schedule(now, true, from, valueAnswer(request, id, value->forged));
                schedule(now + fault.delay, false, from, normal);
                break;
        }
    }

    void handle(const std::uint8_t* data, std::size_t size, const sockaddr_in& from,
                std::atomic<std::size_t>& requests) {
        // Who-Is: an I-Am straight back to the one who asked, when in its range.
        std::optional<bacnet::InstanceRange> range;
        // Tried first, because parseRequest ignores unconfirmed services. Who-Is is neither
        // counted as a request nor touched by faults.
        if (bacnet::decodeWhoIs(data, size, range)) {
            bacnet::IAm iAm;
            {
                std::lock_guard<std::mutex> guard(mutex);
                const DeviceObject& device = config.device;
                iAm = {device.instance, device.maxApduLengthAccepted, device.segmentationSupported,
                       device.vendorIdentifier};
            }
            // The I-Am leaves from the main socket even if the Who-Is came in on the broadcast
            // one, so its source is the device's own address and port.
            if (bacnet::inRange(range, iAm.instance))
                schedule(Clock::now(), false, from, bacnet::encodeIAm(iAm));
            return;
        }
        Request request;
        const Parse parsed = parseRequest(data, size, request);
        if (parsed == Parse::Ignore) return;
        // Counted before any fault is applied, so a request that stays unanswered still shows in
        // the count.
        ++requests;
        const Clock::time_point now = Clock::now();
        // Faults apply to well-formed reads only; the other cases get their fixed reply at once.
        switch (parsed) {
            case Parse::Read:
                answer(request, from, now);
                break;
            case Parse::Segmented:  // Abort: segmentation-not-supported
                schedule(now, false, from, bacnet::unicastDatagram({0x71, request.invokeId, 0x04}));
                break;
            case Parse::OtherService:  // Reject: unrecognized-service
                schedule(now, false, from, bacnet::unicastDatagram({0x60, request.invokeId, 0x09}));
                break;
            default:  // Reject: invalid-tag
                schedule(now, false, from, bacnet::unicastDatagram({0x60, request.invokeId, 0x04}));
                break;
        }
    }

    void sendDue() {
        // Taken once, so entries that fall due while this loop sends wait for the next pass.
        const Clock::time_point now = Clock::now();
        while (!scheduled.empty() && scheduled.front().due <= now) {
            const Outgoing& out = scheduled.front();
            // A failed send is a lost datagram, as UDP has them.
            (void)::sendto(out.fromOtherPort ? otherSocket : socket, out.bytes.data(), out.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&out.to), sizeof(out.to));
            scheduled.pop_front();
        }
    }

    void serve(std::atomic<std::size_t>& requests) {
        std::vector<std::uint8_t> buffer(2048);
        for (;;) {
            // -1 lets poll sleep until a datagram or the wake pipe ends it, when no answer is
            // waiting.
            int wait = -1;
            if (!scheduled.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    scheduled.front().due - Clock::now());
                // The cast drops the fraction, so one is added: with 2.7 ms left, poll waits 3 ms.
                // Waiting 2 would wake it too early and spin on zero timeouts until the answer is
                // due.
                wait = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
            }
            pollfd ready[3] = {{wake[0], POLLIN, 0}, {socket, POLLIN, 0}, {broadcastSocket, POLLIN, 0}};
            // Without a broadcast socket the third entry is not polled and its revents stays 0, so
            // the loop below skips it. After EINTR all revents are still 0 and the pass only sends
            // what is due.
            if (::poll(ready, broadcastSocket >= 0 ? 3 : 2, wait) < 0 && errno != EINTR) return;
            // Stops at once; answers still queued are dropped.
            if (ready[0].revents != 0) return;
            for (int i = 1; i < 3; ++i) {
                if ((ready[i].revents & POLLIN) == 0) continue;
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                // MSG_TRUNC returns the datagram's full length even when it exceeds the buffer, so
                // one over 2048 octets is dropped below instead of being parsed cut short.
                const ssize_t got = ::recvfrom(ready[i].fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                               reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (got > 0 && static_cast<std::size_t>(got) <= buffer.size() && fromLength == sizeof(from))
                    handle(buffer.data(), static_cast<std::size_t>(got), from, requests);
            }
            // Runs on each pass, so an answer queued just above without a delay leaves before the
            // next poll.
            sendDue();
        }
    }
};

SimulatedDevice::SimulatedDevice(DeviceConfig config) : impl_(std::make_unique<Impl>()) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(config.port);
    if (::inet_pton(AF_INET, config.address.c_str(), &bound.sin_addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "not an IPv4 address: \"" + config.address + "\"");
    impl_->socket = openUdp(bound);
    socklen_t length = sizeof(bound);
    // Replaces port 0 with the port the system chose. It must come before the copies below, since
    // the broadcast socket has to use the same port.
    if (::getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        throwErrno("getsockname");
    sockaddr_in other = bound;
    // Port 0 on the same address makes the system pick a free port, which differs from the main
    // one.
    other.sin_port = 0;
    impl_->otherSocket = openUdp(other);
    if (!config.broadcastAddress.empty()) {
        sockaddr_in broadcast = bound;
        if (::inet_pton(AF_INET, config.broadcastAddress.c_str(), &broadcast.sin_addr) != 1)
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "not an IPv4 address: \"" + config.broadcastAddress + "\"");
        // Several simulated devices of one port on loopback aliases share the broadcast address.
        impl_->broadcastSocket = openUdp(broadcast, true);
    }
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throwErrno("pipe");

    // Copied before the configuration is moved away below.
    address_ = config.address;
    port_ = ntohs(bound.sin_port);
    impl_->config = std::move(config);
    // Started last: the thread reads the descriptors without a lock, so they must be final by now.
    // If an earlier step throws, there is no thread to join.
    thread_ = std::thread([this] { impl_->serve(requests_); });
}

// The octet makes the wake pipe readable, which ends the serving loop. The join must finish before
// the members go, because the thread uses impl_ and requests_ until it returns.
SimulatedDevice::~SimulatedDevice() {
    const char stop = 1;
    (void)!::write(impl_->wake[1], &stop, 1);
    thread_.join();
}

void SimulatedDevice::setBinaryValue(std::uint32_t instance, std::uint32_t state) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Creates the point if the instance was unknown. Answers already queued keep the old value, as
    // they were encoded when the request came in.
    impl_->config.binaryInputs[instance] = state;
}

void SimulatedDevice::setAnalogValue(std::uint32_t instance, float value) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->config.analogInputs[instance] = value;
}

void SimulatedDevice::setFault(std::uint32_t instance, Fault fault) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (fault.kind == FaultKind::None || fault.times == 0) {
        // With its own fault gone, the instance falls back to the fault for all objects, if one is
        // set.
        impl_->config.faults.erase(instance);
    } else {
        impl_->config.faults[instance] = fault;
    }
}

void SimulatedDevice::setFault(Fault fault) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->config.allObjects = fault.times == 0 ? Fault{} : fault;
}

// Affects later requests only; delayed answers already in the queue are still sent.
void SimulatedDevice::clearFaults() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->config.faults.clear();
    impl_->config.allObjects = Fault{};
}

}  // namespace sim
