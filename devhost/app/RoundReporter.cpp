#include "devhost/app/RoundReporter.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "devhost/app/HistoryStore.h"
#include "devhost/app/RecordView.h"

namespace devhost {

RoundReporter::RoundReporter(std::uint32_t dataId, std::ostream& out, HistoryStore* history)
    : dataId_(dataId), out_(out), history_(history) {}

void RoundReporter::say(const std::string& line) {
    std::lock_guard<std::mutex> guard(outMutex_);
    out_ << "devhost: " << line << std::endl;
}

void RoundReporter::onPublished(const PublishedRecord& record) {
    std::ostringstream line;
    if (restoring_) {
        line << "restored round: " << describeRecord(record.bytes);
    } else {
        std::lock_guard<std::mutex> guard(mutex_);
        ++rounds_;
        if (inPass_) {
            const std::chrono::duration<double, std::milli> took = Clock::now() - passStart_;
            passMilliseconds_.push_back(took.count());
            inPass_ = false;
        }
        line << "round " << rounds_ << ": " << describeRecord(record.bytes);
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

void RoundReporter::onHistory(const std::vector<std::uint8_t>& record) {
    if (history_ == nullptr) return;
    try {
        history_->appendHistory(dataId_, record);
    } catch (const std::exception& error) {
        say(error.what());
    }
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
    std::ostringstream line;
    line << "rule batch of " << batch.rules.size() << ": raised " << joined(batch.raised)
         << "; cleared " << joined(batch.cleared);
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

void RoundReporter::exchangeFailed() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!inPass_) return;
    inPass_ = false;
    ++failedPasses_;
}

bool RoundReporter::waitForRounds(unsigned long rounds, Clock::time_point deadline,
                                  const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (rounds_ < rounds && !stop.load()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Short waits, so that a Ctrl-C is seen promptly.
        published_.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return rounds_ >= rounds;
}

unsigned long RoundReporter::rounds() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rounds_;
}

unsigned long RoundReporter::failedPasses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return failedPasses_;
}

std::string RoundReporter::summary() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::ostringstream line;
    line << "summary: " << rounds_ << " round" << (rounds_ == 1 ? "" : "s") << ", " << failedPasses_
         << " failed pass" << (failedPasses_ == 1 ? "" : "es");
    if (!passMilliseconds_.empty()) {
        std::vector<double> sorted = passMilliseconds_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        char times[128];
        std::snprintf(times, sizeof(times), ", pass time median %.3f ms, min %.3f ms, max %.3f ms",
                      median, sorted.front(), sorted.back());
        line << times;
    }
    return line.str();
}

TimedExchange::TimedExchange(std::unique_ptr<BacnetExchange> inner,
                             std::shared_ptr<RoundReporter> reporter)
    : inner_(std::move(inner)), reporter_(std::move(reporter)) {}

int TimedExchange::send(const std::string& address, unsigned short port, const BacnetRequest& request) {
    // Started before the send, so the pass time includes the first request's own cost.
    reporter_->requestStarting();
    int sent = 0;
    try {
        sent = inner_->send(address, port, request);
    } catch (...) {
        reporter_->exchangeFailed();
        throw;
    }
    if (sent == 0) reporter_->exchangeFailed();
    return sent;
}

int TimedExchange::receive(std::uint8_t (&slot)[4]) {
    const int received = inner_->receive(slot);
    if (received == 0) reporter_->exchangeFailed();
    return received;
}

}  // namespace devhost
