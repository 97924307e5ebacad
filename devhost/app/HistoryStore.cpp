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

HistoryStore::HistoryStore(const std::string& path, Open open) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (open == Open::OrCreate ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("cannot open history file " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, 2000);
    try {
        execute(
            "CREATE TABLE IF NOT EXISTS history ("
            " id INTEGER PRIMARY KEY,"
            " data_id INTEGER NOT NULL,"
            " time TEXT NOT NULL,"
            " record BLOB NOT NULL)");
        execute(
            "CREATE TABLE IF NOT EXISTS cache ("
            " data_id INTEGER PRIMARY KEY,"
            " record BLOB NOT NULL)");
        addRoundColumns();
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

// A file written before these columns existed gets them, empty for its old rows.
void HistoryStore::addRoundColumns() {
    const Statement statement =
        prepared(db_, "PRAGMA table_info(history)", "cannot read the history's columns");
    bool present = false;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(statement.get(), 1);
        if (name != nullptr && std::string(reinterpret_cast<const char*>(name)) == "restore") present = true;
    }
    if (present) return;
    execute("ALTER TABLE history ADD COLUMN restore INTEGER");
    execute("ALTER TABLE history ADD COLUMN batch_size INTEGER");
    execute("ALTER TABLE history ADD COLUMN batch_result INTEGER");
}

void HistoryStore::appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    appendHistory(dataId, RoundLine{record, false, std::nullopt, std::nullopt});
}

void HistoryStore::appendHistory(std::uint32_t dataId, const RoundLine& round) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement =
        prepared(db_,
                 "INSERT INTO history (data_id, time, record, restore, batch_size, batch_result)"
                 " VALUES (?, ?, ?, ?, ?, ?)",
                 "cannot prepare the history row");
    sqlite3_stmt* raw = statement.get();
    const std::string time = recordTime(round.record);
    sqlite3_bind_int64(raw, 1, dataId);
    sqlite3_bind_text(raw, 2, time.c_str(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(raw, 3, round.record.data(), static_cast<int>(round.record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(raw, 4, round.restore ? 1 : 0);
    if (round.batchSize) sqlite3_bind_int64(raw, 5, static_cast<sqlite3_int64>(*round.batchSize));
    if (round.batchResult) sqlite3_bind_int(raw, 6, *round.batchResult ? 1 : 0);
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
    const Statement statement =
        prepared(db_, "SELECT record FROM cache WHERE data_id = ?", "cannot read the cache");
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
    return history(std::optional<std::uint32_t>(dataId), "");
}

std::vector<HistoryStore::HistoryRow> HistoryStore::history(std::optional<std::uint32_t> dataId,
                                                            const std::string& since) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement =
        prepared(db_,
                 "SELECT data_id, time, record, restore, batch_size, batch_result FROM history"
                 " WHERE (?1 IS NULL OR data_id = ?1) AND time >= ?2 ORDER BY id",
                 "cannot read the history");
    sqlite3_stmt* raw = statement.get();
    if (dataId) sqlite3_bind_int64(raw, 1, *dataId);
    sqlite3_bind_text(raw, 2, since.c_str(), static_cast<int>(since.size()), SQLITE_TRANSIENT);
    std::vector<HistoryRow> rows;
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        HistoryRow row;
        row.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(raw, 0));
        const unsigned char* time = sqlite3_column_text(raw, 1);
        row.time = time ? reinterpret_cast<const char*>(time) : "";
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 2));
        row.record.assign(blob, blob + sqlite3_column_bytes(raw, 2));
        row.round.record = row.record;
        row.round.restore = sqlite3_column_int(raw, 3) != 0;
        if (sqlite3_column_type(raw, 4) != SQLITE_NULL)
            row.round.batchSize = static_cast<std::size_t>(sqlite3_column_int64(raw, 4));
        if (sqlite3_column_type(raw, 5) != SQLITE_NULL)
            row.round.batchResult = sqlite3_column_int(raw, 5) != 0;
        rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) fail(db_, "cannot read the history");
    return rows;
}

std::vector<std::uint32_t> HistoryStore::dataIds() {
    std::lock_guard<std::mutex> guard(mutex_);
    const Statement statement =
        prepared(db_, "SELECT DISTINCT data_id FROM history ORDER BY data_id", "cannot read the history");
    std::vector<std::uint32_t> ids;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
        ids.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(statement.get(), 0)));
    if (step != SQLITE_DONE) fail(db_, "cannot read the history");
    return ids;
}

}  // namespace devhost
