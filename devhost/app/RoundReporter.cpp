#include "devhost/app/RoundReporter.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "bacnet/BacnetNames.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RecordView.h"

namespace devhost {

void ErrorLines::say(const std::string& line) {
    const std::string whole = "devhost: " + line + "\n";
    std::lock_guard<std::mutex> guard(mutex_);
    out_ << whole << std::flush;
}

RoundReporter::RoundReporter(std::uint32_t dataId, std::ostream& out, HistoryStore* history,
                             RecordSink* records)
    : RoundReporter(dataId, std::make_shared<ErrorLines>(out), history, records) {}

RoundReporter::RoundReporter(std::uint32_t dataId, std::shared_ptr<ErrorLines> out, HistoryStore* history,
                             RecordSink* records)
    : dataId_(dataId), out_(std::move(out)), history_(history), records_(records) {}

void RoundReporter::say(const std::string& line) { out_->say(line); }

void RoundReporter::onPublished(const PublishedRecord& record) {
    std::ostringstream line;
    const bool restoring = restoring_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!restoring) {
            ++rounds_;
            if (inPass_) {
                const std::chrono::duration<double, std::milli> took = Clock::now() - passStart_;
                passMilliseconds_.push_back(took.count());
                inPass_ = false;
            }
        }
    }
    // A round whose history write never came is written out as it stands.
    finishRound();
    if (restoring) {
        line << "restored round: " << describeRecord(record.bytes);
    } else {
        line << "round " << rounds() << ": " << describeRecord(record.bytes);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_ = RoundLine{record.bytes, restoring, std::nullopt, std::nullopt};
    }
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

void RoundReporter::finishRound() {
    std::optional<RoundLine> round;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        round.swap(pending_);
    }
    if (round && records_ != nullptr) records_->write(*round);
}

void RoundReporter::onHistory(const std::vector<std::uint8_t>& record) {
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
    if (inPass_) return;
    inPass_ = true;
    passStart_ = Clock::now();
}

void RoundReporter::exchangeFailed(const BacnetRequest& request, const ExchangeFailure& failure) {
    const std::string reason = bacnet::pointName(request) + ": " + bacnet::describeFailure(failure);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!inPass_) return;
        inPass_ = false;
        ++failedPasses_;
        ++failuresByReason_[reason];
    }
    say("data id " + std::to_string(dataId_) + ": pass failed at " + reason);
}

bool RoundReporter::waitForRounds(std::optional<unsigned long> rounds, Clock::time_point deadline,
                                  const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a number of rounds, only the deadline or a stop ends the wait.
    const auto reached = [&] { return rounds && rounds_ >= *rounds; };
    while (!reached() && !stop.load()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Short waits, so that a Ctrl-C is seen promptly.
        published_.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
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

std::vector<std::string> RoundReporter::summary() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::ostringstream line;
    line << "summary of data id " << dataId_ << ": " << rounds_ << " round" << (rounds_ == 1 ? "" : "s")
         << ", " << failedPasses_ << " failed pass" << (failedPasses_ == 1 ? "" : "es");
    if (!passMilliseconds_.empty()) {
        std::vector<double> sorted = passMilliseconds_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        char times[128];
        std::snprintf(times, sizeof(times), ", pass time median %.3f ms, min %.3f ms, max %.3f ms", median,
                      sorted.front(), sorted.back());
        line << times;
    }
    std::vector<std::string> lines = {line.str()};
    // The most frequent reason first.
    std::vector<std::pair<std::string, unsigned long>> reasons(failuresByReason_.begin(),
                                                               failuresByReason_.end());
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& reason : reasons)
        lines.push_back("failed passes of data id " + std::to_string(dataId_) + ": " +
                        std::to_string(reason.second) + " at " + reason.first);
    for (std::string& point : pointTimes_.summary(dataId_)) lines.push_back(std::move(point));
    return lines;
}

}  // namespace devhost
