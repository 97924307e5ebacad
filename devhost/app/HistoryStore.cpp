/*
 * Keeps device records in a SQLite file and reads them back with their times in UTC. Opening
 * either brings the tables up to date in one pass or, read-only, notes which columns exist so that
 * later queries can be shaped to fit. New rows get their UTC time from the record's local time and
 * the moment of receipt; rows without one get it from the order they were written in. Reads and
 * writes after opening hold mutex_ while they use db_, and the private insert helpers rely on
 * their caller holding it. SQLite failures surface as HistoryError.
 */
#include "devhost/app/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>

#include "devhost/app/LocalTime.h"
#include "devhost/app/RecordView.h"

namespace devhost {
namespace {

// Ties finalizing to scope, so a statement is released on early returns and throws too. The
// constructor and the rollback paths depend on this: unwinding has finalized the statements before
// their catch blocks run.
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The version of the tables: 2 has the UTC columns filled for every row that has a time.
constexpr int kTablesVersion = 2;

// The connection keeps only its latest error, so call this directly after the call that failed,
// before another SQLite call replaces the text.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw HistoryError("history file: " + what + ": " + sqlite3_errmsg(db));
}

Statement prepared(sqlite3* db, const char* sql, const std::string& what) {
    sqlite3_stmt* statement = nullptr;
    // On failure SQLite leaves the statement null, so nothing needs finalizing before the throw.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, what);
    return Statement(statement);
}

// The record's own time when the host can read the record, else empty.
std::string recordTime(const std::vector<std::uint8_t>& record) {
    const RecordView view = viewRecord(record);
    return view.known ? view.time : std::string();
}

// `offset` is local minus UTC in seconds, positive east of UTC: local 12:00 that is 10:00 UTC
// gives 43200 - 36000 = 7200.
struct Stamp {
    long long utc;
    int offset;
};

// The UTC second of a record's local time: of the readings that a fall-back
// allows, the one nearest to when the host received it.
std::optional<Stamp> stampOf(const std::string& localText, long long seenAt) {
    const std::optional<CivilTime> local = parseCivilTime(localText);
    // An empty or unreadable time ends here without a stamp, and the row is then stored with NULL
    // in both UTC columns.
    if (!local) return std::nullopt;
    const std::optional<long long> utc = utcOfLocal(*local, Ambiguous::Nearest, seenAt);
    if (!utc) return std::nullopt;
    return Stamp{*utc, static_cast<int>(utcSecondsOf(*local) - *utc)};
}

// Rows of an older file have only their local time. Each device's rows were
// written in order, so of two readings of a repeated hour the earlier one
// serves while it does not go back behind the row before.
class OlderRowTimes {
public:
    // Gives the stamp for one device's next row; rows must come in the order written. Example with
    // a fall-back from UTC+2 to UTC+1 at 03:00: 02:50 is read as 00:50 UTC. A following 02:10
    // could be 00:10 or 01:10 UTC; 00:10 lies before 00:50, so 01:10 is taken. An equal time does
    // not count as going back and keeps the earlier reading.
    std::optional<Stamp> next(std::uint32_t dataId, const std::string& localText) {
        const std::optional<CivilTime> local = parseCivilTime(localText);
        if (!local) return std::nullopt;
        const auto readings = readingsOf(*local);
        if (!readings) return std::nullopt;
        const auto previous = last_.find(dataId);
        const long long utc = previous == last_.end() || readings->first >= previous->second
                                  ? readings->first
                                  : readings->second;
        // Remembered even when the later reading also lies before the previous row, so after a
        // clock was set back the comparison goes on from the new time.
        last_[dataId] = utc;
        return Stamp{utc, static_cast<int>(utcSecondsOf(*local) - utc)};
    }

private:
    // The earliest and latest reading of a local time. Zones change their
    // offsets on whole minutes, so the readings of a minute's start serve its
    // every second, and a day of rows asks the C library 1440 times, not 17280.
    std::optional<std::pair<long long, long long>> readingsOf(CivilTime local) {
        // The seconds are taken off for the lookup and added back to both readings: 02:10:35 looks
        // up 02:10:00 and adds 35.
        const int second = local.second;
        local.second = 0;
        const long long minute = utcSecondsOf(local);
        if (minute != minute_) {
            // The minute is noted before its readings are known, so one that has no readings is
            // remembered as well and not asked for again.
            minute_ = minute;
            const std::optional<long long> earliest = utcOfLocal(local, Ambiguous::Earliest);
            const std::optional<long long> latest = utcOfLocal(local, Ambiguous::Latest);
            readings_.reset();
            if (earliest && latest) readings_ = std::make_pair(*earliest, *latest);
        }
        if (!readings_) return std::nullopt;
        return std::make_pair(readings_->first + second, readings_->second + second);
    }

