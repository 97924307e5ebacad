/*
 * Follows the rounds of one device and turns its callbacks into error lines, history, JSON records
 * and the counts behind the summaries. onPublished opens a pending round, onBatch adds the batch
 * to it, and onHistory hands it to the history and has finishRound write it out. requestStarting
 * starts the clock of a pass, which a published round or a failed exchange stops. One mutex guards
 * the counters and the pending round; it is released before a sink or the error stream is used.
 */
#include "devhost/app/RoundReporter.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include <json/value.h>

#include "bacnet/BacnetNames.h"
#include "devhost/app/HistorySink.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RecordView.h"

namespace devhost {

// The line is put together first and written under the lock in one piece, so lines from several
// threads sharing this object do not mix.
void ErrorLines::say(const std::string& line) {
    const std::string whole = "devhost: " + line + "\n";
    std::lock_guard<std::mutex> guard(mutex_);
    out_ << whole << std::flush;
}

// Gives the reporter an ErrorLines of its own. Reporters on one stream should share one through
// the other constructor, because the lock belongs to the ErrorLines.
RoundReporter::RoundReporter(std::uint32_t dataId, std::ostream& out, HistorySink* history,
                             RecordSink* records)
    : RoundReporter(dataId, std::make_shared<ErrorLines>(out), history, records) {}

// Either sink may be null, which is tested before use. They are kept as plain pointers and so must
// outlive the reporter.
RoundReporter::RoundReporter(std::uint32_t dataId, std::shared_ptr<ErrorLines> out, HistorySink* history,
                             RecordSink* records)
    : dataId_(dataId), out_(std::move(out)), history_(history), records_(records) {}

void RoundReporter::say(const std::string& line) { out_->say(line); }

void RoundReporter::onPublished(const PublishedRecord& record) {
    std::ostringstream line;
    // Read once, so that the count, the text and the pending round agree on what kind of round
    // this is.
    const bool restoring = restoring_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A restored round was not polled, so it neither counts towards waitForRounds nor adds a
        // pass time.
        if (!restoring) {
            ++rounds_;
            if (inPass_) {
                const std::chrono::duration<double, std::milli> took = Clock::now() - passStart_;
                passTimes_.add(took.count());
                inPass_ = false;
            }
        }
    }
    // A round whose history write never came is written out as it stands.
    finishRound();
    if (restoring) {
        line << "restored round: " << describeRecord(record.bytes);
    } else {
        // rounds() takes the mutex itself, so it is called outside the locked blocks; std::mutex
        // cannot be locked twice by one thread.
        line << "round " << rounds() << ": " << describeRecord(record.bytes);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set only after finishRound has emptied pending_, or an earlier round would be
        // overwritten before it was written. The batch fields stay empty until onBatch.
        pending_ = RoundLine{record.bytes, restoring, std::nullopt, std::nullopt};
    }
    // Wakes waitForRounds at once; without it the wait would notice the round only when its short
    // timeout runs out.
    published_.notify_all();
    say(line.str());
    if (history_ == nullptr) return;
    // A write that fails is reported, never thrown back into the device's round.
    try {
        history_->storeCached(dataId_, record.bytes);
    } catch (const std::exception& error) {
        say(error.what());
    }
}

// The swap takes the round and empties pending_ in one locked step, so a round is written once
// although both onPublished and onHistory call this. The write itself runs without the lock.
void RoundReporter::finishRound() {
    std::optional<RoundLine> round;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        round.swap(pending_);
    }
    if (round && records_ != nullptr) records_->write(*round);
}

void RoundReporter::onHistory(const std::vector<std::uint8_t>& record) {
    // These are the values for a history write with no round pending. Otherwise the restore flag
    // and batch come from the pending round, as they stood when it was published and evaluated.
    RoundLine round{record, restoring_, std::nullopt, std::nullopt};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (pending_) {
            round.restore = pending_->restore;
            round.batchSize = pending_->batchSize;
            round.batchResult = pending_->batchResult;
        }
    }
    if (history_ != nullptr) {
        try {
            // A failed append is only reported, so finishRound below still writes the round to the
            // records.
            history_->appendHistory(dataId_, round);
        } catch (const std::exception& error) {
            say(error.what());
        }
    }
    finishRound();
}

