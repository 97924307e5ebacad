/*
 * Moves rows from the callers' threads to one writer thread through a locked queue, and tallies
 * what was written, retried and lost. A write is stamped on arrival, waits in queue_ and leaves in
 * a batch that goes to the store in a single call; a failed call is repeated until the batch is
 * too old. work_ wakes the writer, room_ wakes callers held back by a full queue. Once finish()
 * has joined the writer, a new write skips the queue and goes through the same batch code on the
 * caller's thread.
 */
#include "devhost/app/HistoryWriter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "devhost/app/RecordView.h"

namespace devhost {
namespace {

// Enough rows per transaction that a thousand devices' round is one commit.
constexpr std::size_t kBatchRows = 4096;
// The pause between attempts: with a limit of 30000 ms, a batch is tried about 300 times at most.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// Keeps what follows the last ": " of the error text, so "a: b: locked" becomes "locked"; a text
// without that separator is kept whole.
std::string reasonOf(const HistoryError& error) {
    std::string text = error.what();
    const std::size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string seconds(std::chrono::duration<double> duration) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", duration.count());
    return text;
}

std::string rowName(const HistoryWrite& write) {
    const RecordView view = viewRecord(write.round.record);
    return "data id " + std::to_string(write.dataId) + (view.known ? " at " + view.time : std::string());
}

}  // namespace

// thread_ is the last member declared, so the mutex, the queue and the counts exist before run()
// touches them; keep it last.
HistoryWriter::HistoryWriter(HistoryStore& store, Say say, Limits limits)
    : store_(store), say_(std::move(say)), limits_(limits), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { finish(); }

void HistoryWriter::appendHistory(std::uint32_t dataId, const RoundLine& round) {
    enqueue({HistoryWrite::Kind::History, dataId, round, static_cast<long long>(std::time(nullptr))});
}

void HistoryWriter::storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    HistoryWrite write;
    write.kind = HistoryWrite::Kind::Cache;
    write.dataId = dataId;
    write.round.record = record;
    write.seenAt = static_cast<long long>(std::time(nullptr));
    enqueue(std::move(write));
}

void HistoryWriter::enqueue(HistoryWrite write) {
    // Stamped before any wait for room, so the time spent blocked on a full queue counts towards
    // the write's age.
    Queued queued{std::move(write), std::chrono::steady_clock::now()};
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) {
        std::vector<Queued> late;
        late.push_back(std::move(queued));
        // writeBatch() locks mutex_ itself, and a std::mutex must not be locked twice by one
        // thread.
        lock.unlock();
        writeBatch(late);
        return;
    }
    room_.wait(lock, [&] { return queue_.size() < limits_.maxQueued || finished_; });
    queue_.push_back(std::move(queued));
    counts_.deepestQueue = std::max(counts_.deepestQueue, queue_.size());
    work_.notify_one();
}

void HistoryWriter::run() {
    for (;;) {
        std::vector<Queued> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return !queue_.empty() || finishing_; });
            // An empty queue here means that finishing_ is set, as the wait lets nothing else
            // through; testing the queue rather than the flag makes the thread drain it before it
            // ends.
            if (queue_.empty()) return;
            // With 5000 writes queued, one pass takes 4096 and the next 904.
            const std::size_t take = std::min(queue_.size(), kBatchRows);
            batch.reserve(take);
            for (std::size_t i = 0; i < take; ++i) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        // A batch can free many places at once, so all waiting callers are woken and test the size
        // again.
        room_.notify_all();
        writeBatch(batch);
    }
}

