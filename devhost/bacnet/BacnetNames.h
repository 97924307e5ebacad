#pragma once

#include <cstdint>
#include <string>

#include "devhost/BacnetExchange.h"

// The BACnet standard's names for what a person reads when an exchange fails.
// Values the standard leaves to vendors read "proprietary-N"; values it
// reserves but that have no name here read "<what>-N".
namespace devhost::bacnet {

std::string errorClassName(std::uint32_t errorClass);
std::string errorCodeName(std::uint32_t errorCode);
std::string rejectReasonName(std::uint32_t reason);
std::string abortReasonName(std::uint32_t reason);
// 0 Null to 12 ObjectIdentifier; -1 for a context-tagged or constructed value.
std::string applicationTagName(int tag);
// "analog-input", "binary-input" and the other types the host names.
std::string objectTypeName(BACnetObjectType type);

// "binary-input 10143"
std::string pointName(const BacnetRequest& request);

// One phrase: "no answer within 3000 ms", "Error: object: unknown-object", ...
std::string describeFailure(const ExchangeFailure& failure);
// The same without what varies from pass to pass (the value, the datagrams
// ignored), so that counting failures by it stays bounded.
std::string describeFailureKind(const ExchangeFailure& failure);

// "a state that is not 0 or 1: Enumerated 256 (the plug-in keeps its low byte, 0)"
std::string describeRemark(const AnswerRemark& remark);
// "a state that is not 0 or 1"
std::string describeRemarkKind(const AnswerRemark& remark);

}  // namespace devhost::bacnet
