// The SQLite checkpoint store: one short connection per operation, bound values only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/fs.h"
#include "common/log.h"
#include "pipeline/runner/checkpoint_store.h"

namespace pipeline::runner {

namespace {

// id is the primary key, which is what lets save() replace a row. Since the table is created only
// if absent, editing this text does not change a database that already exists.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS checkpoints (id TEXT PRIMARY KEY, pipeline_id TEXT NOT NULL, "
    "stage_name TEXT NOT NULL, state_snapshot TEXT NOT NULL, created_at TEXT NOT NULL, "
    "metadata TEXT NOT NULL DEFAULT '{}')";
// Matches the filter and the sort order of list_checkpoints().
constexpr const char* INDEX = "CREATE INDEX IF NOT EXISTS idx_cp_pipeline ON checkpoints (pipeline_id, created_at)";
// row_of() reads these columns by position 0 to 5, so the order here and there must change
// together. The trailing space lets callers append their WHERE clause.
constexpr const char* COLUMNS = "SELECT id, pipeline_id, stage_name, state_snapshot, created_at, metadata FROM checkpoints ";

spdlog::logger& sql_log() { return common::logger("pipeline.checkpoint"); }

// Each operation opens its own connection, which closes when the local object goes out of scope.
SQLite::Database open_db(const std::filesystem::path& path) {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Waits up to 5000 ms for a lock held by another connection before giving up with an error.
    db.setBusyTimeout(5000);
    return db;
}

// Anything that is not an object is stored as an empty map, so the NOT NULL columns get text that
// map_of() accepts.
std::string map_text(const common::Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    return common::dumps(value.is_object() ? value : common::Json::object(), options);
}

// Empty text counts as an empty map. Valid JSON of another kind, such as an array, is refused just
// like text that does not parse.
common::Json map_of(const std::string& text) {
    if (text.empty()) return common::Json::object();
    common::Json value = common::parse_json(text);
    if (!value.is_object()) throw std::invalid_argument("not a map");
    return value;
}

// Throws when a stored map does not parse, so callers can skip or report the row.
Checkpoint row_of(SQLite::Statement& q) {
    Checkpoint c;
    c.id = q.getColumn(0).getString();
    c.pipeline_id = q.getColumn(1).getString();
    c.stage_name = q.getColumn(2).getString();
    c.state_snapshot = map_of(q.getColumn(3).getString());
    c.created_at = q.getColumn(4).getString();
    c.metadata = map_of(q.getColumn(5).getString());
    return c;
}

}  // namespace

SQLiteCheckpointStore::SQLiteCheckpointStore(std::filesystem::path db_path) : path_(std::move(db_path)) {
    if (path_.has_parent_path()) common::ensure_dir(path_.parent_path());
    // Created 0600 before SQLite sees it: project state may hold anything the run was told.
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // Opening without O_TRUNC leaves an existing database's content as it is, and the mode applies
    // only when the file is created here.
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
    ::close(fd);
    auto db = open_db(path_);
    db.exec(SCHEMA);
    db.exec(INDEX);
}

// Saving an id that is already stored replaces the whole row.
void SQLiteCheckpointStore::save(const Checkpoint& c) {
    auto db = open_db(path_);
    SQLite::Statement q(db,
                        "INSERT OR REPLACE INTO checkpoints (id, pipeline_id, stage_name, state_snapshot, "
                        "created_at, metadata) VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, c.id);
    q.bind(2, c.pipeline_id);
    q.bind(3, c.stage_name);
    q.bind(4, map_text(c.state_snapshot));
    q.bind(5, c.created_at);
    q.bind(6, map_text(c.metadata));
    q.exec();
    sql_log().debug("Checkpoint saved to SQLite: {}", c.id);
}

std::optional<Checkpoint> SQLiteCheckpointStore::load(const std::string& id) {
    auto db = open_db(path_);
    SQLite::Statement q(db, std::string(COLUMNS) + "WHERE id = ?");
    q.bind(1, id);
    // No row is the normal "not found" answer and is not logged, unlike a row that cannot be read.
    if (!q.executeStep()) return std::nullopt;
    try {
        return row_of(q);
    } catch (const std::exception& e) {
        sql_log().warn("Corrupt checkpoint {}: {}", id, e.what());
        return std::nullopt;
    }
}

std::vector<Checkpoint> SQLiteCheckpointStore::list_checkpoints(const std::string& pipeline_id) {
    auto db = open_db(path_);
    // Sorting text gives time order because created_at is ISO-8601, with its largest units first.
    SQLite::Statement q(db, std::string(COLUMNS) + "WHERE pipeline_id = ? ORDER BY created_at ASC");
    q.bind(1, pipeline_id);
    std::vector<Checkpoint> out;
    while (q.executeStep()) {
        try {
            // row_of() throws before anything is appended, so a bad row leaves no partial entry.
            out.push_back(row_of(q));
        } catch (const std::exception&) {
            // A row whose maps do not parse is left out of the list; load() reports it.
        }
    }
    return out;
}

bool SQLiteCheckpointStore::remove(const std::string& id) {
    auto db = open_db(path_);
    SQLite::Statement q(db, "DELETE FROM checkpoints WHERE id = ?");
    q.bind(1, id);
    // exec() returns the number of rows changed: 1 when the id existed, otherwise 0. The maps are
    // not parsed, so a damaged row can still be deleted.
    const bool gone = q.exec() > 0;
    if (gone) sql_log().debug("Checkpoint deleted from SQLite: {}", id);
    return gone;
}

}  // namespace pipeline::runner
