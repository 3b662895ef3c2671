/*
 * Keeps checkpoints as JSON files and holds the manager that works on top of either store. A file
 * lies at base/<folder made from the pipeline id>/<checkpoint id>.json, so listing needs one
 * folder while finding a checkpoint by id searches them all. The manager builds the checkpoint,
 * passes it to the store, and later resumes from the last entry of the store's list. Resuming and
 * cleanup both rely on that list being oldest first.
 */
#include "pipeline/runner/checkpoint_store.h"

#include <algorithm>
#include <stdexcept>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/pyform.h"
#include "common/random.h"
#include "common/settings.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

namespace {

spdlog::logger& ckpt_log() { return common::logger("pipeline.checkpoint"); }

// Only a name that is already safe can name a checkpoint file; anything else finds nothing.
bool is_safe_name(const std::string& name) { return !name.empty() && common::safe_file_name(name) == name; }

// Non-ASCII text is written as it is instead of as escape sequences, which keeps the files
// readable.
std::string json_body(const common::Json& value, int indent) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = indent;
    return common::dumps(value, options);
}

// Directory iteration has no defined order, so the creation time decides. Comparing the text works
// because ISO-8601 puts the largest units first.
void sort_by_created(std::vector<Checkpoint>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Checkpoint& a, const Checkpoint& b) { return a.created_at < b.created_at; });
}

}  // namespace

fs::path checkpoints_dir() { return common::home_dir() / ".plovex" / "checkpoints"; }
fs::path checkpoints_db() { return common::home_dir() / ".plovex" / "checkpoints.db"; }

common::Json Checkpoint::to_dict() const {
    common::Json d = common::Json::object();
    d["id"] = id;
    d["pipeline_id"] = pipeline_id;
    d["stage_name"] = stage_name;
    d["state_snapshot"] = state_snapshot;
    d["created_at"] = created_at;
    d["metadata"] = metadata;
    return d;
}

// A missing state_snapshot or metadata, or one that is not an object, leaves the empty map from
// the struct's defaults, so both are objects afterwards.
Checkpoint Checkpoint::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("checkpoint is not an object");
    Checkpoint c;
    c.id = common::json_text(d, "id");
    c.pipeline_id = common::json_text(d, "pipeline_id");
    c.stage_name = common::json_text(d, "stage_name");
    if (d.contains("state_snapshot") && d["state_snapshot"].is_object()) c.state_snapshot = d["state_snapshot"];
    c.created_at = common::json_text(d, "created_at");
    if (d.contains("metadata") && d["metadata"].is_object()) c.metadata = d["metadata"];
    return c;
}

// --- JSON files ---

JSONCheckpointStore::JSONCheckpointStore(fs::path base_dir) : base_(std::move(base_dir)) { common::ensure_dir(base_); }

void JSONCheckpointStore::save(const Checkpoint& checkpoint) {
    // An unsafe id is refused, not rewritten: load() and remove() look for the exact id and would
    // not find a file stored under another name.
    if (!is_safe_name(checkpoint.id)) throw std::invalid_argument("unsafe checkpoint id: " + checkpoint.id);
    // The pipeline id, in contrast, is rewritten into a safe folder name. list_checkpoints() must
    // use the same call with the same fallback to reach this folder; the original id is kept
    // inside the file.
    const fs::path dir = base_ / common::safe_file_name(checkpoint.pipeline_id, "pipeline");
    common::write_atomic(dir / (checkpoint.id + ".json"), json_body(checkpoint.to_dict(), 2));
    ckpt_log().debug("Checkpoint saved: {}", checkpoint.id);
}

std::optional<Checkpoint> JSONCheckpointStore::load(const std::string& id) {
    if (!is_safe_name(id)) return std::nullopt;
    std::error_code ec;
    // With an error code, a base folder that cannot be opened gives an empty walk, and the answer
    // is "not found" instead of an exception.
    for (const auto& entry : fs::directory_iterator(base_, ec)) {
        if (!entry.is_directory(ec)) continue;
        const fs::path file = entry.path() / (id + ".json");
        if (!fs::is_regular_file(file, ec)) continue;
        try {
            const auto text = common::read_text(file);
            // Thrown so that a file that cannot be read takes the same logged path as one that
            // does not parse.
            if (!text) throw std::runtime_error("unreadable");
            return Checkpoint::from_dict(common::parse_json(*text));
        } catch (const std::exception& e) {
            ckpt_log().warn("Corrupt checkpoint {}: {}", file.string(), e.what());
        }
    }
    return std::nullopt;
}

