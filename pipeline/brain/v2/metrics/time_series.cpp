/*
 * Keeps metric snapshots, benchmark results and one summary row per day in a SQLite file, and
 * reads them back as JSON arrays ordered from oldest to newest. The constructor prepares the file
 * and tables, and after that each method opens its own connection through open_db, so the object
 * holds just a path and a clock. Saving turns JSON into text columns, and reading parses it again
 * through parse_row, which names the row that failed. Time windows count back from the injected
 * clock. Snapshots and benchmarks are compared by epoch seconds, daily rows by their UTC date
 * text.
 */
#include "pipeline/brain/v2/metrics/time_series.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "common/fs.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/settings.h"

namespace pipeline::brain::v2::metrics {

namespace {

// The constructor runs this on every start, so each statement must be harmless when its object
// exists. IF NOT EXISTS does not alter an existing table: a column added here will not appear in
// older files. The daily_summary columns must also match DAILY_COLUMNS, which builds the
// statements for that table.
constexpr const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS metric_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp REAL NOT NULL,
    data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snapshots_ts ON metric_snapshots(timestamp);
CREATE TABLE IF NOT EXISTS benchmark_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp REAL NOT NULL,
    brain_score REAL NOT NULL,
    categories_json TEXT NOT NULL,
    details_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_benchmarks_ts ON benchmark_results(timestamp);
CREATE TABLE IF NOT EXISTS daily_summary (
    date_str TEXT PRIMARY KEY,
    total_chats INTEGER NOT NULL DEFAULT 0,
    self_sufficient_rate REAL NOT NULL DEFAULT 0.0,
    avg_latency_ms REAL NOT NULL DEFAULT 0.0,
    brain_score REAL NOT NULL DEFAULT 0.0,
    escalation_rate REAL NOT NULL DEFAULT 0.0,
    error_rate REAL NOT NULL DEFAULT 0.0,
    knowledge_count INTEGER NOT NULL DEFAULT 0,
    procedures_count INTEGER NOT NULL DEFAULT 0,
    facts_learned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_daily_date ON daily_summary(date_str);
)";

// The fixed column list of a daily row; statements are built from this, never from a caller's keys.
struct DailyColumn {
    const char* name;
    // Chooses both the way a value is bound on saving and the getter used on reading, so the two
    // directions agree on the type.
    bool integer;
};
// Saving builds the column list, the placeholders and the bindings by walking this array, so its
// order may change freely, but each name must exist in the schema.
constexpr DailyColumn DAILY_COLUMNS[] = {
    {"total_chats", true},    {"self_sufficient_rate", false}, {"avg_latency_ms", false},
    {"brain_score", false},   {"escalation_rate", false},      {"error_rate", false},
    {"knowledge_count", true}, {"procedures_count", true},      {"facts_learned", true},
};

// Opens a connection and applies its settings as one attempt, because the switch to WAL can hit a
// lock just as the open can. Only busy and locked errors are retried, with a 20 ms pause; another
// SQLite error, or a lock met after the deadline, goes to the caller.
SQLite::Database open_db(const std::filesystem::path& path) {
    // The open itself may meet a locked file: wait up to 10 s before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 10000);
            // WAL lets readers continue while a writer commits. The mode is stored in the database
            // file, whereas the two settings below belong to the connection and must be set on
            // each open.
            db.exec("PRAGMA journal_mode=WAL");
            // Under WAL this skips the sync on each commit: a power cut may lose the latest
            // commits but does not corrupt the database.
            db.exec("PRAGMA synchronous=NORMAL");
            // Replaces the 10000 ms given to the constructor, so statements run on the returned
            // connection wait up to 5 s for a lock.
            db.exec("PRAGMA busy_timeout=5000");
            return db;
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode();
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::string json_text_of(const common::Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    return common::dumps(value, options);
}

// Adds the table and row id to the parser's message so the bad row can be found. The exception
// ends the whole read: callers return no partial list.
common::Json parse_row(const std::string& text, const char* table, int64_t id) {
    try {
        return common::parse_json(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("unreadable JSON in ") + table + " row " + std::to_string(id) + ": " +
                                 e.what());
    }
}

// A value that is not a number, such as the string "5" or null, counts as 0 just like a missing
// key.
double number_or_zero(const common::Json& map, const char* key) {
    if (!map.is_object()) return 0.0;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

// Follows the same rules as number_or_zero, but a float is cut toward zero, so 3.9 is stored as 3.
int64_t integer_or_zero(const common::Json& map, const char* key) {
    if (!map.is_object()) return 0;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return 0;
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    return it->get<int64_t>();
}

// ISO 8601 in UTC without an offset, as the snapshot ranges are shown.
std::string iso_utc_plain(double t) {
    std::string text = common::iso_utc(t);
    const auto plus = text.rfind("+00:00");
    if (plus != std::string::npos) text.erase(plus);
    return text;
}

}  // namespace

std::string utc_date(double epoch_seconds) {
    // Floor matters before 1970: -0.5 becomes -1 and gives 1969-12-31, whereas a plain cast would
    // cut it to 0 and give 1970-01-01.
    const std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
    std::tm tm{};
    // gmtime_r writes into the local tm, so concurrent calls do not share a buffer as they would
    // with gmtime.
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Without a path the store uses a default file under the home directory. The order is fixed: the
// directory must exist before the file is created, and the file before SQLite opens it. An empty
// file is a valid new database to SQLite.
TimeSeriesStore::TimeSeriesStore(std::optional<std::filesystem::path> db_path, common::Clock clock)
    : path_(db_path ? *db_path : common::home_dir() / "ai_brain" / "rerudi2_metrics.db"), clock_(std::move(clock)) {
    if (path_.has_parent_path()) common::ensure_dir(path_.parent_path());
    // Created 0600 before SQLite sees it: snapshots carry session ids and usage.
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
    ::close(fd);
    auto db = open_db(path_);
    // Groups the schema statements, so a failure partway rolls back and leaves no half-built set
    // of tables.
    SQLite::Transaction tx(db);
    db.exec(SCHEMA);
    tx.commit();
}

// The row's time is the snapshot's own numeric "timestamp" if it has one, otherwise the clock, so
// a snapshot saved late still lands at the moment it describes. The value is stored whole, even
// when it is not an object.
void TimeSeriesStore::save_snapshot(const common::Json& data) {
    double ts = clock_();
    if (data.is_object()) {
        auto it = data.find("timestamp");
        if (it != data.end() && it->is_number()) ts = it->get<double>();
    }
    auto db = open_db(path_);
    SQLite::Statement q(db, "INSERT INTO metric_snapshots (timestamp, data_json) VALUES (?, ?)");
    q.bind(1, ts);
    q.bind(2, json_text_of(data));
    q.exec();
}

void TimeSeriesStore::save_benchmark(double brain_score, const common::Json& categories, const common::Json& details) {
    auto db = open_db(path_);
    SQLite::Statement q(db,
                        "INSERT INTO benchmark_results (timestamp, brain_score, categories_json, details_json) "
                        "VALUES (?, ?, ?, ?)");
    // Unlike a snapshot, a benchmark is stamped with the time of saving; a timestamp inside
    // details is not consulted.
    q.bind(1, clock_());
    q.bind(2, brain_score);
    q.bind(3, json_text_of(categories));
    q.bind(4, json_text_of(details));
    q.exec();
}

// Writes one row per date, and a second save for the same date replaces the entire row. Keys left
// out of the new summary become 0 rather than keeping their earlier values, so callers must pass
// the complete day each time.
void TimeSeriesStore::save_daily_summary(const common::Json& summary) {
    std::string date = utc_date(clock_());
    if (summary.is_object()) {
        auto it = summary.find("date_str");
        // A supplied date is stored as it stands. It should have the form YYYY-MM-DD, because
        // range reads and cleanup compare dates as text, which matches calendar order only in that
        // form.
        if (it != summary.end() && it->is_string()) date = it->get<std::string>();
    }
    std::string sql = "INSERT OR REPLACE INTO daily_summary (date_str";
    std::string marks = "?";
    for (const auto& c : DAILY_COLUMNS) {
        sql += std::string(", ") + c.name;
        marks += ", ?";
    }
    sql += ") VALUES (" + marks + ")";
    auto db = open_db(path_);
    SQLite::Statement q(db, sql);
    q.bind(1, date);
    // Placeholder 1 holds the date, so the columns start at 2 and must be bound in the same array
    // order that built the SQL above.
    int index = 2;
    for (const auto& c : DAILY_COLUMNS) {
        if (c.integer) q.bind(index++, integer_or_zero(summary, c.name));
        else q.bind(index++, number_or_zero(summary, c.name));
    }
    q.exec();
}

common::Json TimeSeriesStore::get_snapshots(double hours, int limit) const {
    auto db = open_db(path_);
    // Newest rows first under the limit, so a crowded window drops its oldest rows, not its newest.
    SQLite::Statement q(db,
                        "SELECT id, timestamp, data_json FROM metric_snapshots WHERE timestamp > ? "
                        "ORDER BY timestamp DESC, id DESC LIMIT ?");
    q.bind(1, clock_() - hours * 3600.0);
    // SQLite treats a negative LIMIT as no limit, while 0 returns no rows.
    q.bind(2, limit);
    std::vector<common::Json> rows;
    while (q.executeStep()) {
        const int64_t id = q.getColumn("id").getInt64();
        common::Json map = parse_row(q.getColumn("data_json").getString(), "metric_snapshots", id);
        // The caller gets an object for each row: a stored 5 comes back as {"value": 5}, which
        // leaves room for the timestamp key added below.
        if (!map.is_object()) {
            common::Json wrapped = common::Json::object();
            wrapped["value"] = map;
            map = std::move(wrapped);
        }
        // Taken from the column, which is the time the window and the ordering use. It replaces a
        // key of the same name in the stored data.
        map["_stored_timestamp"] = q.getColumn("timestamp").getDouble();
        rows.push_back(std::move(map));
    }
    common::Json out = common::Json::array();
    // Turns the newest-first rows back into time order. With limit 2 and rows at times 1, 2 and 3,
    // the query yields 3, 2 and the result is 2, 3.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(std::move(*it));
    return out;
}

common::Json TimeSeriesStore::get_benchmarks(double days) const {
    auto db = open_db(path_);
    // The id breaks ties, so results with equal timestamps come back in the order they were
    // inserted.
    SQLite::Statement q(db,
                        "SELECT id, timestamp, brain_score, categories_json, details_json FROM benchmark_results "
                        "WHERE timestamp > ? ORDER BY timestamp ASC, id ASC");
    q.bind(1, clock_() - days * 86400.0);
    common::Json out = common::Json::array();
    while (q.executeStep()) {
        const int64_t id = q.getColumn("id").getInt64();
        const double ts = q.getColumn("timestamp").getDouble();
        common::Json row = common::Json::object();
        row["timestamp"] = ts;
        row["date"] = utc_date(ts);
        row["brain_score"] = q.getColumn("brain_score").getDouble();
        row["categories"] = parse_row(q.getColumn("categories_json").getString(), "benchmark_results", id);
        row["details"] = parse_row(q.getColumn("details_json").getString(), "benchmark_results", id);
        out.push_back(std::move(row));
    }
    return out;
}

common::Json TimeSeriesStore::get_daily_summaries(double days) const {
    auto db = open_db(path_);
    std::string sql = "SELECT date_str";
    for (const auto& c : DAILY_COLUMNS) sql += std::string(", ") + c.name;
    sql += " FROM daily_summary WHERE date_str >= ? ORDER BY date_str ASC";
    SQLite::Statement q(db, sql);
    // The window is made of whole UTC dates and includes the first one. With 7 days at noon on
    // 2026-02-20 it starts at 2026-02-13, so up to eight dates through today can match.
    q.bind(1, utc_date(clock_() - days * 86400.0));
    common::Json out = common::Json::array();
    while (q.executeStep()) {
        common::Json row = common::Json::object();
        row["date_str"] = q.getColumn("date_str").getString();
        for (const auto& c : DAILY_COLUMNS) {
            if (c.integer) row[c.name] = q.getColumn(c.name).getInt64();
            else row[c.name] = q.getColumn(c.name).getDouble();
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Reads just the two columns it needs, so unreadable JSON in a benchmark row, which would stop
// get_benchmarks, does not affect the trend.
common::Json TimeSeriesStore::get_brain_score_trend(double days) const {
    auto db = open_db(path_);
    SQLite::Statement q(db,
                        "SELECT timestamp, brain_score FROM benchmark_results WHERE timestamp > ? "
                        "ORDER BY timestamp ASC, id ASC");
    q.bind(1, clock_() - days * 86400.0);
    common::Json out = common::Json::array();
    while (q.executeStep()) {
        out.push_back({{"date", utc_date(q.getColumn("timestamp").getDouble())},
                       {"score", q.getColumn("brain_score").getDouble()}});
    }
    return out;
}

common::Json TimeSeriesStore::get_self_sufficiency_trend(double days) const {
    common::Json out = common::Json::array();
    for (const auto& row : get_daily_summaries(days)) {
        // Both keys are present in each row because get_daily_summaries fills them from the
        // table's columns; a const lookup of a missing key would be undefined.
        out.push_back({{"date", row["date_str"]}, {"rate", row["self_sufficient_rate"]}});
    }
    return out;
}

// Deletes old rows from the three tables in one transaction and returns their total, so a failure
// in a later delete also undoes the earlier ones. Rows exactly at the cutoff stay. The inner
// blocks end each statement before the commit.
int TimeSeriesStore::cleanup(double keep_days) {
    const double cutoff = clock_() - keep_days * 86400.0;
    auto db = open_db(path_);
    SQLite::Transaction tx(db);
    int deleted = 0;
    {
        SQLite::Statement q(db, "DELETE FROM metric_snapshots WHERE timestamp < ?");
        q.bind(1, cutoff);
        deleted += q.exec();
    }
    {
        SQLite::Statement q(db, "DELETE FROM benchmark_results WHERE timestamp < ?");
        q.bind(1, cutoff);
        deleted += q.exec();
    }
    {
        SQLite::Statement q(db, "DELETE FROM daily_summary WHERE date_str < ?");
        // The day containing the cutoff is kept whole. Keeping 30 days at noon on 2026-02-20 puts
        // the cutoff at noon on 2026-01-21, so that day's summary stays although snapshots from
        // its morning are deleted.
        q.bind(1, utc_date(cutoff));
        deleted += q.exec();
    }
    tx.commit();
    return deleted;
}

common::Json TimeSeriesStore::stats() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    // A failed size query is reported as 0 bytes instead of throwing. The size covers the main
    // file alone, so recent writes still in the WAL file are not counted.
    const int64_t bytes = ec ? 0 : static_cast<int64_t>(size);
    common::Json out = common::Json::object();
    out["db_path"] = path_.string();
    out["file_size_bytes"] = bytes;
    // Divides by 1024 * 1024, so 1572864 bytes are shown as 1.5.
    out["file_size_mb"] = common::py_round(static_cast<double>(bytes) / 1048576.0, 2);
    auto db = open_db(path_);
    common::Json tables = common::Json::object();
    for (const char* table : {"metric_snapshots", "benchmark_results", "daily_summary"}) {
        // Table names cannot be bound as parameters, so they are joined into the SQL; they come
        // from the fixed list in the loop.
        tables[table] = db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
    }
    out["tables"] = tables;
    common::Json snap = {{"first", nullptr}, {"last", nullptr}};
    {
        SQLite::Statement q(db, "SELECT MIN(timestamp) AS first, MAX(timestamp) AS last FROM metric_snapshots");
        // MIN and MAX over an empty table still return one row, holding NULLs. The null check is
        // what keeps "first" and "last" null instead of showing 1970.
        if (q.executeStep() && !q.getColumn("first").isNull()) {
            snap["first"] = iso_utc_plain(q.getColumn("first").getDouble());
            snap["last"] = iso_utc_plain(q.getColumn("last").getDouble());
        }
    }
    out["snapshot_range"] = snap;
    common::Json daily = {{"first", nullptr}, {"last", nullptr}};
    {
        SQLite::Statement q(db, "SELECT MIN(date_str) AS first, MAX(date_str) AS last FROM daily_summary");
        if (q.executeStep() && !q.getColumn("first").isNull()) {
            daily["first"] = q.getColumn("first").getString();
            daily["last"] = q.getColumn("last").getString();
        }
    }
    out["daily_range"] = daily;
    return out;
}

}  // namespace pipeline::brain::v2::metrics
