#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    // Opens or creates the file; throws HistoryError when it cannot.
    explicit HistoryStore(const std::string& path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Both throw HistoryError; callers on a device's thread catch it.
    void appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record);
    void storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record);

    std::optional<std::vector<std::uint8_t>> cached(std::uint32_t dataId);

    struct HistoryRow {
        std::uint32_t dataId;
        std::string time;
        std::vector<std::uint8_t> record;
    };
    std::vector<HistoryRow> history(std::uint32_t dataId);

private:
    void execute(const char* sql);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace devhost
