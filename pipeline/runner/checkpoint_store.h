#pragma once
// Stage checkpoints of a pipeline run, so a run can be resumed from its latest (or a chosen) stage.
// Two exchangeable stores: one JSON file per checkpoint (the default) or one SQLite database for all.
//
// Pipeline ids and checkpoint ids come from outside (project slugs, a resume request), so they are reduced to
// safe file names before they touch a path; an id that is not already a safe name finds nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

std::filesystem::path checkpoints_dir();  // ~/.plovex/checkpoints
std::filesystem::path checkpoints_db();   // ~/.plovex/checkpoints.db

struct Checkpoint {
    std::string id;  // first 12 hex digits of a random id
    std::string pipeline_id;
    std::string stage_name;
    common::Json state_snapshot = common::Json::object();
    std::string created_at;  // ISO-8601 local time with microseconds
    common::Json metadata = common::Json::object();

    common::Json to_dict() const;
    // Keeps only the six fields; throws std::invalid_argument when `d` is not an object.
    static Checkpoint from_dict(const common::Json& d);
};

class CheckpointStore {
public:
    virtual ~CheckpointStore() = default;
    virtual void save(const Checkpoint& checkpoint) = 0;
    virtual std::optional<Checkpoint> load(const std::string& id) = 0;
    // Oldest first, by the creation-time text.
    virtual std::vector<Checkpoint> list_checkpoints(const std::string& pipeline_id) = 0;
    virtual bool remove(const std::string& id) = 0;  // true when it existed
};

class JSONCheckpointStore : public CheckpointStore {
public:
    explicit JSONCheckpointStore(std::filesystem::path base_dir = checkpoints_dir());
    void save(const Checkpoint& checkpoint) override;
    // Walks every pipeline's folder; an unreadable file is logged and the walk goes on.
    std::optional<Checkpoint> load(const std::string& id) override;
    std::vector<Checkpoint> list_checkpoints(const std::string& pipeline_id) override;
    bool remove(const std::string& id) override;

private:
    std::filesystem::path base_;
};

class SQLiteCheckpointStore : public CheckpointStore {
public:
    // Creates the folder, the database file (0600) and the schema when missing.
    explicit SQLiteCheckpointStore(std::filesystem::path db_path = checkpoints_db());
    void save(const Checkpoint& checkpoint) override;
    std::optional<Checkpoint> load(const std::string& id) override;
    std::vector<Checkpoint> list_checkpoints(const std::string& pipeline_id) override;
    bool remove(const std::string& id) override;

private:
    std::filesystem::path path_;
};

class CheckpointManager {
public:
    explicit CheckpointManager(std::shared_ptr<CheckpointStore> store = nullptr);  // null: a JSON store

    Checkpoint checkpoint(const std::string& pipeline_id, const std::string& stage, const common::Json& state,
                          const common::Json& metadata = nullptr);
    // {"checkpoint_id", "stage", "state"} of the latest checkpoint, or null.
    std::optional<common::Json> resume(const std::string& pipeline_id);
    std::optional<common::Json> resume_from(const std::string& checkpoint_id);
    std::vector<Checkpoint> list(const std::string& pipeline_id);
    // Deletes the oldest beyond the last `keep_last`; answers how many went.
    int cleanup(const std::string& pipeline_id, int keep_last = 3);

    CheckpointStore& store() { return *store_; }

private:
    std::shared_ptr<CheckpointStore> store_;
};

}  // namespace pipeline::runner
