#pragma once
// The persistent state of one pipeline project, `.pipeline_state.json` in the project's folder, so that a
// session that was cut off can be resumed stage by stage and task by task; and the state manager that reads
// and writes it (always atomically), keeps the index of active projects `.active_projects.json` and renders
// a resume summary for an assistant taking over.
//
// Records are plain values. A StateManager holds only its base folder; saves of one project come from one
// thread at a time (the runner guards its own saves). Two processes saving at once may lose one index
// update: the index is last-writer-wins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

// The data home's folders: ~/yarlo-data/pipeline, its index file, and the default base of project folders.
std::filesystem::path PIPELINE_DIR();
std::filesystem::path ACTIVE_PROJECTS_FILE();
std::filesystem::path PROJECTS_BASE();

inline constexpr const char* STATE_FILE_NAME = ".pipeline_state.json";

// Local ISO-8601 time of now, as every state time is written.
std::string iso_now();

struct PipelineProjectState {
    std::string project_name;
    std::string project_slug;
    std::string project_path;  // empty: base / slug
    std::string brief;
    // Hex SHA-256 of the stripped brief, set when the project is created and never rewritten: it tells
    // whose project a folder holds. Empty in files written before it existed.
    std::string brief_sha256;
    std::string current_stage = "idle";
    common::Json stages = common::Json::object();  // stage name -> {status, started_at, ..., decisions}
    std::vector<std::string> decisions;
    std::vector<std::string> files_created;
    std::vector<std::string> files_modified;
    std::string architecture;  // id of the selected design option
    common::Json tech_stack = common::Json::object();
    int64_t tasks_total = 0;
    int64_t tasks_completed = 0;
    std::vector<std::string> tasks_pending;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> completed_at;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
    common::Json task_checkpoints = common::Json::object();  // task id -> latest checkpoint
    std::optional<std::string> task_in_progress;
    std::vector<std::string> tasks_completed_list;
    common::Json task_attempts = common::Json::object();  // task id -> checkpoints recorded
    common::Json task_errors = common::Json::array();     // {task_id, error, timestamp, attempt}
    std::optional<std::string> last_checkpoint_at;
    common::Json files_created_by_task = common::Json::object();  // task id -> paths

    // The 27 keys in their order.
    common::Json to_dict() const;
    // Keeps the 27 known keys (others dropped, missing ones default). Throws std::invalid_argument when
    // `d` is not an object or a known key holds a value of the wrong kind.
    static PipelineProjectState from_dict(const common::Json& d);

    // The digest the project was created for: `brief_sha256`, else (an older file) that of its `brief`.
    std::string brief_digest() const;
    // True when this project was created for `brief` (compared stripped).
    bool is_for_brief(const std::string& brief) const;
    // Hex SHA-256 of the stripped text.
    static std::string digest_of(const std::string& brief);

    // True unless the current stage is "idle", "completed", "error" or "cancelled" ("failed" stays active).
    bool is_active() const;
    // Records a checkpoint in memory; the caller saves. Empty files or error count as not given.
    void checkpoint_task(const std::string& task_id, const std::string& status,
                         const std::vector<std::string>& files_created = {}, const std::string& error = "");
    // {completed_tasks, next_task_id, last_error}
    common::Json get_resume_point() const;
    bool is_task_completed(const std::string& task_id) const;
    // Resets every task-level field; stages, decisions and files stay.
    void clear_task_progress();
    // "<name> — stage: <stage> (<done>/<stages> done) | arch: <id> | tasks: <done>/<total>"
    std::string progress_summary() const;
};

class StateManager {
public:
    // Creates the base folder.
    explicit StateManager(std::optional<std::filesystem::path> projects_base = std::nullopt);

    // Stamps `updated_at`, writes the state file atomically into `project_path` (else base / slug), then
    // updates the index. Throws on file-system errors (a failed write leaves the old file and no temp file).
    void save(PipelineProjectState& state) const;
    // A missing file gives nothing; a damaged one gives nothing with a warning and is moved aside.
    std::optional<PipelineProjectState> load(const std::string& slug) const;
    std::optional<PipelineProjectState> load_from_path(const std::filesystem::path& project_dir) const;
    // Sub-folders of the base holding a readable state, in name order.
    std::vector<PipelineProjectState> list_active() const;
    std::vector<PipelineProjectState> list_all() const;

    std::string get_resume_context(const std::string& slug) const;
    // Empty without active projects.
    std::string get_startup_summary() const;

    void update_stage(const std::string& slug, const std::string& stage, const std::string& status,
                      const std::vector<std::string>& decisions = {}, const common::Json& outputs = nullptr,
                      const std::vector<std::string>& errors = {}) const;
    void cancel(const std::string& slug, const std::string& reason = "") const;
    void checkpoint_task(const std::string& slug, const std::string& task_id, const std::string& status,
                         const std::vector<std::string>& files_created = {}, const std::string& error = "") const;
    std::optional<common::Json> get_resume_point(const std::string& slug) const;
    bool is_task_completed(const std::string& slug, const std::string& task_id) const;
    void clear_task_progress(const std::string& slug) const;

    const std::filesystem::path& projects_base() const { return base_; }
    // Where the index lives; defaults to ACTIVE_PROJECTS_FILE().
    void set_index_file(std::filesystem::path file) { index_file_ = std::move(file); }
    const std::filesystem::path& index_file() const { return index_file_; }

private:
    // Listing skips a damaged file silently; loading warns and moves it aside.
    enum class ReadMode { by_slug, by_path, quiet };
    std::optional<PipelineProjectState> read_state(const std::filesystem::path& file, ReadMode mode) const;
    void update_index(const PipelineProjectState& state, const std::filesystem::path& dir) const;
    std::vector<PipelineProjectState> list(bool active_only) const;

    std::filesystem::path base_;
    std::filesystem::path index_file_;
};

}  // namespace pipeline::runner
