/*
 * Converts a project's saved state between JSON and a plain record, and keeps the task bookkeeping
 * that lets an interrupted build continue. Loading passes the known keys through typed readers,
 * which keep the default for an absent or null value and throw for a wrong kind; writing emits the
 * same keys. Checkpoints feed the attempt, error and completion records, from which the resume
 * point and the completion test are worked out. All of it changes memory only and takes no lock,
 * so saving and guarding against concurrent use are left to the caller.
 */
#include "pipeline/runner/project_state.h"

#include <algorithm>
#include <stdexcept>

#include "common/clock.h"
#include "common/hash.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/projects/project_registry.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;

std::filesystem::path PIPELINE_DIR() { return projects::yarlo_data_dir() / "pipeline"; }
std::filesystem::path ACTIVE_PROJECTS_FILE() { return PIPELINE_DIR() / ".active_projects.json"; }
std::filesystem::path PROJECTS_BASE() { return projects::yarlo_data_dir() / "projects"; }

std::string iso_now() { return common::iso_local(common::now()); }

namespace {

// Shared failure exit of the readers; the message names the key, so a damaged state file can be
// traced to one field.
[[noreturn]] void wrong_kind(const char* key, const char* kind) {
    throw std::invalid_argument(std::string("'") + key + "' must be " + kind);
}

// Absent and null both leave `out` as it was, which is how a field keeps its default. The presence
// check has to come first, since `d` is const and indexing cannot add a missing key.
void read_text(const Json& d, const char* key, std::string& out) {
    if (!d.contains(key) || d[key].is_null()) return;
    if (!d[key].is_string()) wrong_kind(key, "a text");
    out = d[key].get<std::string>();
}

void read_opt_text(const Json& d, const char* key, std::optional<std::string>& out) {
    if (!d.contains(key) || d[key].is_null()) return;
    if (!d[key].is_string()) wrong_kind(key, "a text or null");
    out = d[key].get<std::string>();
}

// Appends to `out` rather than replacing it, so it relies on being given the empty list of a fresh
// record. One item of another kind rejects the whole list.
void read_list(const Json& d, const char* key, std::vector<std::string>& out) {
    if (!d.contains(key) || d[key].is_null()) return;
    if (!d[key].is_array()) wrong_kind(key, "a list of texts");
    for (const auto& item : d[key]) {
        if (!item.is_string()) wrong_kind(key, "a list of texts");
        out.push_back(item.get<std::string>());
    }
}

void read_map(const Json& d, const char* key, Json& out) {
    if (!d.contains(key) || d[key].is_null()) return;
    if (!d[key].is_object()) wrong_kind(key, "a map");
    out = d[key];
}

void read_int(const Json& d, const char* key, int64_t& out) {
    if (!d.contains(key) || d[key].is_null()) return;
    if (!d[key].is_number() || d[key].is_boolean()) wrong_kind(key, "a whole number");
    // A number stored with a fraction part is accepted and cut toward zero, so 3.0 gives 3 and 3.7
    // gives 3.
    out = d[key].is_number_float() ? static_cast<int64_t>(d[key].get<double>()) : d[key].get<int64_t>();
}

Json list_json(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

// An unset value is written as null, which read_opt_text turns back into an unset one on loading.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Must stay in step with from_dict: a field added to only one of the two is lost over a save and
// load.
Json PipelineProjectState::to_dict() const {
    Json d = Json::object();
    d["project_name"] = project_name;
    d["project_slug"] = project_slug;
    d["project_path"] = project_path;
    d["brief"] = brief;
    d["brief_sha256"] = brief_sha256;
    d["current_stage"] = current_stage;
    d["stages"] = stages;
    d["decisions"] = list_json(decisions);
    d["files_created"] = list_json(files_created);
    d["files_modified"] = list_json(files_modified);
    d["architecture"] = architecture;
    d["tech_stack"] = tech_stack;
    d["tasks_total"] = tasks_total;
    d["tasks_completed"] = tasks_completed;
    d["tasks_pending"] = list_json(tasks_pending);
    d["created_at"] = opt_json(created_at);
    d["updated_at"] = opt_json(updated_at);
    d["completed_at"] = opt_json(completed_at);
    d["errors"] = list_json(errors);
    d["notes"] = list_json(notes);
    d["task_checkpoints"] = task_checkpoints;
    d["task_in_progress"] = opt_json(task_in_progress);
    d["tasks_completed_list"] = list_json(tasks_completed_list);
    d["task_attempts"] = task_attempts;
    d["task_errors"] = task_errors;
    d["last_checkpoint_at"] = opt_json(last_checkpoint_at);
    d["files_created_by_task"] = files_created_by_task;
    return d;
}

// Stripping first makes briefs that differ only in surrounding whitespace share a digest, so
// "Build x" and "Build x\n" belong to the same project.
std::string PipelineProjectState::digest_of(const std::string& brief) {
    return common::sha256_hex(common::strip(brief));
}

std::string PipelineProjectState::brief_digest() const {
    // A record without a stored digest has it computed from its brief, so both kinds can be
    // compared in the same way.
    return brief_sha256.empty() ? digest_of(brief) : brief_sha256;
}

bool PipelineProjectState::is_for_brief(const std::string& text) const { return brief_digest() == digest_of(text); }

PipelineProjectState PipelineProjectState::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("state is not a map");
    PipelineProjectState s;
    read_text(d, "project_name", s.project_name);
    read_text(d, "project_slug", s.project_slug);
    read_text(d, "project_path", s.project_path);
    read_text(d, "brief", s.brief);
    read_text(d, "brief_sha256", s.brief_sha256);
    read_text(d, "current_stage", s.current_stage);
    read_map(d, "stages", s.stages);
    // Each stage must itself be a map, because later code looks up keys such as "status" inside
    // it.
    for (const auto& [name, stage] : s.stages.items()) {
        if (!stage.is_object()) throw std::invalid_argument("stage '" + name + "' is not a map");
    }
    read_list(d, "decisions", s.decisions);
    read_list(d, "files_created", s.files_created);
    read_list(d, "files_modified", s.files_modified);
    read_text(d, "architecture", s.architecture);
    read_map(d, "tech_stack", s.tech_stack);
    read_int(d, "tasks_total", s.tasks_total);
    read_int(d, "tasks_completed", s.tasks_completed);
    read_list(d, "tasks_pending", s.tasks_pending);
    read_opt_text(d, "created_at", s.created_at);
    read_opt_text(d, "updated_at", s.updated_at);
    read_opt_text(d, "completed_at", s.completed_at);
    read_list(d, "errors", s.errors);
    read_list(d, "notes", s.notes);
    read_map(d, "task_checkpoints", s.task_checkpoints);
    read_opt_text(d, "task_in_progress", s.task_in_progress);
    read_list(d, "tasks_completed_list", s.tasks_completed_list);
    read_map(d, "task_attempts", s.task_attempts);
    // Checked by hand because read_map accepts only objects and read_list only texts, while this
    // is a list whose entries are maps.
    if (d.contains("task_errors") && !d["task_errors"].is_null()) {
        if (!d["task_errors"].is_array()) wrong_kind("task_errors", "a list");
        s.task_errors = d["task_errors"];
    }
    read_opt_text(d, "last_checkpoint_at", s.last_checkpoint_at);
    read_map(d, "files_created_by_task", s.files_created_by_task);
    return s;
}

bool PipelineProjectState::is_active() const {
    return current_stage != "idle" && current_stage != "completed" && current_stage != "error" &&
           current_stage != "cancelled";
}

// Replaces the task's latest checkpoint, then updates the lists that depend on its status. A
// status other than the three tested below is still recorded and counted as an attempt, but moves
// no task between lists.
void PipelineProjectState::checkpoint_task(const std::string& task_id, const std::string& status,
                                           const std::vector<std::string>& files, const std::string& error) {
    const std::string now = iso_now();
    last_checkpoint_at = now;
    // Every checkpoint adds one, not just every start: "in_progress" followed by "completed"
    // leaves the count at 2.
    const int64_t attempt = common::json_int(task_attempts, task_id, 0) + 1;
    task_attempts[task_id] = attempt;
    Json checkpoint = {{"status", status}, {"timestamp", now}, {"attempt", attempt}};
    if (!files.empty()) checkpoint["files_created"] = list_json(files);
    if (!error.empty()) checkpoint["error"] = error;
    task_checkpoints[task_id] = std::move(checkpoint);

    if (status == "in_progress") {
        task_in_progress = task_id;
    } else if (status == "completed") {
        // Cleared only when it names this task, so finishing one task does not erase the mark of
        // another that is still running.
        if (task_in_progress == task_id) task_in_progress.reset();
        if (!contains(tasks_completed_list, task_id)) tasks_completed_list.push_back(task_id);
        // Taken from the list's size instead of being incremented, so completing the same task
        // twice counts once.
        tasks_completed = static_cast<int64_t>(tasks_completed_list.size());
    } else if (status == "failed") {
        if (task_in_progress == task_id) task_in_progress.reset();
    }
    if (!files.empty()) {
        // The per-task entry is replaced by the newest file list, while files_created keeps
        // growing without duplicates. Reporting a.py and later b.py for one task leaves only b.py
        // here but both in files_created.
        files_created_by_task[task_id] = list_json(files);
        for (const auto& f : files) {
            if (!contains(files_created, f)) files_created.push_back(f);
        }
    }
    if (!error.empty()) {
        if (!task_errors.is_array()) task_errors = Json::array();
        // Errors accumulate across attempts, unlike the checkpoint, which holds just the latest;
        // get_resume_point relies on the newest being at the back.
        task_errors.push_back({{"task_id", task_id}, {"error", error}, {"timestamp", now}, {"attempt", attempt}});
    }
}

Json PipelineProjectState::get_resume_point() const {
    // Completion is recorded in two places, so the list is joined with the checkpoints marked
    // "completed"; is_task_completed accepts either source too.
    std::vector<std::string> completed = tasks_completed_list;
    for (const auto& [id, cp] : task_checkpoints.items()) {
        if (common::json_text(cp, "status") == "completed" && !contains(completed, id)) completed.push_back(id);
    }
    Json next = nullptr;
    if (!tasks_pending.empty()) {
        // The pending list decides the order. Finished tasks are not removed from it by a
        // checkpoint, so they are skipped here: with a, b, c pending and a completed, the next is
        // b. A failed task is not completed and is therefore offered again.
        for (const auto& t : tasks_pending) {
            if (!contains(completed, t)) {
                next = t;
                break;
            }
        }
    } else {
        std::vector<std::string> ids;
        for (const auto& [id, cp] : task_checkpoints.items()) ids.push_back(id);
        // With no pending list, the ids known from checkpoints are tried in text order, which
        // makes the choice repeatable but puts "t10" before "t2". Next stays null when all are
        // completed.
        std::sort(ids.begin(), ids.end());
        for (const auto& id : ids) {
            if (!contains(completed, id)) {
                next = id;
                break;
            }
        }
    }
    Json last_error = nullptr;
    if (task_errors.is_array() && !task_errors.empty()) last_error = task_errors.back();
    return {{"completed_tasks", list_json(completed)}, {"next_task_id", next}, {"last_error", last_error}};
}

bool PipelineProjectState::is_task_completed(const std::string& task_id) const {
    if (contains(tasks_completed_list, task_id)) return true;
    return task_checkpoints.contains(task_id) && common::json_text(task_checkpoints[task_id], "status") == "completed";
}

// The counter is reset together with the list it is derived from. tasks_total and files_created
// are left alone, so a rerun still knows its total and the files already recorded.
void PipelineProjectState::clear_task_progress() {
    task_in_progress.reset();
    tasks_completed_list.clear();
    task_errors = Json::array();
    tasks_pending.clear();
    task_attempts = Json::object();
    task_checkpoints = Json::object();
    files_created_by_task = Json::object();
    last_checkpoint_at.reset();
    tasks_completed = 0;
}

std::string PipelineProjectState::progress_summary() const {
    std::size_t done = 0;
    for (const auto& [name, stage] : stages.items()) {
        if (common::json_text(stage, "status") == "completed") ++done;
    }
    // Before any stage is recorded the total is taken as 6, so a new project reads 0/6 rather than
    // 0/0.
    const std::size_t total = stages.empty() ? 6 : stages.size();
    return project_name + " — stage: " + current_stage + " (" + std::to_string(done) + "/" + std::to_string(total) +
           " done) | arch: " + (architecture.empty() ? "TBD" : architecture) +
           " | tasks: " + std::to_string(tasks_completed) + "/" + std::to_string(tasks_total);
}

}  // namespace pipeline::runner
