#pragma once

#include <cstdint>
#include <vector>

#include "devhost/app/RecordLine.h"

namespace devhost {

// Where a device's rounds go to be kept: the history file itself, or the
// writer that queues for it off the device's thread.
class HistorySink {
public:
    virtual ~HistorySink() = default;
    // The round's record with its restore flag and rule batch.
    virtual void appendHistory(std::uint32_t dataId, const RoundLine& round) = 0;
    // The host's cache: the last record published per data id.
    virtual void storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) = 0;
};

}  // namespace devhost
