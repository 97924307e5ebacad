#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/bacnet_types.h"

namespace devhost {

struct BacnetRequest {
    BACnetObjectType objectType = OBJECT_ANALOG_INPUT;
    unsigned int instance = 0;
    BACNET_PROPERTY_ID property = PROP_PRESENT_VALUE;
    unsigned int arrayIndex = BACNET_ARRAY_ALL;
};

// Why the last send or receive gave 0. The plug-in sees only the 0; the
// stand-in host tells a person the rest.
struct ExchangeFailure {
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
struct AnswerRemark {
    enum class Kind : std::uint8_t {
        None,
        StateNotZeroOrOne,  // a binary object's state other than 0 or 1; the plug-in keeps its low byte
        DoubleBeyondFloat,  // a Double outside a float's range, narrowed
    };
    Kind kind = Kind::None;
    int tag = -1;       // the application tag the value came in
    std::string value;  // the value as the device sent it
    std::string kept;   // what the plug-in reads of it: the low byte's state, or the narrowed float
};

class StopWake;

// One request and its answer at a time, behind the host's BACnet device. The
// UDP client is the stand-in's own; tests install scripted ones.
class BacnetExchange {
public:
    virtual ~BacnetExchange() = default;
    // Nonzero when the request went out.
    virtual int send(const std::string& address, unsigned short port, const BacnetRequest& request) = 0;
    // Nonzero when the answer to the last request arrived and was decoded into
    // the four bytes of `slot`: an int32 for a binary object, a float for any
    // other (native order), as the plug-in reads the slot.
    virtual int receive(std::uint8_t (&slot)[4]) = 0;
    // Why the last send or receive failed; Kind::None when it did not, or
    // when this exchange does not say.
    virtual ExchangeFailure lastFailure() const { return {}; }
    // About the last answer taken; Kind::None when there is nothing to tell.
    virtual AnswerRemark lastRemark() const { return {}; }
};

// The stand-in's BACnet/IP client over UDP. A receive ends at once, failing
// with Kind::Stopped, when `stop` is triggered (or was before).
std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds apduTimeout,
                                                std::shared_ptr<const StopWake> stop = nullptr);

}  // namespace devhost
