// devhost while another process holds the history file with BEGIN EXCLUSIVE:
// the rounds go on, the rows follow in order when the file is free, and rows
// that stay locked out past --history-timeout-ms are given up out loud, in
// the summary and in the exit status.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DevhostFixture.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/RecordView.h"

namespace {

using namespace std::chrono_literals;

class DevhostLockedHistory : public DevhostFixture {
protected:
    void SetUp() override {
        DevhostFixture::SetUp();
        history = dir + "/history.db";
        records = dir + "/rounds.jsonl";
    }
    // Starts three rounds of a simulated device in the background.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--simulate", "--data-id", "7",     "--rounds",  "3",    "--seconds",
                                         "60",         "--history", history, "--records", records};
        args.insert(args.end(), extra.begin(), extra.end());
        runner = std::thread([this, args] {
            result = run(args, 90s);
            ended = true;
        });
    }
    // Waits (at most 40 s) until `done` holds.
    template <typename Done>
    static bool waitUntil(Done done) {
        const auto until = Clock::now() + 40s;
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::size_t recordLines() { return ProcessResult::split(read(records)).size(); }
    std::size_t historyRows() {
        sqlite3* db = nullptr;
        std::size_t rows = 0;
        if (sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM history", -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                rows = static_cast<std::size_t>(sqlite3_column_int64(count, 0));
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return rows;
    }
    // Another process's BEGIN EXCLUSIVE, once the run's first row is in.
    sqlite3* holdAfterFirstRow() {
        EXPECT_TRUE(waitUntil([&] { return historyRows() >= 1; }));
        sqlite3* db = nullptr;
        sqlite3_open(history.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        return db;
    }
    static void release(sqlite3* db) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string history, records;
    std::thread runner;
    std::atomic<bool> ended{false};
    ProcessResult result;
};

TEST_F(DevhostLockedHistory, RoundsGoOnWhileTheFileIsHeldAndTheirRowsFollowInOrder) {
    start();
    sqlite3* hold = holdAfterFirstRow();
    // All three rounds are published while the file is held: no round waits for the history.
    const bool allRounds = waitUntil([&] { return recordLines() >= 3; });
    release(hold);
    runner.join();
    ASSERT_TRUE(allRounds) << result.err;
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("devhost: history file " + history + ": cannot write yet (database is locked)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("devhost: history file " + history + ": written again"), std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find("devhost: history file " + history + ": 3 rows and 3 cache writes, longest wait "),
        std::string::npos)
        << result.err;

    devhost::HistoryStore store(history, devhost::HistoryStore::Open::ReadOnly);
    const auto rows = store.history(7);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(*rows[i - 1].utc, *rows[i].utc) << i;
    EXPECT_EQ(store.cached(7).value(), rows.back().record);
}

TEST_F(DevhostLockedHistory, RowsHeldOutPastTheTimeoutAreGivenUpCountedAndFailTheRun) {
    start({"--history-timeout-ms", "1000"});
    sqlite3* hold = holdAfterFirstRow();
    // Held until devhost has ended: its last rows can only be given up.
    const bool over = waitUntil([&] { return ended.load(); });
    runner.join();
    release(hold);
    ASSERT_TRUE(over);
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto lines = result.errLines();
    EXPECT_EQ(startingWith(lines, "devhost: round ").size(), 3u) << result.err;
    EXPECT_FALSE(startingWith(lines, "devhost: history file " + history + ": gave up after ").empty())
        << result.err;
    EXPECT_EQ(startingWith(lines, "devhost: history of data id 7: 2 rows could not be written").size(), 1u)
        << result.err;
    EXPECT_EQ(startingWith(lines,
                           "devhost: exit status 1: writes to the history file " + history + " were given up")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(historyRows(), 1u);
}

}  // namespace