    // The last UTC second given out, per data id: rows of several devices are interleaved, and one
    // device's clock must not decide another's reading.
    std::map<std::uint32_t, long long> last_;
    // A start value that is no whole minute, so the first call cannot match it and does the
    // lookup.
    long long minute_ = std::numeric_limits<long long>::min();
    std::optional<std::pair<long long, long long>> readings_;
};

// A path that cannot be examined counts as no directory, which leaves a file still to be created
// to the open call.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// A throw from the constructor means the destructor does not run, so each failure after the open
// call closes db_ here before throwing.
HistoryStore::HistoryStore(const std::string& path, Open open, int busyTimeoutMs) : path_(path) {
    // SQLite says "unable to open database file" for all of these.
    if (open != Open::OrCreate && access(path.c_str(), F_OK) != 0)
        throw HistoryError("cannot open history file " + path + ": " + std::strerror(errno));
    // Checked ahead of the open call so that the message can name the cause.
    if (isDirectory(path)) throw HistoryError("cannot open history file " + path + ": it is a directory");
    // FULLMUTEX has SQLite serialize use of the connection itself; mutex_ in addition keeps a
    // method's several calls, such as a transaction, together.
    const int flags = (open == Open::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_FULLMUTEX | (open == Open::OrCreate ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed. The reason is copied first because its text belongs to that connection. A null
        // handle means there was no memory for one, and closing null does nothing.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("cannot open history file " + path + ": " + reason);
    }
    // Set before the tables are touched, so the upgrade also waits for another process's lock
    // instead of failing at once.
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    try {
        if (open == Open::ReadOnly) {
            // A missing table has no columns to list, so this one test covers both a file without
            // the table and a table of another shape.
            if (!hasColumn("record")) throw HistoryError("history file " + path + " holds no history table");
            roundColumns_ = hasColumn("restore");
            newColumns_ = hasColumn("time_utc");
            const Statement version = prepared(db_, "PRAGMA user_version", "cannot read the tables' version");
            // True only if the upgrade's final step was committed. Having the column is not
            // enough, since the columns are added before the old rows are filled; without the
            // mark, history() also looks at rows whose UTC time is NULL.
            utcFilled_ = newColumns_ && sqlite3_step(version.get()) == SQLITE_ROW &&
                         sqlite3_column_int(version.get(), 0) >= kTablesVersion;
        } else {
            upgradeTables();
        }
    } catch (const HistoryError& error) {
        sqlite3_close(db_);
        db_ = nullptr;
        // Puts the path into messages made by fail() and execute(): "history file: cannot read the
        // history" becomes "history file PATH: cannot read the history". A message that already
        // names the path lacks the colon after "file" and passes unchanged.
        const std::string what = error.what(), plain = "history file: ";
        throw HistoryError(
            what.rfind(plain, 0) == 0 ? "history file " + path + ": " + what.substr(plain.size()) : what);
    }
}

// Statements live only inside the methods that prepare them, so none is left open to keep the
// connection from closing.
HistoryStore::~HistoryStore() { sqlite3_close(db_); }

// For SQL without parameters or results that matter. The message is allocated by SQLite, so it is
// copied and then released with sqlite3_free before the throw.
void HistoryStore::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw HistoryError("history file: " + reason);
    }
}

