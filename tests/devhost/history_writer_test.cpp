// The history writer against a file that another process holds locked: the
// devices' threads hand their rows over and go on, the rows land in order
// once the file is free, and a row that waits too long is given up out loud
// and counted.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devhost/app/HistoryWriter.h"
#include "devhost/app/RecordCodec.h"

namespace {

using namespace std::chrono_literals;
using devhost::HistoryWriter;

// The round's number in the record's seconds (and minutes), so that order shows.
devhost::RoundLine round(std::uint32_t dataId, int number) {
    devhost::RecordFields fields;
    fields.dataId = dataId;
    // valueOf reads this number back. Small whole numbers are exact in a float, so the tests can
    // compare with ==.
    fields.values[0] = static_cast<float>(number);
    // Number 75 becomes minute 1, second 15. The minute stays valid up to number 3599.
    const std::uint8_t time[7] = {0xEA,
                                  0x07,
                                  12,
                                  21,
                                  8,
                                  static_cast<std::uint8_t>(number / 60),
                                  static_cast<std::uint8_t>(number % 60)};
    std::memcpy(fields.time, time, sizeof(time));
    return devhost::RoundLine{devhost::encodeRecord(fields), false, std::size_t{0}, false};
}

// Expects a record that decodes, since the result is dereferenced unchecked.
float valueOf(const std::vector<std::uint8_t>& record) { return devhost::decodeRecord(record)->values[0]; }

// Another process's hold on the file: BEGIN EXCLUSIVE on a connection of its own.
class ExclusiveHold {
public:
    // No busy timeout is set, so BEGIN EXCLUSIVE fails at once if another connection is writing.
    // The constructor only notes that, and tests assert held() before they rely on the lock.
    explicit ExclusiveHold(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveHold() {
        release();
        sqlite3_close(db_);
    }
    bool held() const { return held_; }
    void release() {
        // The flag lets release() run twice: after an explicit call the destructor sends no second
        // COMMIT and just closes.
        if (held_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        held_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

class HistoryWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/devhost-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/history.db";
        store = std::make_unique<devhost::HistoryStore>(path, devhost::HistoryStore::Open::OrCreate, 50);
    }
    void TearDown() override {
        // The store closes its file before the directory is removed. Writers are locals of the
        // test bodies, so those that refer to the store are gone by now.
        store.reset();
        std::filesystem::remove_all(dir);
    }
    // The callback may run on another thread while the test reads, so both sides take the mutex.
    // It captures the fixture, which outlives the writers made in the tests.
    HistoryWriter::Say collect() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex);
            said.push_back(line);
        };
    }
    std::string saidText() {
        std::lock_guard<std::mutex> guard(mutex);
        std::string text;
        for (const std::string& line : said) text += line + "\n";
        return text;
    }
    // Waits, at most ten seconds, until the writer's counts satisfy `done`.
    template <typename Done>
    bool waitFor(const HistoryWriter& writer, Done done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!done(writer.counts())) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::string dir, path;
    std::unique_ptr<devhost::HistoryStore> store;
    std::mutex mutex;
    std::vector<std::string> said;
};