namespace {
std::string joined(const std::vector<std::string>& ids) {
    if (ids.empty()) return "none";
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}
}  // namespace

void RoundReporter::onBatch(const BatchEvaluation& batch) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // With no round pending, the batch shows up in the error line only.
        if (pending_) {
            pending_->batchSize = batch.rules.size();
            pending_->batchResult = batch.result;
        }
    }
    std::ostringstream line;
    line << "rule batch of " << batch.rules.size() << ": raised " << joined(batch.raised) << "; cleared "
         << joined(batch.cleared);
    say(line.str());
}

void RoundReporter::onAOReport(const AOReportCall& report) {
    std::ostringstream line;
    line.precision(std::numeric_limits<float>::max_digits10);
    line << "change report: " << report.signalId << " = " << report.value;
    say(line.str());
}

void RoundReporter::requestStarting() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A pass consists of several requests and only its first starts the clock. Requests at 0, 10
    // and 20 ms with the round published at 30 ms give a pass time of 30 ms.
    if (inPass_) return;
    inPass_ = true;
    passStart_ = Clock::now();
}

// Ends the pass and reports where it broke off. The clock is dropped without adding a pass time,
// so the times in the summary cover completed passes only.
void RoundReporter::exchangeFailed(const BacnetRequest& request, const ExchangeFailure& failure) {
    const std::string point = bacnet::pointName(request);
    const std::string reason = bacnet::describeFailure(failure);
    const bool stopped = failure.kind == ExchangeFailure::Kind::Stopped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the first failure of a pass counts; further ones are ignored until requestStarting
        // opens the next pass.
        if (!inPass_) return;
        inPass_ = false;
        // A pass cut short by the end of the run is no fault of the device.
        if (!stopped) {
            ++failedPasses_;
            const std::string kind = bacnet::describeFailureKind(failure);
            // Keyed by point and kind, not by the full reason, so that failures differing only in
            // detail share one count. The error line and the record keep the full reason.
            CountedReason& counted = failuresByReason_[point + ": " + kind];
            if (counted.count++ == 0) {
                counted.point = point;
                counted.reason = kind;
            }
        }
    }
    // A stopped pass is mentioned, but it is neither counted nor written to the records.
    if (stopped) {
        say("data id " + std::to_string(dataId_) + ": pass cut short at " + point + ": " + reason);
        return;
    }
    say("data id " + std::to_string(dataId_) + ": pass failed at " + point + ": " + reason);
    if (records_ != nullptr) records_->writeFailure(dataId_, point, reason);
}

// The answer was accepted, so unlike a failure this leaves the pass and its clock running.
void RoundReporter::answerRemarked(const BacnetRequest& request, const AnswerRemark& remark) {
    if (remark.kind == AnswerRemark::Kind::None) return;
    const std::string point = bacnet::pointName(request);
    const std::string kind = bacnet::describeRemarkKind(remark);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CountedReason& counted = remarks_[point + ": " + kind];
        if (counted.count++ == 0) {
            counted.point = point;
            counted.reason = kind;
        }
        // Overwritten each time, so the summary shows the latest value beside the count of all.
        counted.last = bacnet::applicationTagName(remark.tag) + " " + remark.value;
    }
    const std::string text = bacnet::describeRemark(remark);
    say("data id " + std::to_string(dataId_) + ": " + point + " answered " + text);
    if (records_ != nullptr) records_->writeRemark(dataId_, point, text);
}

bool RoundReporter::waitForRounds(std::optional<unsigned long> rounds, Clock::time_point deadline,
                                  const std::atomic<bool>& stop) {
    // The lambda refers to the caller's flag, which is sound because this call blocks until the
    // wait is over.
    return waitForRounds(rounds, deadline, std::function<bool()>([&stop] { return stop.load(); }));
}

bool RoundReporter::waitForRounds(std::optional<unsigned long> rounds, Clock::time_point deadline,
                                  const std::function<bool()>& stopped) {
    // The lock is held while stopped() runs, so that function must not call reporter methods that
    // take the mutex, such as rounds().
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a number of rounds, only the deadline or a stop ends the wait.
    const auto reached = [&] { return rounds && rounds_ >= *rounds; };
    // The goal is tested before the deadline, so enough rounds give true even when the deadline
    // has passed. A spurious wake-up only repeats the tests.
    while (!reached() && !stopped()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Short waits, so that a Ctrl-C is seen promptly.
        published_.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    // After a stop this is true only if the rounds were reached as well; without a number of
    // rounds it is false.
    return reached();
}

unsigned long RoundReporter::rounds() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rounds_;
}