// Compares names exactly, including case. It reads to the end even after a match, so that a read
// error is reported and not taken for an answer.
bool HistoryStore::hasColumn(const char* column) {
    const Statement statement =
        prepared(db_, "PRAGMA table_info(history)", "cannot read the history's columns");
    bool present = false;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(statement.get(), 1);
        if (name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), column) == 0) present = true;
    }
    if (step != SQLITE_DONE) fail(db_, "cannot read the history's columns");
    return present;
}

// A file of an older devhost gets the columns it lacks: the round's (empty
// for its old rows) and the UTC time (worked out for its old rows).
void HistoryStore::upgradeTables() {
    // Creates the table in its oldest shape; a new file then gets the later columns through the
    // same steps as an old one.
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
    if (!hasColumn("restore")) {
        execute("ALTER TABLE history ADD COLUMN restore INTEGER");
        execute("ALTER TABLE history ADD COLUMN batch_size INTEGER");
        execute("ALTER TABLE history ADD COLUMN batch_result INTEGER");
    }
    if (!hasColumn("time_utc")) {
        // "YYYY-MM-DDThh:mm:ssZ" and the record's offset east of UTC in seconds.
        execute("ALTER TABLE history ADD COLUMN time_utc TEXT");
        execute("ALTER TABLE history ADD COLUMN utc_offset INTEGER");
    }
    // Has to follow the column steps, because the index names time_utc. Its order, device and then
    // time, suits a query for one device within time bounds.
    execute("CREATE INDEX IF NOT EXISTS history_by_device_time ON history (data_id, time_utc)");
    fillUtcOfOlderRows();
}

