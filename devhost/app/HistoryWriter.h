#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devhost/app/HistoryStore.h"

namespace devhost {

// The history and cache writes of every device, taken from the devices'
// threads into a queue and written by a thread of their own, in the order
// they came, many to a transaction. A locked or failing file delays the
// writes, never a round: each write is tried again until it is `giveUpAfter`
// old, and only then given up, with a line that says so and a count in the
// summary. The queue is bounded: when it is full (a file stuck for a long
// time under many devices) a device's thread waits for room rather than
// dropping a row.
class HistoryWriter : public HistorySink {
public:
    struct Limits {
        std::chrono::milliseconds giveUpAfter{30000};
        std::size_t maxQueued = 100000;
    };
    using Say = std::function<void(const std::string&)>;

    HistoryWriter(HistoryStore& store, Say say, Limits limits);
    // Finishes first.
    ~HistoryWriter() override;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void appendHistory(std::uint32_t dataId, const RoundLine& round) override;
    void storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) override;

    // Writes (or gives up) what is queued and ends the thread; what comes
    // later is written at once on the caller's thread.
    void finish();

    struct Counts {
        unsigned long historyRows = 0, cacheRows = 0;          // written
        unsigned long lostHistoryRows = 0, lostCacheRows = 0;  // given up
        std::map<std::uint32_t, unsigned long> lostByDataId;   // history rows given up, per device
        std::size_t deepestQueue = 0;
        std::chrono::duration<double> longestWait{0};  // from queued to written
        unsigned long retries = 0;
    };
    Counts counts() const;
    bool lostAny() const;
    // "history file F: 34 rows and 34 cache writes, longest wait 0.002 s, deepest queue 3",
    // and when writes were given up, one line per device with the count.
    std::vector<std::string> summary() const;

private:
    struct Queued {
        HistoryWrite write;
        std::chrono::steady_clock::time_point queuedAt;
    };
    void enqueue(HistoryWrite write);
    void run();
    void writeBatch(std::vector<Queued>& batch);

    HistoryStore& store_;
    const Say say_;
    const Limits limits_;

    // mutex_ guards queue_, finishing_, finished_ and counts_; it is never
    // held while the file is written, so a device's thread waits for it only
    // as long as a queue operation takes (or for room in a full queue).
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Queued> queue_;
    bool finishing_ = false;
    bool finished_ = false;
    Counts counts_;
    std::thread thread_;
};

}  // namespace devhost