unsigned long RoundReporter::failedPasses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return failedPasses_;
}

namespace {
// The most frequent first.
std::vector<const CountedReason*> byCount(const std::map<std::string, CountedReason>& counts) {
    std::vector<const CountedReason*> sorted;
    // The pointers lead into the map, so callers keep the mutex locked for as long as they use the
    // result.
    for (const auto& entry : counts) sorted.push_back(&entry.second);
    // The stable sort leaves equal counts in the map's key order, so counts of 2, 5 and 2 come out
    // as 5, then both 2s as they stood.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->count > b->count; });
    return sorted;
}
}  // namespace

std::vector<std::string> RoundReporter::summary() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::ostringstream line;
    line << "summary of data id " << dataId_ << ": " << rounds_ << " round" << (rounds_ == 1 ? "" : "s")
         << ", " << failedPasses_ << " failed pass" << (failedPasses_ == 1 ? "" : "es");
    // Without a completed pass there is no median, minimum or maximum to print, so that part is
    // left out.
    if (passTimes_.count() != 0) {
        char times[160];
        // A median that is not exact is marked with "about".
        std::snprintf(times, sizeof(times), ", pass time median %s%.3f ms, min %.3f ms, max %.3f ms",
                      passTimes_.medianExact() ? "" : "about ", passTimes_.median(), passTimes_.min(),
                      passTimes_.max());
        line << times;
    }
    std::vector<std::string> lines = {line.str()};
    for (const CountedReason* counted : byCount(failuresByReason_))
        lines.push_back("failed passes of data id " + std::to_string(dataId_) + ": " +
                        std::to_string(counted->count) + " at " + counted->point + ": " + counted->reason);
    for (const CountedReason* counted : byCount(remarks_))
        lines.push_back("answers of data id " + std::to_string(dataId_) + " with " + counted->reason + ": " +
                        std::to_string(counted->count) + " at " + counted->point + ", the last " +
                        counted->last);
    // The returned vector lives until the loop ends, so its strings can be moved out instead of
    // copied.
    for (std::string& point : pointTimes_.summary(dataId_)) lines.push_back(std::move(point));
    return lines;
}

// Gives the same figures as summary(), under one lock so that they belong to the same moment.
Json::Value RoundReporter::summaryJson() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Json::Value device(Json::objectValue);
    device["dataId"] = dataId_;
    device["rounds"] = static_cast<Json::UInt64>(rounds_);
    device["failedPasses"] = static_cast<Json::UInt64>(failedPasses_);
    Json::Value times(Json::objectValue);
    times["count"] = static_cast<Json::UInt64>(passTimes_.count());
    if (passTimes_.count() != 0) {
        times["minMs"] = passTimes_.min();
        times["maxMs"] = passTimes_.max();
        times["medianMs"] = passTimes_.median();
    } else {
        // Null instead of missing keys, so a reader finds the same keys whether or not a pass was
        // completed.
        times["minMs"] = times["maxMs"] = times["medianMs"] = Json::Value::null;
    }
    times["medianExact"] = passTimes_.medianExact();
    device["passTimes"] = times;
    // Serves both maps: remarks use the key "remark" and carry the last value, failures use
    // "reason" and have none, since exchangeFailed does not set it. An empty map gives [].
    const auto list = [](const std::map<std::string, CountedReason>& counts, bool withLast) {
        Json::Value out(Json::arrayValue);
        for (const CountedReason* counted : byCount(counts)) {
            Json::Value item(Json::objectValue);
            item["point"] = counted->point;
            item[withLast ? "remark" : "reason"] = counted->reason;
            item["count"] = static_cast<Json::UInt64>(counted->count);
            if (withLast) item["last"] = counted->last;
            out.append(item);
        }
        return out;
    };
    device["failures"] = list(failuresByReason_, false);
    device["remarks"] = list(remarks_, true);
    device["points"] = pointTimes_.json();
    return device;
}

}  // namespace devhost
