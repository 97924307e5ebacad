/*
 * Turns the protocol numbers, failures and remarks of the client into English text. Numbers are
 * looked up in constant tables by position, and a number without a name still yields a text that
 * contains it. describeFailure and describeRemark join these names with the particulars of one
 * case, while describeFailureKind and describeRemarkKind leave out particulars such as the
 * measured value, so that similar cases share one text. Every function works from its arguments
 * and the tables alone.
 */
#include "bacnet/BacnetNames.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

namespace bacnet {
namespace {

// A table of names by number; nullptr marks a number without a name.
template <std::size_t N>
std::string named(const char* const (&names)[N], std::uint32_t value, std::uint32_t lastReserved,
                  const char* unnamed) {
    // The bound is tested before the table is read. With the error codes, 32 gives
    // "unknown-property", 33 is a gap and gives "error-code-33", and 300 lies above the reserved
    // range and gives "proprietary-300".
    if (value < N && names[value] != nullptr) return names[value];
    if (value > lastReserved) return "proprietary-" + std::to_string(value);
    return std::string(unnamed) + "-" + std::to_string(value);
}

// The position is the number on the wire, from 0 for "device" to 7 for "communication", so new
// names may only be added at the end.
const char* const kErrorClasses[] = {"device",   "object",   "property", "resources",
                                     "security", "services", "vt",       "communication"};

// The position is the error code. Each nullptr keeps the place of a number without a name;
// dropping one would shift every name after it. The list ends at 83, and higher codes up to 255
// appear as "error-code-84" and so on.
const char* const kErrorCodes[] = {
    "other",
    "authentication-failed",
    "configuration-in-progress",
    "device-busy",
    "dynamic-creation-not-supported",
    "file-access-denied",
    "incompatible-security-levels",
    "inconsistent-parameters",
    "inconsistent-selection-criterion",
    "invalid-data-type",
    // 10
    "invalid-file-access-method",
    "invalid-file-start-position",
    "invalid-operator-name",
    "invalid-parameter-data-type",
    "invalid-time-stamp",
    "key-generation-error",
    "missing-required-parameter",
    "no-objects-of-specified-type",
    "no-space-for-object",
    "no-space-to-add-list-element",
    // 20
    "no-space-to-write-property",
    "no-vt-sessions-available",
    "property-is-not-a-list",
    "object-deletion-not-permitted",
    "object-identifier-already-exists",
    "operational-problem",
    "password-failure",
    "read-access-denied",
    "security-not-supported",
    "service-request-denied",
    // 30
    "timeout",
    "unknown-object",
    "unknown-property",
    nullptr,
    "unknown-vt-class",
    "unknown-vt-session",
    "unsupported-object-type",
    "value-out-of-range",
    "vt-session-already-closed",
    "vt-session-termination-failure",
    // 40
    "write-access-denied",
    "character-set-not-supported",
    "invalid-array-index",
    "cov-subscription-failed",
    "not-cov-property",
    "optional-functionality-not-supported",
    "invalid-configuration-data",
    "datatype-not-supported",
    "duplicate-name",
    "duplicate-object-id",
    // 50
    "property-is-not-an-array",
    "abort-buffer-overflow",
    "abort-invalid-apdu-in-this-state",
    "abort-preempted-by-higher-priority-task",
    "abort-segmentation-not-supported",
    "abort-proprietary",
    "abort-other",
    "invalid-tag",
    "network-down",
    "reject-buffer-overflow",
    // 60
    "reject-inconsistent-parameters",
    "reject-invalid-parameter-data-type",
    "reject-invalid-tag",
    "reject-missing-required-parameter",
    "reject-parameter-out-of-range",
    "reject-too-many-arguments",
    "reject-undefined-enumeration",
    "reject-unrecognized-service",
    "reject-proprietary",
    "reject-other",
    // 70
    nullptr,
    nullptr,
    nullptr,
    "invalid-event-state",
    "no-alarm-configured",
    "log-buffer-full",
    "logged-value-purged",
    "no-property-specified",
    "not-configured-for-triggered-logging",
    nullptr,
    // 80
    nullptr,
    nullptr,
    nullptr,
    "communication-disabled",
};

// Indexed by the reason octet of a Reject, 0 to 9. The same words appear in the error codes under
// other numbers, so the tables can't be shared.
const char* const kRejectReasons[] = {
    "other",
    "buffer-overflow",
    "inconsistent-parameters",
    "invalid-parameter-data-type",
    "invalid-tag",
    "missing-required-parameter",
    "parameter-out-of-range",
    "too-many-arguments",
    "undefined-enumeration",
    "unrecognized-service",
};

// Indexed by the reason octet of an Abort, 0 to 11; 4, for one, is "segmentation-not-supported".
const char* const kAbortReasons[] = {
    "other",
    "buffer-overflow",
    "invalid-apdu-in-this-state",
    "preempted-by-higher-priority-task",
    "segmentation-not-supported",
    "security-error",
    "insufficient-security",
    "window-size-out-of-range",
    "application-exceeded-reply-time",
    "out-of-resources",
    "tsm-timeout",
    "apdu-too-long",
};

// Indexed by application tag number, 0 to 12. The codec reports these numbers in Failure::tag and
// Remark::tag, so the order must agree with its tagNumber function.
const char* const kApplicationTags[] = {"Null",   "Boolean",     "Unsigned",        "Signed",    "Real",
                                        "Double", "OctetString", "CharacterString", "BitString", "Enumerated",
                                        "Date",   "Time",        "ObjectIdentifier"};

// The error's symbolic name. glibc has strerrorname_np from 2.32 on; Debian
// 11's 2.31, which the armhf build also runs on, gets the names of the errors
// that sockets meet.
const char* errorName(int error) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 32)
    // Gives null for a number it doesn't know, as the other branch does.
    return strerrorname_np(error);
#else
// The # operator takes the argument as it is spelled, so the result is the text "EMFILE" and not
// its number.
#define MORVAK7_ERROR_NAME(e) \
    case e:                   \
        return #e;
    // Two names with the same number can't both be listed: EWOULDBLOCK equals EAGAIN on Linux and
    // would be a duplicate case.
    switch (error) {
        MORVAK7_ERROR_NAME(EMFILE)
        MORVAK7_ERROR_NAME(ENFILE)
        MORVAK7_ERROR_NAME(ENOBUFS)
        MORVAK7_ERROR_NAME(ENOMEM)
        MORVAK7_ERROR_NAME(EACCES)
        MORVAK7_ERROR_NAME(EPERM)
        MORVAK7_ERROR_NAME(EBADF)
        MORVAK7_ERROR_NAME(EINVAL)
        MORVAK7_ERROR_NAME(EINTR)
        MORVAK7_ERROR_NAME(EAGAIN)
        MORVAK7_ERROR_NAME(EADDRINUSE)
        MORVAK7_ERROR_NAME(EADDRNOTAVAIL)
        MORVAK7_ERROR_NAME(ECONNREFUSED)
        MORVAK7_ERROR_NAME(ENETUNREACH)
        MORVAK7_ERROR_NAME(EHOSTUNREACH)
        MORVAK7_ERROR_NAME(ENETDOWN)
        MORVAK7_ERROR_NAME(ETIMEDOUT)
        MORVAK7_ERROR_NAME(EMSGSIZE)
    }
#undef MORVAK7_ERROR_NAME
    // systemErrorText then shows the description without a name in brackets.
    return nullptr;
#endif
}

