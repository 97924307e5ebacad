#include "devhost/app/HistoryStore.h"

#include <sqlite3.h>

#include <memory>

#include "devhost/app/RecordView.h"

namespace devhost {
namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw HistoryError("history file: " + what + ": " + sqlite3_errmsg(db));
}

Statement prepared(sqlite3* db, const char* sql, const std::string& what) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, what);
    return Statement(statement);
}

// The record's own time when the host can read the record, else empty.
std::string recordTime(const std::vector<std::uint8_t>& record) {
    const RecordView view = viewRecord(record);
    return view.known ? view.time : std::string();
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("cannot open history file " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, 2000);
    try {
        execute("CREATE TABLE IF NOT EXISTS history ("
                " id INTEGER PRIMARY KEY,"
                " data_id INTEGER NOT NULL,"
                " time TEXT NOT NULL,"
                " record BLOB NOT NULL)");
        execute("CREATE TABLE IF NOT EXISTS cache ("
                " data_id INTEGER PRIMARY KEY,"
                " record BLOB NOT NULL)");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

void HistoryStore::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw HistoryError("history file: " + reason);
    }
}

void HistoryStore::appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement = prepared(db_, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)",
                                         "cannot prepare the history row");
    sqlite3_stmt* raw = statement.get();
    const std::string time = recordTime(record);
    sqlite3_bind_int64(raw, 1, dataId);
    sqlite3_bind_text(raw, 2, time.c_str(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(raw, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE) fail(db_, "cannot write the history row");
}

void HistoryStore::storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement = prepared(db_, "INSERT OR REPLACE INTO cache (data_id, record) VALUES (?, ?)",
                                         "cannot prepare the cache row");
    sqlite3_stmt* raw = statement.get();
    sqlite3_bind_int64(raw, 1, dataId);
    sqlite3_bind_blob(raw, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE) fail(db_, "cannot write the cache row");
}

std::optional<std::vector<std::uint8_t>> HistoryStore::cached(std::uint32_t dataId) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement = prepared(db_, "SELECT record FROM cache WHERE data_id = ?", "cannot read the cache");
    sqlite3_stmt* raw = statement.get();
    sqlite3_bind_int64(raw, 1, dataId);
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) fail(db_, "cannot read the cache");
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 0));
    const int size = sqlite3_column_bytes(raw, 0);
    return std::vector<std::uint8_t>(blob, blob + size);
}

std::vector<HistoryStore::HistoryRow> HistoryStore::history(std::uint32_t dataId) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement = prepared(db_, "SELECT data_id, time, record FROM history WHERE data_id = ? ORDER BY id",
                                         "cannot read the history");
    sqlite3_stmt* raw = statement.get();
    sqlite3_bind_int64(raw, 1, dataId);
    std::vector<HistoryRow> rows;
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        HistoryRow row;
        row.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(raw, 0));
        const unsigned char* time = sqlite3_column_text(raw, 1);
        row.time = time ? reinterpret_cast<const char*>(time) : "";
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 2));
        row.record.assign(blob, blob + sqlite3_column_bytes(raw, 2));
        rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) fail(db_, "cannot read the history");
    return rows;
}

}  // namespace devhost
