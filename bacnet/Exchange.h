#pragma once

#include <cstdint>
#include <string>

// What a BACnet/IP client asks of a device, and why an exchange gave no value,
// in the numbers of the BACnet standard. Shared by the stand-in host's client,
// the simulated device, the fuzz targets and the benchmarks; it builds on
// nothing of theirs.
namespace bacnet {

// Object types, as the object identifier's upper 10 bits carry them.
constexpr std::uint32_t kAnalogInput = 0;
constexpr std::uint32_t kAnalogOutput = 1;
constexpr std::uint32_t kAnalogValue = 2;
constexpr std::uint32_t kBinaryInput = 3;
constexpr std::uint32_t kBinaryOutput = 4;
constexpr std::uint32_t kBinaryValue = 5;
constexpr std::uint32_t kDevice = 8;

constexpr std::uint32_t kPresentValue = 85;

// No array index: the whole property.
constexpr std::uint32_t kArrayAll = 0xFFFFFFFFu;

struct ReadRequest {
    std::uint32_t objectType = kAnalogInput;
    std::uint32_t instance = 0;
    std::uint32_t property = kPresentValue;
    std::uint32_t arrayIndex = kArrayAll;
};

// Why the last send or receive gave 0. The plug-in sees only the 0; the
// stand-in host tells a person the rest.
struct Failure {
    enum class Kind : std::uint8_t {
        None,
        NotSent,         // nothing went out: no IPv4 address, port 0, or a request that cannot be encoded
        SendFailed,      // the system refused the socket or the datagram: `systemError`
        NoRequest,       // a receive with no request outstanding
        NoAnswer,        // nothing within `timeoutMs`
        Error,           // an Error PDU: `errorClass`, `errorCode`
        Reject,          // `reason`
        Abort,           // `reason`, `byServer`
        Segmented,       // a segmented answer (or a Segment-ACK), which the request did not accept
        WrongDatatype,   // the value's application tag `tag` (-1: context-tagged or constructed)
        NotWholeNumber,  // a Real or Double `value` that is no state of a binary object
        Undecodable,     // the answer to this request, but not decodable: `detail`
        Unexpected,      // a Simple-ACK, which ReadProperty never gets
        Stopped,         // the run is ending: the wait for the answer was cut short
        Refused,         // the device's host said that nothing listens on the port (ICMP port unreachable)
    };
    Kind kind = Kind::None;
    std::uint32_t timeoutMs = 0;
    std::uint32_t errorClass = 0;
    std::uint32_t errorCode = 0;
    std::uint32_t reason = 0;
    bool byServer = true;
    int tag = -1;
    int systemError = 0;
    double value = 0;
    std::string detail;
    // NoAnswer: the datagrams that came but answered nothing asked, by source
    // and reason ("ignored 1 from 127.0.0.1:47808: invoke id 12, expected 11").
    unsigned long ignored = 0;
    std::string ignoredDetail;
};

// What is worth telling about an answer that was taken: the plug-in gets its
// value, but it is not quite what the device said.
struct Remark {
    enum class Kind : std::uint8_t {
        None,
        StateNotZeroOrOne,  // a binary object's state other than 0 or 1; the plug-in keeps its low byte
        DoubleBeyondFloat,  // a number outside a float's range, narrowed
    };
    Kind kind = Kind::None;
    int tag = -1;       // the application tag the value came in
    std::string value;  // the value as the device sent it
    std::string kept;   // what the plug-in reads of it: the low byte's state, or the narrowed float
};

}  // namespace bacnet