std::vector<Checkpoint> JSONCheckpointStore::list_checkpoints(const std::string& pipeline_id) {
    std::vector<Checkpoint> out;
    const fs::path dir = base_ / common::safe_file_name(pipeline_id, "pipeline");
    std::error_code ec;
    // A pipeline that was never saved has no folder; the error code turns that into an empty list.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Skips other files and any folder whose name happens to end in .json.
        if (entry.path().extension() != ".json" || !entry.is_regular_file(ec)) continue;
        try {
            const auto text = common::read_text(entry.path());
            if (text) out.push_back(Checkpoint::from_dict(common::parse_json(*text)));
        } catch (const std::exception&) {
            // An unreadable checkpoint is left out of the list; load() reports it.
        }
    }
    sort_by_created(out);
    return out;
}

bool JSONCheckpointStore::remove(const std::string& id) {
    if (!is_safe_name(id)) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base_, ec)) {
        if (!entry.is_directory(ec)) continue;
        const fs::path file = entry.path() / (id + ".json");
        // Returns false when this folder has no such file, so the walk moves on; it stops at the
        // first file deleted. The content is not read, so a damaged checkpoint can be removed too.
        if (fs::remove(file, ec)) {
            ckpt_log().debug("Checkpoint deleted: {}", id);
            return true;
        }
    }
    return false;
}

// --- manager ---

CheckpointManager::CheckpointManager(std::shared_ptr<CheckpointStore> store)
    : store_(store ? std::move(store) : std::make_shared<JSONCheckpointStore>()) {}

// Fills in the id and time itself and returns the checkpoint as saved. If the store throws, the
// exception reaches the caller and no creation is logged.
Checkpoint CheckpointManager::checkpoint(const std::string& pipeline_id, const std::string& stage,
                                         const common::Json& state, const common::Json& metadata) {
    Checkpoint c;
    // 6 random bytes give 12 hex digits, which also pass as a file name in the JSON store.
    c.id = common::random_hex(6);
    c.pipeline_id = pipeline_id;
    c.stage_name = stage;
    // Null becomes an empty map here and for metadata, whose default argument is null.
    c.state_snapshot = state.is_null() ? common::Json::object() : state;
    c.created_at = common::iso_local(common::now());
    c.metadata = metadata.is_null() ? common::Json::object() : metadata;
    store_->save(c);
    ckpt_log().info("Checkpoint created: pipeline={} stage={} id={}", pipeline_id, stage, c.id);
    return c;
}

namespace {
// Gives both ways of resuming the same answer. Pipeline id, creation time and metadata are left
// out.
common::Json resume_shape(const Checkpoint& c) {
    return common::Json{{"checkpoint_id", c.id}, {"stage", c.stage_name}, {"state", c.state_snapshot}};
}
}  // namespace

// Since the stores leave out what they cannot read, a damaged newest checkpoint means resuming
// from the newest readable one.
std::optional<common::Json> CheckpointManager::resume(const std::string& pipeline_id) {
    const auto list = store_->list_checkpoints(pipeline_id);
    if (list.empty()) {
        ckpt_log().info("No checkpoints found for pipeline {}", pipeline_id);
        return std::nullopt;
    }
    const auto& last = list.back();
    ckpt_log().info("Resuming pipeline={} from stage={} (checkpoint={})", pipeline_id, last.stage_name, last.id);
    return resume_shape(last);
}

// Takes the checkpoint by id alone, whichever pipeline it belongs to. A damaged one is also
// reported here as not found.
std::optional<common::Json> CheckpointManager::resume_from(const std::string& checkpoint_id) {
    const auto c = store_->load(checkpoint_id);
    if (!c) {
        ckpt_log().warn("Checkpoint not found: {}", checkpoint_id);
        return std::nullopt;
    }
    ckpt_log().info("Resuming from checkpoint={} pipeline={} stage={}", c->id, c->pipeline_id, c->stage_name);
    return resume_shape(*c);
}

std::vector<Checkpoint> CheckpointManager::list(const std::string& pipeline_id) {
    return store_->list_checkpoints(pipeline_id);
}

// With 5 checkpoints and keep_last 3, the list is oldest first, so indexes 0 and 1 go and 2 to 4
// stay. Only checkpoints that the store can list are counted or deleted.
int CheckpointManager::cleanup(const std::string& pipeline_id, int keep_last) {
    const auto list = store_->list_checkpoints(pipeline_id);
    // A negative keep_last counts as 0, which deletes every listed checkpoint. Without the clamp,
    // the cast would turn it into a huge number and nothing would be deleted.
    const auto keep = static_cast<std::size_t>(std::max(keep_last, 0));
    // Also guards the unsigned subtraction below, which would wrap around if keep were larger than
    // the list.
    if (list.size() <= keep) return 0;
    int removed = 0;
    for (std::size_t i = 0; i < list.size() - keep; ++i)
        if (store_->remove(list[i].id)) ++removed;
    ckpt_log().info("Cleanup pipeline={}: removed {} checkpoint(s), kept {}", pipeline_id, removed, keep);
    return removed;
}

}  // namespace pipeline::runner
