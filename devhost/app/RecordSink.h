#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "devhost/app/RecordLine.h"
#include "devhost/app/RunFailure.h"

namespace devhost {

// Where --records goes: one JSON line per round, failed pass or remark on an
// answer, whole, from any device's thread. A line that cannot be written ends
// the run through `failure`, naming the file (`name`); later lines are dropped.
class RecordSink {
public:
    explicit RecordSink(std::ostream& out, std::string name = "the records",
                        std::shared_ptr<RunFailure> failure = nullptr)
        : out_(out), name_(std::move(name)), failure_(std::move(failure)) {}
    void write(const RoundLine& round) { writeLine(roundJson(round)); }
    void writeFailure(std::uint32_t dataId, const std::string& point, const std::string& reason) {
        writeLine(failedPassJson(dataId, point, reason));
    }
    void writeRemark(std::uint32_t dataId, const std::string& point, const std::string& remark) {
        writeLine(remarkJson(dataId, point, remark));
    }
    // False once a line could not be written.
    bool good() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return !broken_;
    }

private:
    void writeLine(const std::string& json);

    mutable std::mutex mutex_;
    std::ostream& out_;
    const std::string name_;
    std::shared_ptr<RunFailure> failure_;
    bool broken_ = false;
};

}  // namespace devhost
