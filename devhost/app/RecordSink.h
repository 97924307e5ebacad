#pragma once

#include <mutex>
#include <ostream>

#include "devhost/app/RecordLine.h"

namespace devhost {

// Where --records goes: one JSON line per round, whole, from any device's thread.
class RecordSink {
public:
    explicit RecordSink(std::ostream& out) : out_(out) {}
    void write(const RoundLine& round) {
        const std::string line = roundJson(round) + "\n";
        std::lock_guard<std::mutex> guard(mutex_);
        out_ << line << std::flush;
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
};

}  // namespace devhost