// Runs its work once per file: the version mark ends later calls early. The inner block finalizes
// the version query before the transaction begins.
void HistoryStore::fillUtcOfOlderRows() {
    {
        const Statement version = prepared(db_, "PRAGMA user_version", "cannot read the tables' version");
        if (sqlite3_step(version.get()) == SQLITE_ROW &&
            sqlite3_column_int(version.get(), 0) >= kTablesVersion)
            return;
    }
    // Takes the write lock at the start, so waiting for another writer happens here and not
    // halfway through the rows.
    execute("BEGIN IMMEDIATE");
    try {
        const Statement rows =
            prepared(db_, "SELECT id, data_id, time FROM history WHERE time_utc IS NULL ORDER BY id",
                     "cannot read the history");
        const Statement update = prepared(db_, "UPDATE history SET time_utc = ?, utc_offset = ? WHERE id = ?",
                                          "cannot update the history");
        OlderRowTimes times;
        int step;
        while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(rows.get(), 2);
            const auto stamp = times.next(static_cast<std::uint32_t>(sqlite3_column_int64(rows.get(), 1)),
                                          text ? reinterpret_cast<const char*>(text) : "");
            // The row keeps its NULL time_utc. history() returns it when no time bound is given
            // and leaves it out otherwise.
            if (!stamp) continue;
            const std::string utc = isoUtc(stamp->utc);
            sqlite3_bind_text(update.get(), 1, utc.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(update.get(), 2, stamp->offset);
            sqlite3_bind_int64(update.get(), 3, sqlite3_column_int64(rows.get(), 0));
            if (sqlite3_step(update.get()) != SQLITE_DONE) fail(db_, "cannot update the history");
            // The statement is reused for the next row, and SQLite refuses new bindings until it
            // is reset.
            sqlite3_reset(update.get());
        }
        if (step != SQLITE_DONE) fail(db_, "cannot read the history");
        // Inside the transaction, so the mark and the filled rows take effect together; after a
        // rollback the next writable open starts again. The number must equal kTablesVersion:
        // raising only the constant would repeat this pass at each writable open.
        execute("PRAGMA user_version = 2");
        execute("COMMIT");
    } catch (...) {
        // The result is ignored so that the original error is the one passed on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// For a record that comes without round details: restore is stored as 0 and both batch columns
// stay NULL.
void HistoryStore::appendHistory(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    appendHistory(dataId, RoundLine{record, false, std::nullopt, std::nullopt});
}

void HistoryStore::appendHistory(std::uint32_t dataId, const RoundLine& round) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The current time serves as the moment of receipt, so call this soon after the record
    // arrives; writes that wait in a queue carry their own seenAt through write().
    insertHistory({HistoryWrite::Kind::History, dataId, round, static_cast<long long>(std::time(nullptr))});
}

void HistoryStore::storeCached(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    insertCache(dataId, record);
}

void HistoryStore::write(const std::vector<HistoryWrite>& writes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Outside the try block: if the transaction cannot begin, there is nothing to roll back.
    execute("BEGIN IMMEDIATE");
    try {
        // Applied in the given order, so of two cache writes for one data id the later one
        // remains.
        for (const HistoryWrite& write : writes) {
            if (write.kind == HistoryWrite::Kind::History)
                insertHistory(write);
            else
                insertCache(write.dataId, write.round.record);
        }
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The caller holds mutex_, which is not recursive, so locking here again would hang. Parameters
// left unbound are stored as NULL, which is how an absent batch size, batch result or UTC time is
// recorded.
void HistoryStore::insertHistory(const HistoryWrite& write) {
    const Statement statement =
        prepared(db_,
                 "INSERT INTO history (data_id, time, record, restore, batch_size,"
                 " batch_result, time_utc, utc_offset) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 "cannot prepare the history row");
    sqlite3_stmt* raw = statement.get();
    const RoundLine& round = write.round;
    const std::string time = recordTime(round.record);
    sqlite3_bind_int64(raw, 1, write.dataId);
    sqlite3_bind_text(raw, 2, time.c_str(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(raw, 3, round.record.data(), static_cast<int>(round.record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(raw, 4, round.restore ? 1 : 0);
    if (round.batchSize) sqlite3_bind_int64(raw, 5, static_cast<sqlite3_int64>(*round.batchSize));
    if (round.batchResult) sqlite3_bind_int(raw, 6, *round.batchResult ? 1 : 0);
    if (const auto stamp = stampOf(time, write.seenAt)) {
        const std::string utc = isoUtc(stamp->utc);
        // SQLITE_TRANSIENT makes SQLite copy the text; `utc` is gone by the time the statement
        // runs.
        sqlite3_bind_text(raw, 7, utc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(raw, 8, stamp->offset);
    }
    if (sqlite3_step(raw) != SQLITE_DONE) fail(db_, "cannot write the history row");
}

// data_id is the table's primary key, so a new record replaces the device's previous one. The
// caller holds mutex_.
void HistoryStore::insertCache(std::uint32_t dataId, const std::vector<std::uint8_t>& record) {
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
    // No row is a normal answer, a device with nothing cached yet; other results than a row are
    // errors.
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) fail(db_, "cannot read the cache");
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 0));
    const int size = sqlite3_column_bytes(raw, 0);
    // Copied out because the blob's memory belongs to the statement, which is finalized on return.
    return std::vector<std::uint8_t>(blob, blob + size);
}

// Takes no lock itself, since the overload it calls locks mutex_.
std::vector<HistoryStore::HistoryRow> HistoryStore::history(std::uint32_t dataId) {
    Query query;
    query.dataId = dataId;
    return history(query);
}

std::vector<HistoryStore::HistoryRow> HistoryStore::history(const Query& query) {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool bounded = query.sinceUtc || query.untilUtc;
    // Where every row with a time has its UTC time, a bounded query is a range of the index.
    const char* range = !newColumns_ ? ""
                        : bounded && utcFilled_
                            ? " AND time_utc >= ?2 AND time_utc <= ?3"
                            : " AND (time_utc IS NULL OR (time_utc >= ?2 AND time_utc <= ?3))";
    // Columns the file lacks are selected as NULL, so the positions read below stay the same for
    // old and new tables.
    const std::string sql = std::string("SELECT data_id, time, record, ") +
                            (roundColumns_ ? "restore, batch_size, batch_result, " : "NULL, NULL, NULL, ") +
                            (newColumns_ ? "time_utc, utc_offset" : "NULL, NULL") +
                            " FROM history WHERE (?1 IS NULL OR data_id = ?1)" + range + " ORDER BY id";
    const Statement statement = prepared(db_, sql.c_str(), "cannot read the history");
    sqlite3_stmt* raw = statement.get();
    // Left unbound, ?1 is NULL and its condition holds for each device.
    if (query.dataId) sqlite3_bind_int64(raw, 1, *query.dataId);
    // The texts sort as their times do; the bounds' texts cover all four-digit years.
    const std::string since = query.sinceUtc ? isoUtc(*query.sinceUtc) : "";
    // "~" sorts after the digits, so a missing upper bound admits any time that starts with a
    // year.
    const std::string until = query.untilUtc ? isoUtc(*query.untilUtc) : "~";
    // Without the UTC columns the SQL has no ?2 or ?3 to bind.
    if (newColumns_) {
        sqlite3_bind_text(raw, 2, since.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw, 3, until.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::vector<HistoryRow> rows;
    OlderRowTimes olderTimes;
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        HistoryRow row;
        row.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(raw, 0));
        const unsigned char* time = sqlite3_column_text(raw, 1);
        row.time = time ? reinterpret_cast<const char*>(time) : "";
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 2));
        row.record.assign(blob, blob + sqlite3_column_bytes(raw, 2));
        row.round.record = row.record;
        // NULL reads as 0, so rows from before this column count as not restored. The batch fields
        // need a type check instead, because there NULL and 0 differ.
        row.round.restore = sqlite3_column_int(raw, 3) != 0;
        if (sqlite3_column_type(raw, 4) != SQLITE_NULL)
            row.round.batchSize = static_cast<std::size_t>(sqlite3_column_int64(raw, 4));
        if (sqlite3_column_type(raw, 5) != SQLITE_NULL)
            row.round.batchResult = sqlite3_column_int(raw, 5) != 0;
        const unsigned char* utc = sqlite3_column_text(raw, 6);
        std::optional<CivilTime> utcTime;
        if (utc != nullptr) {
            std::string text = reinterpret_cast<const char*>(utc);
            // Turns "2024-03-01T12:00:00Z" into "2024-03-01 12:00:00" by taking 10 characters of
            // date and 8 of time around the T. Text of another length leaves utcTime empty, and
            // the local time is used instead.
            if (text.size() == 20) utcTime = parseCivilTime(text.substr(0, 10) + " " + text.substr(11, 8));
        }
        if (utcTime) {
            row.utc = utcSecondsOf(*utcTime);
            row.utcOffset = sqlite3_column_int(raw, 7);
        } else if (const auto stamp = olderTimes.next(row.dataId, row.time)) {
            // A read-only older file: worked out as an upgrade would.
            row.utc = stamp->utc;
            row.utcOffset = stamp->offset;
        }
        // Repeats the bounds for rows whose UTC time was only just worked out. Both ends are
        // inclusive: with sinceUtc 1000 a row at 1000 stays and one at 999 goes.
        if (bounded && (!row.utc || (query.sinceUtc && *row.utc < *query.sinceUtc) ||
                        (query.untilUtc && *row.utc > *query.untilUtc)))
            continue;
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error, and this keeps a partial result from passing for the whole.
    if (step != SQLITE_DONE) fail(db_, "cannot read the history");
    return rows;
}

// Ascending ids of devices with at least one history row; a device found only in the cache table
// is not listed.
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
