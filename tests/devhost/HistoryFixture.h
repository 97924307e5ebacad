#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/app/HistoryStore.h"
#include "devhost/app/RecordCodec.h"

// A history file as a long run leaves it: one row per round, written in one
// transaction so that a day of rounds takes no time to make.
struct FakeHistoryRow {
    std::uint32_t dataId;
    long long seconds;  // since 2026-12-21 00:00:00
    std::uint8_t states[4];
    float values[3];
};

inline std::vector<std::uint8_t> historyRecord(const FakeHistoryRow& row, std::string& time) {
    devhost::RecordFields fields;
    fields.dataId = row.dataId;
    for (int i = 0; i < 4; ++i) fields.states[i] = row.states[i];
    for (int i = 0; i < 3; ++i) fields.values[i] = row.values[i];
    const long long day = row.seconds / 86400, rest = row.seconds % 86400;
    const unsigned year = 2026;
    fields.time[0] = static_cast<std::uint8_t>(year & 0xFF);
    fields.time[1] = static_cast<std::uint8_t>(year >> 8);
    fields.time[2] = 12;
    fields.time[3] = static_cast<std::uint8_t>(21 + day);
    fields.time[4] = static_cast<std::uint8_t>(rest / 3600);
    fields.time[5] = static_cast<std::uint8_t>(rest / 60 % 60);
    fields.time[6] = static_cast<std::uint8_t>(rest % 60);
    char text[32];
    std::snprintf(text, sizeof(text), "2026-12-%02u %02u:%02u:%02u", fields.time[3], fields.time[4],
                  fields.time[5], fields.time[6]);
    time = text;
    return devhost::encodeRecord(fields);
}

inline void writeHistory(const std::string& path, const std::vector<FakeHistoryRow>& rows) {
    { devhost::HistoryStore create(path); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO history (data_id, time, record, restore, batch_size, batch_result)"
                       " VALUES (?, ?, ?, 0, 0, 0)",
                       -1, &insert, nullptr);
    for (const FakeHistoryRow& row : rows) {
        std::string time;
        const std::vector<std::uint8_t> record = historyRecord(row, time);
        sqlite3_bind_int64(insert, 1, row.dataId);
        sqlite3_bind_text(insert, 2, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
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
