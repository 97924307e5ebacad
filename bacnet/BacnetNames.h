#pragma once

#include <cstdint>
#include <string>

#include "bacnet/Exchange.h"

// The BACnet standard's names for what a person reads when an exchange fails.
// Values the standard leaves to vendors read "proprietary-N"; values it
// reserves but that have no name here read "<what>-N".
namespace bacnet {

std::string errorClassName(std::uint32_t errorClass);
std::string errorCodeName(std::uint32_t errorCode);
std::string rejectReasonName(std::uint32_t reason);
std::string abortReasonName(std::uint32_t reason);
// 0 Null to 12 ObjectIdentifier; -1 for a context-tagged or constructed value.
std::string applicationTagName(int tag);
// "analog-input", "binary-input" and the other types the host names.
std::string objectTypeName(std::uint32_t type);

// "binary-input 10143"
std::string pointName(const ReadRequest& request);

// One phrase: "no answer within 3000 ms", "Error: object: unknown-object", ...
std::string describeFailure(const Failure& failure);
// The same without what varies from pass to pass (the value, the datagrams
// ignored), so that counting failures by it stays bounded.
std::string describeFailureKind(const Failure& failure);

// "a state that is not 0 or 1: Enumerated 256 (the plug-in keeps its low byte, 0)"
std::string describeRemark(const Remark& remark);
// "a state that is not 0 or 1"
std::string describeRemarkKind(const Remark& remark);

}  // namespace bacnet
