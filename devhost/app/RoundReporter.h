#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devhost/BacnetExchange.h"
#include "devhost/DeviceState.h"
#include "devhost/app/PassTimes.h"
#include "devhost/app/PointTimes.h"
#include "devhost/app/RecordLine.h"

namespace Json {
class Value;
}

namespace devhost {

class HistorySink;
class RecordSink;

// Standard error, written a whole line at a time by any device's thread.
class ErrorLines {
public:
    explicit ErrorLines(std::ostream& out) : out_(out) {}
    void say(const std::string& line);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

// A point and a reason, and how often they came.
struct CountedReason {
    std::string point;
    std::string reason;
    unsigned long count = 0;
    std::string last;  // for remarks: the last value named
};

// What the development host shows of a device on standard error, and what it
// keeps: every published record, rule batch and change report as one line, the
// history and cache writes, the records for scripts, why a pass failed, and
// the pass statistics of the summary.
class RoundReporter : public HostObserver {
public:
    using Clock = std::chrono::steady_clock;

    RoundReporter(std::uint32_t dataId, std::ostream& out, HistorySink* history,
                  RecordSink* records = nullptr);
    RoundReporter(std::uint32_t dataId, std::shared_ptr<ErrorLines> out, HistorySink* history,
                  RecordSink* records = nullptr);

    void onPublished(const PublishedRecord& record) override;
    void onHistory(const std::vector<std::uint8_t>& record) override;
    void onBatch(const BatchEvaluation& batch) override;
    void onAOReport(const AOReportCall& report) override;

    // A restore's round is not a polled round: it is shown, not counted.
    void setRestoring(bool restoring) { restoring_ = restoring; }

    // Told by the timed exchange: a request is about to go out (the first one
    // starts a pass), or a send or receive failed (which ends the pass).
    void requestStarting();
    void exchangeFailed(const BacnetRequest& request, const ExchangeFailure& failure);
    // An answer taken, but not quite as the device said it (a binary state
    // other than 0 or 1, a Double narrowed): a line, and a count per point.
    void answerRemarked(const BacnetRequest& request, const AnswerRemark& remark);

    // Waits until `rounds` polled rounds were published (with no number, only
    // the deadline or `stop` ends it), the deadline passes or `stop` turns
    // true; true when the rounds were reached.
    bool waitForRounds(std::optional<unsigned long> rounds, Clock::time_point deadline,
                       const std::atomic<bool>& stop);
    bool waitForRounds(std::optional<unsigned long> rounds, Clock::time_point deadline,
                       const std::function<bool()>& stopped);

    std::uint32_t dataId() const { return dataId_; }
    unsigned long rounds() const;
    unsigned long failedPasses() const;
    // "summary of data id 7: 3 rounds, 1 failed pass, pass time median ...",
    // then one line per reason: "failed passes of data id 7: 1 at binary-input
    // 10143: no answer within 3000 ms".
    std::vector<std::string> summary() const;
    // The same for scripts: dataId, rounds, failedPasses, passTimes (count,
    // minMs, maxMs, medianMs, medianExact), failures and remarks (each point,
    // reason and count).
    Json::Value summaryJson() const;

    // A message of the host's own, written whole.
    void say(const std::string& line);

    // Told by the timed exchange of each request and its answer.
    PointTimes& pointTimes() { return pointTimes_; }

private:
    void finishRound();

    const std::uint32_t dataId_;
    std::shared_ptr<ErrorLines> out_;
    HistorySink* history_;
    RecordSink* records_;
    std::atomic<bool> restoring_{false};

    mutable std::mutex mutex_;
    std::condition_variable published_;
    unsigned long rounds_ = 0;
    unsigned long failedPasses_ = 0;
    bool inPass_ = false;
    Clock::time_point passStart_{};
    PassTimes passTimes_;
    // Keyed by point and the reason's kind, never by a value, so that a device
    // whose values change adds no entry per pass.
    std::map<std::string, CountedReason> failuresByReason_;
    std::map<std::string, CountedReason> remarks_;
    // The round being completed on the device's thread: its record from the
    // hand-over, its batch, and then its history write, which ends it.
    std::optional<RoundLine> pending_;
    PointTimes pointTimes_;
};

}  // namespace devhost