// "Too many open files (EMFILE)"
std::string systemErrorText(int error) {
    // Copied into a string at once, since a later strerror call may overwrite the text it
    // returned.
    std::string text = std::strerror(error);
    if (const char* name = errorName(error)) text += std::string(" (") + name + ")";
    return text;
}

std::string numberText(double value) {
    std::ostringstream text;
    // 17 significant digits identify a double exactly, and trailing zeros are not printed: 2.5
    // stays "2.5", while 0.1 becomes "0.10000000000000001".
    text.precision(17);
    text << value;
    return text.str();
}

// "an Unsigned", "a Real"
std::string withArticle(const std::string& noun) {
    // Goes by the first letter, not the sound, which suits the tag names used here. An empty noun
    // gets "a ".
    const bool vowel = !noun.empty() && std::string("AEIOUaeiou").find(noun[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + noun;
}

}  // namespace

std::string errorClassName(std::uint32_t errorClass) {
    // Classes up to 63 are reserved for the standard; from 64 on they are shown as proprietary.
    return named(kErrorClasses, errorClass, 63, "error-class");
}

std::string errorCodeName(std::uint32_t errorCode) {
    // Error codes have a wider reserved range than the classes and reasons, so proprietary ones
    // start at 256.
    return named(kErrorCodes, errorCode, 255, "error-code");
}

std::string rejectReasonName(std::uint32_t reason) {
    return named(kRejectReasons, reason, 63, "reject-reason");
}

std::string abortReasonName(std::uint32_t reason) { return named(kAbortReasons, reason, 63, "abort-reason"); }

std::string applicationTagName(int tag) {
    // The codec gives -1 when a value has no plain application tag. The test comes first because a
    // negative number cast to size_t would become huge and be reported as a reserved tag.
    if (tag < 0) return "a context-tagged or constructed value";
    // 13 and above are outside the table and are named by number, as in "reserved tag 13".
    if (static_cast<std::size_t>(tag) < std::size(kApplicationTags)) return kApplicationTags[tag];
    return "reserved tag " + std::to_string(tag);
}

std::string objectTypeName(std::uint32_t type) {
    switch (type) {
        case kAnalogInput:
            return "analog-input";
        case kAnalogOutput:
            return "analog-output";
        case kAnalogValue:
            return "analog-value";
        case kBinaryInput:
            return "binary-input";
        case kBinaryOutput:
            return "binary-output";
        case kBinaryValue:
            return "binary-value";
        case kDevice:
            return "device";
    }
    // A type without a name here is not an error; type 200 gives "object-type-200".
    return "object-type-" + std::to_string(static_cast<unsigned>(type));
}

std::string pointName(const ReadRequest& request) {
    // Only the type and instance are used, so requests for different properties of one object get
    // the same text, such as "binary-value 7".
    return objectTypeName(request.objectType) + " " + std::to_string(request.instance);
}

std::string describeFailure(const Failure& failure) {
    using Kind = Failure::Kind;
    switch (failure.kind) {
        case Kind::None:
            return "failed, for no reason the client gave";
        case Kind::NotSent:
            return "no request sent: " + failure.detail;
        case Kind::SendFailed:
            // The detail is optional: without it the text goes straight to the system error, as in
            // "send failed: Network is unreachable (ENETUNREACH)", with no empty part between
            // colons.
            return "send failed: " + failure.detail + (failure.detail.empty() ? "" : ": ") +
                   systemErrorText(failure.systemError);
        case Kind::NoRequest:
            return "no request outstanding";
        case Kind::NoAnswer:
            // Silence and a wait in which datagrams came but none matched are told apart, because
            // the second hints at a wrong id or object; `ignoredDetail` then says more.
            if (failure.ignored == 0) return "no answer within " + std::to_string(failure.timeoutMs) + " ms";
            return "no matching answer within " + std::to_string(failure.timeoutMs) + " ms; " +
                   failure.ignoredDetail;
        case Kind::Error:
            return "Error: " + errorClassName(failure.errorClass) + ": " + errorCodeName(failure.errorCode);
        case Kind::Reject:
            return "Reject: " + rejectReasonName(failure.reason);
        case Kind::Abort:
            // An Abort can come from either side; the server is the usual case, so only the other
            // one is mentioned.
            return std::string("Abort") + (failure.byServer ? "" : " (by a client)") + ": " +
                   abortReasonName(failure.reason);
        case Kind::Segmented:
            return "a segmented answer, which the request did not accept";
        case Kind::WrongDatatype:
            return "a value of the wrong datatype: " + applicationTagName(failure.tag);
        case Kind::NotWholeNumber:
            // The detail holds the exact digits of an integer and goes before the double, which
            // may be rounded. An Unsigned of 4294967296 gives "an Unsigned 4294967296, not a whole
            // number of 32 bits" and so on; a Real of 2.5 has no detail and is printed from
            // `value`.
            return withArticle(applicationTagName(failure.tag)) + " " +
                   (failure.detail.empty() ? numberText(failure.value) : failure.detail) +
                   ", not a whole number of 32 bits, as a binary state must be";
        case Kind::Undecodable:
            return "an answer that could not be decoded: " + failure.detail;
        case Kind::Unexpected:
            return "an answer that ReadProperty never gets: " + failure.detail;
        case Kind::Stopped:
            return "the run stopped while waiting for the answer";
        case Kind::Refused:
            return "nothing listens there: the device's host answered port unreachable";
    }
    // Every case above returns, so this is reached only with a kind that is not listed there.
    return "failed";
}

// Two kinds get a shorter text and all others share the wording of describeFailure, including any
// detail they carry.
std::string describeFailureKind(const Failure& failure) {
    using Kind = Failure::Kind;
    switch (failure.kind) {
        case Kind::NoAnswer:
            // With nothing ignored the full text has no particulars but the timeout, so it is used
            // as it is; otherwise the detail about ignored datagrams is dropped.
            return failure.ignored == 0
                       ? describeFailure(failure)
                       : "no matching answer within " + std::to_string(failure.timeoutMs) + " ms";
        case Kind::NotWholeNumber:
            // Keeps the datatype but drops the number, so 2.5 and 3.5 sent as Real give the same
            // text.
            return withArticle(applicationTagName(failure.tag)) +
                   " that is not a whole number of 32 bits, as a binary state must be";
        default:
            return describeFailure(failure);
    }
}

std::string describeRemark(const Remark& remark) {
    switch (remark.kind) {
        case Remark::Kind::StateNotZeroOrOne:
            // An Unsigned of 256 reads "Unsigned 256 (the plug-in keeps its low byte, 0)". Both
            // numbers arrive as text made by whoever set the remark.
            return "a state that is not 0 or 1: " + applicationTagName(remark.tag) + " " + remark.value +
                   " (the plug-in keeps its low byte, " + remark.kept + ")";
        case Remark::Kind::DoubleBeyondFloat:
            return withArticle(applicationTagName(remark.tag)) + " beyond the float range: " + remark.value +
                   ", narrowed to " + remark.kept;
        case Remark::Kind::None:
            break;
    }
    // An empty text means there is nothing to remark on, so a caller can test for that.
    return "";
}

// Must cover the same kinds as describeRemark; one added only there would come out empty here.
std::string describeRemarkKind(const Remark& remark) {
    switch (remark.kind) {
        case Remark::Kind::StateNotZeroOrOne:
            return "a state that is not 0 or 1";
        case Remark::Kind::DoubleBeyondFloat:
            return "a Double beyond the float range, narrowed";
        case Remark::Kind::None:
            break;
    }
    return "";
}

}  // namespace bacnet
