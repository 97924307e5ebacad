#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/app/HistoryStore.h"
#include "devhost/app/LocalTime.h"
#include "devhost/app/RecordCodec.h"

// A history file as a long run leaves it: one row per round, written in one
// transaction so that a day of rounds takes no time to make.
struct FakeHistoryRow {
    std::uint32_t dataId;
    long long seconds;  // local time, since 2026-12-21 00:00:00
    std::uint8_t states[4];
    float values[3];
    bool restore = false;
    int utcOffset = 0;  // of the local time, east of UTC
};

inline long long fakeBase() { return devhost::utcSecondsOf(*devhost::parseCivilTime("2026-12-21 00:00:00")); }

// Seconds since the fixture's base of a local "YYYY-MM-DD hh:mm:ss".
inline long long fakeSeconds(const std::string& local) {
    return devhost::utcSecondsOf(*devhost::parseCivilTime(local)) - fakeBase();
}

inline std::vector<std::uint8_t> historyRecord(const FakeHistoryRow& row, std::string& time) {
    devhost::RecordFields fields;
    fields.dataId = row.dataId;
    for (int i = 0; i < 4; ++i) fields.states[i] = row.states[i];
    for (int i = 0; i < 3; ++i) fields.values[i] = row.values[i];
    const devhost::CivilTime local = devhost::civilOfUtc(fakeBase() + row.seconds);
    fields.time[0] = static_cast<std::uint8_t>(local.year & 0xFF);
    fields.time[1] = static_cast<std::uint8_t>(local.year >> 8);
    fields.time[2] = static_cast<std::uint8_t>(local.month);
    fields.time[3] = static_cast<std::uint8_t>(local.day);
    fields.time[4] = static_cast<std::uint8_t>(local.hour);
    fields.time[5] = static_cast<std::uint8_t>(local.minute);
    fields.time[6] = static_cast<std::uint8_t>(local.second);
    time = devhost::civilText(local);
    return devhost::encodeRecord(fields);
}

// With `withUtc` false, the rows as an older devhost wrote them: the local time alone.
inline void writeHistory(const std::string& path, const std::vector<FakeHistoryRow>& rows,
                         bool withUtc = true) {
    { devhost::HistoryStore create(path); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO history (data_id, time, record, restore, batch_size, batch_result, time_utc,"
        " utc_offset) VALUES (?, ?, ?, ?, 0, 0, ?, ?)",
        -1, &insert, nullptr);
    for (const FakeHistoryRow& row : rows) {
        std::string time;
        const std::vector<std::uint8_t> record = historyRecord(row, time);
        sqlite3_bind_int64(insert, 1, row.dataId);
        sqlite3_bind_text(insert, 2, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, row.restore ? 1 : 0);
        if (withUtc) {
            const std::string utc = devhost::isoUtc(fakeBase() + row.seconds - row.utcOffset);
            sqlite3_bind_text(insert, 5, utc.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 6, row.utcOffset);
        } else {
            sqlite3_bind_null(insert, 5);
            sqlite3_bind_null(insert, 6);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Data id 7 for a day at 5-second rounds, but for an hour from noon when it
// did not answer; its values are slow waves, its states turn every hour.
// Data id 8: ten rounds.
inline std::vector<FakeHistoryRow> aDayOfTwoDevices() {
    std::vector<FakeHistoryRow> rows;
    for (long long t = 0; t < 86400; t += 5) {
        if (t >= 12 * 3600 && t < 13 * 3600) continue;
        const double phase = 2 * M_PI * static_cast<double>(t) / 86400;
        const std::uint8_t hour = static_cast<std::uint8_t>(t / 3600);
        rows.push_back({7,
                        t,
                        {static_cast<std::uint8_t>(hour % 2), static_cast<std::uint8_t>(hour / 2 % 2),
                         static_cast<std::uint8_t>(hour >= 8 && hour < 18), 0},
                        {static_cast<float>(20 + 5 * std::sin(phase)),
                         static_cast<float>(10 * std::cos(phase)), static_cast<float>(-3.25 + t / 86400.0)}});
    }
    for (long long t = 0; t < 50; t += 5) rows.push_back({8, t, {1, 0, 1, 0}, {30.0f, 2.0f, 4.5f}});
    return rows;
}
