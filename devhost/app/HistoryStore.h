#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/app/HistorySink.h"
#include "devhost/app/RecordLine.h"

struct sqlite3;

namespace devhost {

class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One write of a round: its history row, or its cache row. `seenAt` is when
// the host received it (UTC seconds), which tells which of two equal local
// times of a fall-back the record's stamp is.
struct HistoryWrite {
    enum class Kind { History, Cache };
    Kind kind = Kind::History;
    std::uint32_t dataId = 0;
    RoundLine round;
    long long seenAt = 0;
};

// The host's device history and cache in one SQLite file: one history row per
// saved record, with the record's own local time as text and its UTC second
// and offset beside it, and per device the last published record, which a
// restart hands back to the device.
class HistoryStore : public HistorySink {
public:
    // OrCreate and Existing open for writing and bring an older file's tables
    // up to date; ReadOnly changes nothing and reads older files as they are.
    enum class Open { OrCreate, Existing, ReadOnly };
    // Throws HistoryError when it cannot; a missing file is named as such.
    explicit HistoryStore(const std::string& path, Open open = Open::OrCreate, int busyTimeoutMs = 2000);
    ~HistoryStore() override;
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // All throw HistoryError; callers on a device's thread catch it.
    void appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record);
    void appendHistory(std::uint32_t dataId, const RoundLine& round) override;
    void storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) override;
    // Every write in one transaction, all or none.
    void write(const std::vector<HistoryWrite>& writes);

    std::optional<std::vector<std::uint8_t>> cached(std::uint32_t dataId);

    struct HistoryRow {
        std::uint32_t dataId;
        std::string time;  // the record's local time, "" when the record cannot be read
        std::vector<std::uint8_t> record;
        RoundLine round;               // the record again, with what the round handed over beside it
        std::optional<long long> utc;  // UTC seconds; for an older file's rows worked out from `time`
        std::optional<int> utcOffset;  // seconds east of UTC of `time`
    };
    struct Query {
        std::optional<std::uint32_t> dataId;  // every device's rows when empty
        std::optional<long long> sinceUtc;    // rows at or after
        std::optional<long long> untilUtc;    // rows at or before
    };
    std::vector<HistoryRow> history(std::uint32_t dataId);
    // In the order written. With a time bound, rows without a time are left out.
    std::vector<HistoryRow> history(const Query& query);
    std::vector<std::uint32_t> dataIds();

    const std::string& path() const { return path_; }

private:
    void execute(const char* sql);
    bool hasColumn(const char* name);
    void upgradeTables();
    void fillUtcOfOlderRows();
    void insertHistory(const HistoryWrite& write);
    void insertCache(std::uint32_t dataId, const std::vector<std::uint8_t>& record);

    const std::string path_;
    bool newColumns_ = true;  // a read-only older file may lack the round's and the time's columns
    bool roundColumns_ = true;
    bool utcFilled_ = true;  // every row with a local time has its UTC time too
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace devhost