void HistoryWriter::writeBatch(std::vector<Queued>& batch) {
    std::vector<HistoryWrite> writes;
    writes.reserve(batch.size());
    for (Queued& queued : batch) writes.push_back(queued.write);
    // The front write's age decides for the whole batch: when it reaches the limit, the younger
    // writes behind it are given up too.
    const auto oldest = batch.front().queuedAt;
    bool retrying = false;
    for (;;) {
        try {
            store_.write(writes);
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> guard(mutex_);
            for (const HistoryWrite& write : writes)
                ++(write.kind == HistoryWrite::Kind::History ? counts_.historyRows : counts_.cacheRows);
            counts_.longestWait = std::max<std::chrono::duration<double>>(counts_.longestWait, now - oldest);
            if (retrying)
                say_("history file " + store_.path() + ": written again, " + std::to_string(writes.size()) +
                     " writes waited up to " + seconds(now - oldest));
            return;
        } catch (const HistoryError& error) {
            const auto now = std::chrono::steady_clock::now();
            // Tested only after a failure, so even a write that is already too old gets one
            // attempt.
            if (now - oldest >= limits_.giveUpAfter) {
                std::string names;
                std::size_t named = 0;
                // Held through the say_ call below as well, so that callback must not call
                // counts(), lostAny() or summary().
                std::lock_guard<std::mutex> guard(mutex_);
                for (const HistoryWrite& write : writes) {
                    if (write.kind == HistoryWrite::Kind::History) {
                        ++counts_.lostHistoryRows;
                        ++counts_.lostByDataId[write.dataId];
                        // named counts every lost history row, but only the first five are spelled
                        // out: 8 lost rows give five names "and 3 more".
                        if (named++ < 5) names += (names.empty() ? "" : ", ") + rowName(write);
                    } else {
                        ++counts_.lostCacheRows;
                    }
                }
                const unsigned long rows = static_cast<unsigned long>(named);
                if (named > 5) names += " and " + std::to_string(named - 5) + " more";
                const std::size_t cacheWrites = writes.size() - rows;
                std::string what;
                if (rows > 0)
                    what =
                        std::to_string(rows) + " history row" + (rows == 1 ? "" : "s") + " (" + names + ")";
                if (cacheWrites > 0)
                    what += (what.empty() ? "" : " and ") + std::to_string(cacheWrites) + " cache write" +
                            (cacheWrites == 1 ? "" : "s");
                say_("history file " + store_.path() + ": gave up after " + seconds(now - oldest) + ": " +
                     what + " not written: " + reasonOf(error));
                return;
            }
            if (!retrying)
                say_("history file " + store_.path() + ": cannot write yet (" + reasonOf(error) +
                     "); trying again for up to " + seconds(limits_.giveUpAfter));
            retrying = true;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                ++counts_.retries;
            }
            std::this_thread::sleep_for(kRetryPause);
        }
    }
}

void HistoryWriter::finish() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (finishing_) return;
        finishing_ = true;
    }
    work_.notify_all();
    // Joined with mutex_ free, because run() needs it to take the remaining batches.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set only after the join, so a caller's direct write never runs beside the writer
        // thread's.
        finished_ = true;
    }
    room_.notify_all();
}

HistoryWriter::Counts HistoryWriter::counts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_;
}

bool HistoryWriter::lostAny() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_.lostHistoryRows + counts_.lostCacheRows > 0;
}

std::vector<std::string> HistoryWriter::summary() const {
    // One copy taken under the lock, so the figures in all the lines agree with each other.
    const Counts counts = this->counts();
    std::vector<std::string> lines;
    lines.push_back("history file " + store_.path() + ": " + std::to_string(counts.historyRows) + " row" +
                    (counts.historyRows == 1 ? "" : "s") + " and " + std::to_string(counts.cacheRows) +
                    " cache write" + (counts.cacheRows == 1 ? "" : "s") + ", longest wait " +
                    seconds(counts.longestWait) + ", deepest queue " + std::to_string(counts.deepestQueue));
    for (const auto& lost : counts.lostByDataId)
        lines.push_back("history of data id " + std::to_string(lost.first) + ": " +
                        std::to_string(lost.second) + " row" + (lost.second == 1 ? "" : "s") +
                        " could not be written");
    if (counts.lostCacheRows > 0)
        lines.push_back("history file " + store_.path() + ": " + std::to_string(counts.lostCacheRows) +
                        " cache write" + (counts.lostCacheRows == 1 ? "" : "s") + " could not be written");
    return lines;
}

}  // namespace devhost
