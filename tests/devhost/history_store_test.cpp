// The host's history and cache file: rows in order with the record's own
// time, the cache holding the last record per device, and a file that exists
// across runs.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <ctime>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devhost/app/HistoryStore.h"
#include "devhost/app/LocalTime.h"
#include "devhost/app/RecordCodec.h"

namespace {

// Builds the record byte by byte: the data id takes bytes 0 to 3, low byte first, so 7 becomes 07
// 00 00 00. The first state sits in byte 4, the local time in bytes 20 to 26, and what lies
// between stays zero.
std::vector<std::uint8_t> record(std::uint32_t dataId, std::uint8_t firstState, std::uint8_t second) {
    std::vector<std::uint8_t> bytes(27, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(dataId >> (8 * i));
    bytes[4] = firstState;
    // 2026-12-21 08:05:<second>
    const std::uint8_t time[7] = {0xEA, 0x07, 12, 21, 8, 5, second};
    // The year goes in low byte first: 0xEA + 0x07 * 256 = 2026.
    for (int i = 0; i < 7; ++i) bytes[20 + i] = time[i];
    return bytes;
}

// Gives each test a directory of its own and a path where no file exists yet, so a test decides
// itself whether the store creates the file, finds an older one or finds none.
class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/devhost-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/history.db";
    }
    void TearDown() override {
        // rmdir takes only an empty directory, so the file goes first. Tests that never made it
        // are fine: unlink then fails and its result is ignored.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

TEST_F(HistoryFile, KeepsRowsInOrderAndTheLastRecordPerDevice) {
    {
        // The inner scope closes this store before the file is opened again, so the checks below
        // read what reached the file and not what an open store remembers.
        devhost::HistoryStore store(path);
        EXPECT_FALSE(store.cached(7).has_value());
        store.appendHistory(7, record(7, 1, 1));
        store.storeCached(7, record(7, 1, 1));
        // Device 8 writes between the two rounds of device 7, so a query that ignored the data id
        // would return three rows instead of two.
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
    // The zero bytes would cut the value short if it were handled as text, and five bytes are too
    // few to hold a time at bytes 20 to 26.
    const std::vector<std::uint8_t> odd = {0, 1, 2, 0, 0xFF};
    store.storeCached(3, odd);
    store.appendHistory(3, odd);
    EXPECT_EQ(store.cached(3).value(), odd);
    EXPECT_EQ(store.history(3).at(0).time, "") << "a record the host cannot read has no time";
}

TEST_F(HistoryFile, AFileThatCannotBeOpenedIsOneClearError) {
    try {
        // SQLite can create a missing file but not missing directories, so even the default open,
        // which creates, has to fail here.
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
    // SQLite opens a file without reading it, so sqlite3_open alone would succeed on this text.
    // The constructor has to touch the contents before it returns for the error to come from here.
    EXPECT_THROW(devhost::HistoryStore store(path), devhost::HistoryError);
}

// A record stamped with a local time "YYYY-MM-DD hh:mm:ss".
std::vector<std::uint8_t> stampedAt(std::uint32_t dataId, const std::string& local) {
    // The result is dereferenced unchecked, so `local` has to be a well-formed time.
    const devhost::CivilTime time = *devhost::parseCivilTime(local);
    devhost::RecordFields fields;
    fields.dataId = dataId;
    fields.time[0] = static_cast<std::uint8_t>(time.year & 0xFF);
    fields.time[1] = static_cast<std::uint8_t>(time.year >> 8);
    const int rest[] = {time.month, time.day, time.hour, time.minute, time.second};
    // Month to second follow the two year bytes, so "2026-10-25 02:30:00" ends in 10, 25, 2, 30,
    // 0.
    for (int i = 0; i < 5; ++i) fields.time[2 + i] = static_cast<std::uint8_t>(rest[i]);
    return devhost::encodeRecord(fields);
}

// Cuts out the date and the clock time and drops the T and the Z: "2026-10-25T00:30:01Z" is parsed
// as "2026-10-25 00:30:01" and then counted as UTC.
long long utcOf(const std::string& iso) {
    return devhost::utcSecondsOf(*devhost::parseCivilTime(iso.substr(0, 10) + " " + iso.substr(11, 8)));
}

// Central European time, whose clocks go back from 03:00 to 02:00 on 2026-10-25.
class HistoryFileInCentralEurope : public HistoryFile {
protected:
    void SetUp() override {
        HistoryFile::SetUp();
        // The value is copied before setenv runs, because setenv may invalidate the pointer that
        // getenv returned.
        const char* was = std::getenv("TZ");
        if (was != nullptr) oldZone = was;
        hadZone = was != nullptr;
        // A POSIX rule string needs no zone database. Its sign is reversed: CET-1 is one hour
        // ahead of UTC. Summer time ends on the last Sunday of October at 03:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different things, hence the flag beside the string. TZ
        // belongs to the whole process, so later tests would run in this zone if it were not put
        // back.
        if (hadZone)
            setenv("TZ", oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        HistoryFile::TearDown();
    }
    std::string oldZone;
    bool hadZone = false;
};

TEST_F(HistoryFileInCentralEurope, KeepsTheUtcTimeAndOffsetBesideTheRecordsLocalTime) {
    devhost::HistoryStore store(path);
    store.appendHistory(7, stampedAt(7, "2026-12-21 08:05:01"));
    // The repeated half past two: the reading nearest to when the host received it.
    const std::vector<std::uint8_t> twice = stampedAt(7, "2026-10-25 02:30:00");
    // Local 02:30:00 occurs at 00:30:00Z with offset 7200 and again at 01:30:00Z with offset 3600.
    // Received at 00:30:01Z, this one is 1 s from the first reading and 3599 s from the second, so
    // the first is expected.
    devhost::HistoryWrite first{devhost::HistoryWrite::Kind::History,
                                7,
                                {twice, false, std::nullopt, std::nullopt},
                                utcOf("2026-10-25T00:30:01Z")};
    // Received at 01:30:02Z, the same bytes are 2 s from the later reading and 3602 s from the
    // earlier one.
    devhost::HistoryWrite second{devhost::HistoryWrite::Kind::History,
                                 7,
                                 {twice, false, std::nullopt, std::nullopt},
                                 utcOf("2026-10-25T01:30:02Z")};
    store.write({first, second});
    const auto rows = store.history(7);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].time, "2026-12-21 08:05:01");
    EXPECT_EQ(rows[0].utc, utcOf("2026-12-21T07:05:01Z"));
    EXPECT_EQ(rows[0].utcOffset, 3600);
    // The time kept is the record's own, ending in :00. The time of receipt, ending in :01, only
    // settles which reading applies.
    EXPECT_EQ(rows[1].utc, utcOf("2026-10-25T00:30:00Z"));
    EXPECT_EQ(rows[1].utcOffset, 7200);
    EXPECT_EQ(rows[2].utc, utcOf("2026-10-25T01:30:00Z"));
    EXPECT_EQ(rows[2].utcOffset, 3600);

    devhost::HistoryStore::Query query;
    // These bounds cover just the second pass through the local hour from 02:00. The row at
    // 00:30:00Z has the same local text and must stay out.
    query.sinceUtc = utcOf("2026-10-25T01:00:00Z");
    query.untilUtc = utcOf("2026-10-25T02:00:00Z");
    const auto second_hour = store.history(query);
    ASSERT_EQ(second_hour.size(), 1u);
    EXPECT_EQ(second_hour[0].utcOffset, 3600);
}

// A file of an older devhost: the local time alone, no round columns. An
// upgrade works the UTC times out in row order, so the repeated hour of a
// fall-back follows the hour before it; reading it read-only does the same in
// memory and leaves the file as it is.
TEST_F(HistoryFileInCentralEurope, AnOlderFileGetsItsUtcTimesInRowOrder) {
    const std::vector<std::string> locals = {"2026-10-25 01:50:00", "2026-10-25 02:10:00",
                                             "2026-10-25 02:50:00", "2026-10-25 02:10:00",
                                             "2026-10-25 02:50:00", "2026-10-25 03:10:00"};
    // Row order decides the fourth time. At offset 7200, 02:10 would be 00:10Z, earlier than the
    // 00:50Z of the row before it, so it has to be the second pass: 01:10Z.
    const std::vector<std::string> utcs = {"2026-10-24T23:50:00Z", "2026-10-25T00:10:00Z",
                                           "2026-10-25T00:50:00Z", "2026-10-25T01:10:00Z",
                                           "2026-10-25T01:50:00Z", "2026-10-25T02:10:00Z"};
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE history (id INTEGER PRIMARY KEY, data_id INTEGER NOT NULL,"
                               " time TEXT NOT NULL, record BLOB NOT NULL);"
                               "CREATE TABLE cache (data_id INTEGER PRIMARY KEY, record BLOB NOT NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)", -1, &insert,
                           nullptr);
        for (const std::string& local : locals)
            for (std::uint32_t id : {7u, 8u}) {
                const auto record = stampedAt(id, local);
                sqlite3_bind_int64(insert, 1, id);
                // SQLITE_TRANSIENT makes SQLite copy the data at once. The bindings outlast this
                // pass of the loop, while the record's bytes do not.
                sqlite3_bind_text(insert, 2, local.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 3, record.data(), static_cast<int>(record.size()),
                                  SQLITE_TRANSIENT);
                ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
                // A statement that has been stepped must be reset before it takes new bindings.
                sqlite3_reset(insert);
            }
        // sqlite3_close refuses while a statement is still open, so finalize comes first.
        sqlite3_finalize(insert);
        sqlite3_close(raw);
    }
    auto expectTimes = [&](const std::vector<devhost::HistoryStore::HistoryRow>& rows) {
        // Leaves only the lambda when it fails, which keeps the loop from indexing past the
        // expected times.
        ASSERT_EQ(rows.size(), locals.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].time, locals[i]) << i;
            EXPECT_EQ(rows[i].utc, utcOf(utcs[i])) << i;
            EXPECT_EQ(rows[i].utcOffset, i < 3 ? 7200 : 3600) << i;
        }
    };
    {
        // The read-only pass has to come before the upgrade below, while the file still lacks its
        // UTC column.
        devhost::HistoryStore reader(path, devhost::HistoryStore::Open::ReadOnly);
        expectTimes(reader.history(8));
        devhost::HistoryStore::Query query;
        query.dataId = 8;
        // Of the six times, 00:10Z, 00:50Z and 01:10Z fall within these bounds. 23:50Z is too
        // early and 01:50Z too late, so the bounds must work on times that the file does not hold.
        query.sinceUtc = utcOf("2026-10-25T00:00:00Z");
        query.untilUtc = utcOf("2026-10-25T01:20:00Z");
        const auto bounded = reader.history(query);
        ASSERT_EQ(bounded.size(), 3u);
        EXPECT_EQ(bounded[2].utc, utcOf("2026-10-25T01:10:00Z"));
    }
    {
        devhost::HistoryStore upgraded(path, devhost::HistoryStore::Open::Existing);
        expectTimes(upgraded.history(7));
        expectTimes(upgraded.history(8));
        upgraded.appendHistory(7, stampedAt(7, "2026-10-25 03:20:00"));
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Gives one column of the first row as text, numbers included, so a count of zero reads "0".
    // No row, a NULL or a statement that fails to prepare gives an empty string.
    auto single = [&](const char* sql, int column = 0) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr);
        std::string text;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, column) != nullptr)
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        sqlite3_finalize(statement);
        return text;
    };
    // The newest row is the one appended after the upgrade: 03:20 at offset 3600 is 02:20Z.
    EXPECT_EQ(single("SELECT time_utc FROM history ORDER BY id DESC LIMIT 1"), "2026-10-25T02:20:00Z");
    EXPECT_EQ(single("SELECT count(*) FROM history WHERE time_utc IS NULL"), "0");
    // The index that a day of a thousand devices needs for one device's hours.
    EXPECT_EQ(single("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'history'"),
              "CREATE INDEX history_by_device_time ON history (data_id, time_utc)");
    // Column 3 of a query plan row is its description, which names the index used.
    EXPECT_NE(single("EXPLAIN QUERY PLAN SELECT record FROM history WHERE data_id = 7 AND time_utc >= 'x'", 3)
                  .find("USING INDEX history_by_device_time"),
              std::string::npos);
    sqlite3_close(raw);
}

TEST_F(HistoryFile, AMissingFileIsNamedAsMissingAndNotMade) {
    // The two modes that must not create a file. The check after each one also ensures that the
    // first leaves nothing behind for the second to find.
    for (auto open : {devhost::HistoryStore::Open::Existing, devhost::HistoryStore::Open::ReadOnly}) {
        try {
            devhost::HistoryStore store(path, open);
            ADD_FAILURE() << "opened";
        } catch (const devhost::HistoryError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot open history file " + path + ": No such file or directory");
        }
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

}  // namespace