TEST_F(HistoryWriterTest, ALockedFileDelaysTheRowsNotTheDevicesAndKeepsTheirOrder) {
    // Both limits are out of reach here: the test queues at most 80 writes (two devices, twenty
    // rounds, two writes each) against room for 100000, and the lock is released long before 60 s.
    HistoryWriter writer(*store, collect(), {60s, 100000});
    // Declared after the writer and so destroyed before it: if an assertion leaves the test early,
    // the file is free again by the time the writer shuts down.
    ExclusiveHold hold(path);
    ASSERT_TRUE(hold.held());
    // Two devices' threads hand over twenty rounds each while the file is held:
    // every call returns, since nothing of theirs waits for the file.
    std::vector<std::thread> devices;
    for (std::uint32_t id : {7u, 8u})
        devices.emplace_back([&writer, id] {
            for (int n = 1; n <= 20; ++n) {
                writer.storeCached(id, round(id, n).record);
                writer.appendHistory(id, round(id, n));
            }
        });
    // The joins finish while the lock is still held. If a hand-over waited for the file, they
    // would hang here, because the release comes later.
    for (std::thread& device : devices) device.join();
    ASSERT_TRUE(hold.held());
    // A retry shows that the writer has met the lock. Releasing sooner could let the rows through
    // without the messages checked below.
    ASSERT_TRUE(waitFor(writer, [](const HistoryWriter::Counts& c) { return c.retries > 0; }));
    EXPECT_EQ(writer.counts().historyRows, 0u);
    hold.release();
    // The counts and rows are final only after finish(), when each queued write has been written
    // or given up.
    writer.finish();

    const HistoryWriter::Counts counts = writer.counts();
    EXPECT_EQ(counts.historyRows, 40u);
    EXPECT_EQ(counts.cacheRows, 40u);
    EXPECT_EQ(counts.lostHistoryRows + counts.lostCacheRows, 0u);
    EXPECT_FALSE(writer.lostAny());
    EXPECT_GE(counts.deepestQueue, 1u);
    EXPECT_GT(counts.longestWait.count(), 0);
    for (std::uint32_t id : {7u, 8u}) {
        // Order is checked per device. How the rows of the two devices interleave depends on their
        // threads and is left open.
        const auto rows = store->history(id);
        ASSERT_EQ(rows.size(), 20u) << id;
        for (int n = 1; n <= 20; ++n) EXPECT_EQ(valueOf(rows[n - 1].record), static_cast<float>(n)) << id;
        EXPECT_EQ(valueOf(store->cached(id).value()), 20.0f) << "the cache holds the last round";
    }
    const std::string text = saidText();
    EXPECT_NE(text.find("history file " + path +
                        ": cannot write yet (database is locked); trying again for up to "
                        "60.000 s"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("history file " + path + ": written again"), std::string::npos) << text;
    EXPECT_EQ(writer.summary().size(), 1u) << "nothing lost, nothing to name";
}

TEST_F(HistoryWriterTest, ARowThatWaitsTooLongIsGivenUpSaidAndCountedAndTheNextOnesFollow) {
    HistoryWriter writer(*store, collect(), {300ms, 100000});
    {
        ExclusiveHold hold(path);
        ASSERT_TRUE(hold.held());
        for (int n = 1; n <= 3; ++n) writer.appendHistory(7, round(7, n));
        writer.storeCached(7, round(7, 3).record);
        // The lock must outlast the losses. If it were released sooner, some of these four writes
        // could still reach the file and the counts would vary.
        ASSERT_TRUE(waitFor(writer, [](const HistoryWriter::Counts& c) {
            return c.lostHistoryRows == 3 && c.lostCacheRows == 1;
        })) << saidText();
    }
    // Handed over once the file is free, these show that the writer goes on working after it has
    // given rows up.
    for (int n = 4; n <= 5; ++n) writer.appendHistory(7, round(7, n));
    writer.finish();

    const HistoryWriter::Counts counts = writer.counts();
    EXPECT_EQ(counts.historyRows, 2u);
    // Three, not four: the lost cache write is not counted under the device's id.
    EXPECT_EQ(counts.lostByDataId.at(7), 3u);
    EXPECT_TRUE(writer.lostAny());
    const auto rows = store->history(7);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(valueOf(rows[0].record), 4.0f);
    EXPECT_EQ(valueOf(rows[1].record), 5.0f);
    const std::string text = saidText();
    EXPECT_NE(text.find("history file " + path + ": gave up after "), std::string::npos) << text;
    // However the writes were taken into transactions, each given-up row is named, and why.
    std::size_t givenUp = 0;
    for (const std::string& line : said)
        if (line.find(": gave up after ") != std::string::npos) {
            EXPECT_NE(line.find(" not written: database is locked"), std::string::npos) << line;
            // One message may name several rows, so each name found adds one. The sum is 3 whether
            // the rows were given up in one message or in three, and a row named in two messages
            // would push it past 3.
            for (int n = 1; n <= 3; ++n)
                givenUp +=
                    line.find("data id 7 at 2026-12-21 08:00:0" + std::to_string(n)) != std::string::npos;
        }
    EXPECT_EQ(givenUp, 3u) << text;
    EXPECT_NE(text.find("1 cache write not written: database is locked"), std::string::npos) << text;
    const std::vector<std::string> summary = writer.summary();
    EXPECT_NE(std::find(summary.begin(), summary.end(), "history of data id 7: 3 rows could not be written"),
              summary.end());
    EXPECT_NE(std::find(summary.begin(), summary.end(),
                        "history file " + path + ": 1 cache write could not be written"),
              summary.end());
}

TEST_F(HistoryWriterTest, AFullQueueHoldsTheDeviceBackRatherThanDropAnything) {
    // Room for four writes, and a time limit long enough that nothing is given up while the lock
    // is held.
    HistoryWriter writer(*store, collect(), {60s, 4});
    std::atomic<int> handed{0};
    // Lives outside the scope of the lock, because the thread can finish only after the release.
    // Joining it inside would wait forever.
    std::thread device;
    {
        ExclusiveHold hold(path);
        ASSERT_TRUE(hold.held());
        device = std::thread([&] {
            for (int n = 1; n <= 12; ++n) {
                writer.appendHistory(9, round(9, n));
                ++handed;
            }
        });
        // The writer takes what was queued and waits for the file; four more
        // fill the queue, and the device waits for room.
        ASSERT_TRUE(waitFor(writer, [](const HistoryWriter::Counts& c) { return c.deepestQueue == 4; }));
        // Gives a device that was not held back the time to hand over all twelve. With up to four
        // rows taken by the writer and four queued, about eight can have gone through.
        std::this_thread::sleep_for(50ms);
        EXPECT_LT(handed.load(), 12);
    }
    device.join();
    writer.finish();
    EXPECT_EQ(writer.counts().historyRows, 12u);
    EXPECT_LE(writer.counts().deepestQueue, 4u);
    const auto rows = store->history(9);
    ASSERT_EQ(rows.size(), 12u);
    // Waiting for room must not reorder or repeat anything: rows 1 to 12 are there, once each.
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(valueOf(rows[n - 1].record), static_cast<float>(n));
}

}  // namespace
