#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/app/RecordLine.h"

struct sqlite3;

namespace devhost {

class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's device history and cache in one SQLite file: one history row per
// saved record, and per device the last published record, which a restart
// hands back to the device.
class HistoryStore {
public:
    enum class Open { OrCreate, Existing };
    // Opens (or creates) the file; throws HistoryError when it cannot.
    explicit HistoryStore(const std::string& path, Open open = Open::OrCreate);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Both throw HistoryError; callers on a device's thread catch it.
    void appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record);
    // With the round's restore flag and rule batch, which the history keeps beside the record.
    void appendHistory(std::uint32_t dataId, const RoundLine& round);
    void storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record);

    std::optional<std::vector<std::uint8_t>> cached(std::uint32_t dataId);

    struct HistoryRow {
        std::uint32_t dataId;
        std::string time;
        std::vector<std::uint8_t> record;
        RoundLine round;  // the record again, with what the round handed over beside it
    };
    std::vector<HistoryRow> history(std::uint32_t dataId);
    // In the order written; every device's rows when `dataId` is empty, and
    // only those whose time text sorts at or after `since` when it is not empty.
    std::vector<HistoryRow> history(std::optional<std::uint32_t> dataId, const std::string& since);
    std::vector<std::uint32_t> dataIds();

private:
    void execute(const char* sql);
    void addRoundColumns();

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace devhost
