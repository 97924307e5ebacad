#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "devhost/BacnetExchange.h"
#include "devhost/DeviceState.h"

namespace devhost {

class HistoryStore;

// What the development host shows of a device on standard error, and what it
// keeps: every published record, rule batch and change report as one line, the
// history and cache writes, and the pass statistics of the summary.
class RoundReporter : public HostObserver {
public:
    using Clock = std::chrono::steady_clock;

    RoundReporter(std::uint32_t dataId, std::ostream& out, HistoryStore* history);

    void onPublished(const PublishedRecord& record) override;
    void onHistory(const std::vector<std::uint8_t>& record) override;
    void onBatch(const BatchEvaluation& batch) override;
    void onAOReport(const AOReportCall& report) override;

    // A restore's round is not a polled round: it is shown, not counted.
    void setRestoring(bool restoring) { restoring_ = restoring; }

    // Told by the timed exchange: a request is about to go out (the first one
    // starts a pass), or a send or receive failed (which ends the pass).
    void requestStarting();
    void exchangeFailed();

    // Waits until `rounds` polled rounds were published, the deadline passes or
    // `stop` turns true; true when the rounds were reached.
    bool waitForRounds(unsigned long rounds, Clock::time_point deadline, const std::atomic<bool>& stop);

    unsigned long rounds() const;
    unsigned long failedPasses() const;
    std::string summary() const;

    // A message of the host's own, written whole.
    void say(const std::string& line);

private:
    const std::uint32_t dataId_;
    std::ostream& out_;
    HistoryStore* history_;
    std::atomic<bool> restoring_{false};

    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::mutex outMutex_;
    unsigned long rounds_ = 0;
    unsigned long failedPasses_ = 0;
    bool inPass_ = false;
    Clock::time_point passStart_{};
    std::vector<double> passMilliseconds_;
};

// Times the passes of a device: a pass starts with its first request and ends
// with the record's hand-over, or with a failed send or receive.
class TimedExchange : public BacnetExchange {
public:
    TimedExchange(std::unique_ptr<BacnetExchange> inner, std::shared_ptr<RoundReporter> reporter);
    int send(const std::string& address, unsigned short port, const BacnetRequest& request) override;
    int receive(std::uint8_t (&slot)[4]) override;

private:
    std::unique_ptr<BacnetExchange> inner_;
    std::shared_ptr<RoundReporter> reporter_;
};

}  // namespace devhost
