// The host's history and cache file: rows in order with the record's own
// time, the cache holding the last record per device, and a file that exists
// across runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devhost/app/HistoryStore.h"

namespace {

std::vector<std::uint8_t> record(std::uint32_t dataId, std::uint8_t firstState, std::uint8_t second) {
    std::vector<std::uint8_t> bytes(27, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(dataId >> (8 * i));
    bytes[4] = firstState;
    // 2026-12-21 08:05:<second>
    const std::uint8_t time[7] = {0xEA, 0x07, 12, 21, 8, 5, second};
    for (int i = 0; i < 7; ++i) bytes[20 + i] = time[i];
    return bytes;
}

class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/devhost-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/history.db";
    }
    void TearDown() override {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

TEST_F(HistoryFile, KeepsRowsInOrderAndTheLastRecordPerDevice) {
    {
        devhost::HistoryStore store(path);
        EXPECT_FALSE(store.cached(7).has_value());
        store.appendHistory(7, record(7, 1, 1));
        store.storeCached(7, record(7, 1, 1));
        store.appendHistory(8, record(8, 0, 2));
        store.storeCached(8, record(8, 0, 2));
        store.appendHistory(7, record(7, 0, 3));
        store.storeCached(7, record(7, 0, 3));
    }
    devhost::HistoryStore reopened(path);
    const auto rows = reopened.history(7);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].record, record(7, 1, 1));
    EXPECT_EQ(rows[0].time, "2026-12-21 08:05:01");
    EXPECT_EQ(rows[1].record, record(7, 0, 3));
    EXPECT_EQ(rows[1].dataId, 7u);
    EXPECT_EQ(reopened.history(8).size(), 1u);
    EXPECT_EQ(reopened.cached(7).value(), record(7, 0, 3)) << "the cache holds the last record";
    EXPECT_EQ(reopened.cached(8).value(), record(8, 0, 2));
}

TEST_F(HistoryFile, StoresRecordsOfAnyLengthAsTheyCame) {
    devhost::HistoryStore store(path);
    const std::vector<std::uint8_t> odd = {0, 1, 2, 0, 0xFF};
    store.storeCached(3, odd);
    store.appendHistory(3, odd);
    EXPECT_EQ(store.cached(3).value(), odd);
    EXPECT_EQ(store.history(3).at(0).time, "") << "a record the host cannot read has no time";
}

TEST_F(HistoryFile, AFileThatCannotBeOpenedIsOneClearError) {
    try {
        devhost::HistoryStore store(dir + "/missing/dir/history.db");
        ADD_FAILURE() << "opened";
    } catch (const devhost::HistoryError& error) {
        EXPECT_NE(
            std::string(error.what()).find("cannot open history file " + dir + "/missing/dir/history.db"),
            std::string::npos)
            << error.what();
    }
}

TEST_F(HistoryFile, AFileThatIsNotADatabaseIsRefused) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a database, but a note of forty-odd bytes\n", file);
    std::fclose(file);
    EXPECT_THROW(devhost::HistoryStore store(path), devhost::HistoryError);
}

}  // namespace
