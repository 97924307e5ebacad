#pragma once

#include <string>

#include "HostExport.h"

// One rule of a round's batch, as the host's CheckThresholdBool records it.
struct KVX_HOST_API rule_value {
    int level = 0;
    std::string signalName;
    std::string alarmId;
    std::string valueText;
    std::string message;
    bool active = false;
    unsigned short kind = 0;
};
