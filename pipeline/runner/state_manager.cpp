/*
 * Keeps each project's state as a JSON file in its own directory and maintains one index file of
 * active projects beside that. Changes are read-modify-write: a method loads the whole state by
 * slug, edits it in memory and passes it to save, which writes the state file first and the index
 * second. Loads go through read_state, whose mode decides whether a bad file is logged and moved
 * aside or just skipped. The manager caches no states, so each call works from what is on disk.
 * Two further methods turn loaded states into text for resuming work and for startup.
 */
#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/runner/project_state.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;

namespace {

spdlog::logger& state_log() { return common::logger("pipeline.state"); }

std::string state_json(const Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = 2;
    return common::dumps(value, options);
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// never scanned.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A file that is there but does not hold a state is moved aside before a save replaces it.
void keep_damaged_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    const auto text = common::read_text(file);
    if (!text) return;
    try {
        // The result is dropped on purpose: the call serves as a test, and an exception from
        // parsing or conversion marks the file as damaged.
        PipelineProjectState::from_dict(common::parse_json(*text));
    } catch (const std::exception&) {
        common::move_aside(file);
    }
}

}  // namespace

// The index path does not depend on projects_base, so managers with different bases work on the
// same index.
StateManager::StateManager(std::optional<fs::path> projects_base)
    : base_(projects_base ? *projects_base : PROJECTS_BASE()), index_file_(ACTIVE_PROJECTS_FILE()) {
    common::ensure_dir(base_);
}

// Takes the state by non-const reference because it stamps updated_at on the caller's object. The
// stamp comes before serialising, so the file and the index entry carry the same time.
void StateManager::save(PipelineProjectState& state) const {
    state.updated_at = iso_now();
    // A state with no project_path goes below the base: slug "shop" is saved in base_/shop.
    const fs::path dir = state.project_path.empty() ? base_ / state.project_slug : fs::path(state.project_path);
    // Serialised before the disk is touched, so a failure here leaves the existing file in place.
    const std::string text = state_json(state.to_dict());
    common::ensure_dir(dir);
    const fs::path file = dir / STATE_FILE_NAME;
    // Must run before the write, which would otherwise replace the damaged content and leave
    // nothing to recover.
    keep_damaged_file(file);
    common::write_atomic(file, text);
    state_log().debug("State saved: {}", file.string());
    // Comes last because update_index drops entries whose directory does not exist, and by now dir
    // has been created.
    update_index(state, dir);
}

// A missing file gives nullopt in every mode without a log line. For a file that fails to load,
// quiet mode only returns nullopt, while the other two modes warn and move it aside.
std::optional<PipelineProjectState> StateManager::read_state(const fs::path& file, ReadMode mode) const {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
        const auto text = common::read_text(file);
        // Throwing sends an unreadable file down the same path as one that fails to parse.
        if (!text) throw std::runtime_error("unreadable file");
        return PipelineProjectState::from_dict(common::parse_json(*text));
    } catch (const std::exception& e) {
        if (mode == ReadMode::quiet) return std::nullopt;
        if (mode == ReadMode::by_slug) state_log().warn("Failed to load state from {}: {}", file.string(), e.what());
        else state_log().warn("Failed to load state: {}", e.what());
        if (fs::is_regular_file(file, ec)) common::move_aside(file);
        return std::nullopt;
    }
}

// Looks only below base_; a state saved to a project_path elsewhere is reached through
// load_from_path.
std::optional<PipelineProjectState> StateManager::load(const std::string& slug) const {
    return read_state(base_ / common::safe_file_name(slug, "unnamed") / STATE_FILE_NAME, ReadMode::by_slug);
}

std::optional<PipelineProjectState> StateManager::load_from_path(const fs::path& project_dir) const {
    return read_state(project_dir / STATE_FILE_NAME, ReadMode::by_path);
}

std::vector<PipelineProjectState> StateManager::list(bool active_only) const {
    std::vector<fs::path> dirs;
    std::error_code ec;
    // With the error code passed in, a base that cannot be opened yields an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(base_, ec)) {
        if (entry.is_directory(ec) && fs::exists(entry.path() / STATE_FILE_NAME, ec)) dirs.push_back(entry.path());
    }
    // Directory iteration has no defined order, so sorting by name keeps listings stable between
    // calls.
    std::sort(dirs.begin(), dirs.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<PipelineProjectState> out;
    for (const auto& dir : dirs) {
        // Quiet mode keeps listing free of side effects: one bad file is skipped and stays where
        // it is.
        auto state = read_state(dir / STATE_FILE_NAME, ReadMode::quiet);
        if (state && (!active_only || state->is_active())) out.push_back(std::move(*state));
    }
    return out;
}

std::vector<PipelineProjectState> StateManager::list_active() const { return list(true); }
std::vector<PipelineProjectState> StateManager::list_all() const { return list(false); }

// Rewrites the whole index on each save: reads it, sets or removes this project's entry, then
// filters out stale ones. The project being saved passes through the same filter, so one located
// under /tmp gets its state file but no index entry.
void StateManager::update_index(const PipelineProjectState& state, const fs::path& dir) const {
    Json index = Json::object();
    std::error_code ec;
    if (fs::exists(index_file_, ec)) {
        const auto text = common::read_text(index_file_);
        // Stops here rather than going on with an empty index, which would overwrite the other
        // projects' entries. The state file has already been written at this point.
        if (!text) throw std::runtime_error("cannot read " + index_file_.string());
        bool malformed = false;
        try {
            index = common::parse_json(*text);
            malformed = !index.is_object();
            // A single entry that is not an object condemns the whole index; the other projects
            // return to it when they are next saved.
            for (const auto& [slug, entry] : index.items()) malformed = malformed || !entry.is_object();
        } catch (const std::exception&) {
            malformed = true;
        }
        if (malformed) {
            state_log().warn("Failed to load state: malformed index {} (moved aside)", index_file_.string());
            common::move_aside(index_file_);
            index = Json::object();
        }
    }
    index[state.project_slug] = {{"name", state.project_name},
                                 {"path", dir.string()},
                                 {"stage", state.current_stage},
                                 {"updated", state.updated_at.value_or("")}};
    // Erasing after the assignment covers both a project that was listed earlier and one that
    // never was.
    if (!state.is_active()) index.erase(state.project_slug);
    // Survivors are copied to a new object because erasing from index while iterating over it
    // would invalidate the loop.
    Json kept = Json::object();
    for (const auto& [slug, entry] : index.items()) {
        const std::string name = common::json_text(entry, "name");
        const std::string path = common::json_text(entry, "path");
        const bool stale = name.empty() || path.empty() || starts_with(path, "/tmp") ||
                           starts_with(path, "/var/folders") || !fs::exists(path, ec);
        if (stale) {
            state_log().debug("Registry cleanup: removed stale entry '{}'", slug);
            continue;
        }
        kept[slug] = entry;
    }
    common::write_atomic(index_file_, state_json(kept));
}

std::string StateManager::get_resume_context(const std::string& slug) const {
    const auto state = load(slug);
    if (!state) return "No pipeline state found for '" + slug + "'";
    std::vector<std::string> lines = {
        "## Pipeline Resume: " + state->project_name,
        "**Brief:** " + common::cp_prefix(state->brief, 200),
        "**Stage:** " + state->current_stage,
        "**Architecture:** " + (state->architecture.empty() ? std::string("Not yet decided") : state->architecture),
        "",
    };
    if (!state->tech_stack.empty()) {
        common::DumpOptions options;
        options.ensure_ascii = false;
        lines.push_back("**Stack:** " + common::dumps(state->tech_stack, options));
    }
    if (!state->decisions.empty()) {
        lines.push_back("\n**Decisions made:**");
        for (const auto& d : state->decisions) lines.push_back("- " + d);
    }
    if (!state->stages.empty()) {
        lines.push_back("\n**Stage progress:**");
        for (const auto& [name, info] : state->stages.items()) {
            const std::string status = common::json_text(info, "status", "unknown");
            // A status outside the four known ones, or a missing one, gets "?": a stage without
            // status prints as "[?] name: unknown".
            const std::string icon = status == "completed"     ? "done"
                                     : status == "in_progress" ? ">>"
                                     : status == "failed"      ? "FAIL"
                                     : status == "pending"     ? "..."
                                                               : "?";
            lines.push_back("  [" + icon + "] " + name + ": " + status);
            if (info.contains("decisions") && info["decisions"].is_array()) {
                for (const auto& d : info["decisions"]) {
                    // Decisions may be any JSON value, and get<std::string>() throws on a
                    // non-string, so others are printed as JSON.
                    lines.push_back("        decision: " + (d.is_string() ? d.get<std::string>() : d.dump()));
                }
            }
        }
    }
    if (!state->files_created.empty()) {
        const auto& files = state->files_created;
        lines.push_back("\n**Files created:** " + std::to_string(files.size()));
        // With 25 files, the heading says 25, the first 20 are listed and the last line reads "...
        // and 5 more".
        for (std::size_t i = 0; i < files.size() && i < 20; ++i) lines.push_back("  - " + files[i]);
        if (files.size() > 20) lines.push_back("  ... and " + std::to_string(files.size() - 20) + " more");
    }
    if (!state->tasks_pending.empty()) {
        const auto& tasks = state->tasks_pending;
        lines.push_back("\n**Pending tasks:** " + std::to_string(tasks.size()));
        for (std::size_t i = 0; i < tasks.size() && i < 10; ++i) lines.push_back("  - " + tasks[i]);
    }
    if (!state->errors.empty()) {
        const auto& errors = state->errors;
        lines.push_back("\n**Errors:** " + std::to_string(errors.size()));
        // Shows the newest five, since errors are appended: 8 errors start at index 3. The size is
        // unsigned, so the comparison also prevents wrap-around when there are fewer than five.
        for (std::size_t i = errors.size() > 5 ? errors.size() - 5 : 0; i < errors.size(); ++i) {
            lines.push_back("  - " + errors[i]);
        }
    }
    return common::join(lines, "\n");
}

std::string StateManager::get_startup_summary() const {
    const auto active = list_active();
    if (active.empty()) return "";
    std::string bar;
    // The line character takes several bytes in UTF-8, so it is appended as a string rather than
    // repeated as a single char.
    for (int i = 0; i < 49; ++i) bar += "─";
    std::vector<std::string> lines = {"📋 Active Anvilrun Pipelines:", "┌" + bar + "┐"};
    for (const auto& state : active) {
        std::string line = common::cp_prefix(state.progress_summary(), 49);
        // The cut to 49 above keeps this subtraction from going below zero; a summary of length 30
        // gets 19 spaces.
        line.append(49 - common::cp_length(line), ' ');
        lines.push_back("│ " + line + "│");
    }
    lines.push_back("└" + bar + "┘");
    return common::join(lines, "\n");
}

void StateManager::update_stage(const std::string& slug, const std::string& stage, const std::string& status,
                                const std::vector<std::string>& decisions, const Json& outputs,
                                const std::vector<std::string>& errors) const {
    auto state = load(slug);
    if (!state) {
        state_log().warn("Cannot update stage: project '{}' not found", slug);
        return;
    }
    // Starting from the stored entry preserves started_at, earlier decisions and earlier errors
    // across updates.
    Json info = state->stages.contains(stage) ? state->stages[stage] : Json::object();
    const std::string now = iso_now();
    info["status"] = status;
    info["updated_at"] = now;
    // Set only once, so a stage that enters in_progress again keeps its first start time.
    if (status == "in_progress" && common::json_text(info, "started_at").empty()) info["started_at"] = now;
    if (status == "completed" || status == "failed") info["completed_at"] = now;
    if (!info.contains("decisions") || !info["decisions"].is_array()) info["decisions"] = Json::array();
    for (const auto& d : decisions) {
        info["decisions"].push_back(d);
        // Each decision is kept under its stage and in the project-wide list, and
        // get_resume_context prints both. Nothing removes duplicates, so repeating a call appends
        // them again.
        state->decisions.push_back(d);
    }
    // Null means "no change"; any other value replaces the earlier outputs entirely rather than
    // merging.
    if (!outputs.is_null()) info["outputs"] = outputs;
    if (!errors.empty()) {
        if (!info.contains("errors") || !info["errors"].is_array()) info["errors"] = Json::array();
        for (const auto& e : errors) {
            info["errors"].push_back(e);
            state->errors.push_back(e);
        }
    }
    state->stages[stage] = info;
    state->current_stage = stage;
    save(*state);
}

// An unknown slug is ignored here without a warning. The stage entries keep their last status;
// only current_stage and the notes change.
void StateManager::cancel(const std::string& slug, const std::string& reason) const {
    auto state = load(slug);
    if (!state) return;
    state->current_stage = "cancelled";
    state->notes.push_back(reason.empty() ? "Cancelled" : "Cancelled: " + reason);
    save(*state);
}

void StateManager::checkpoint_task(const std::string& slug, const std::string& task_id, const std::string& status,
                                   const std::vector<std::string>& files_created, const std::string& error) const {
    auto state = load(slug);
    if (!state) {
        state_log().warn("Cannot checkpoint task: project '{}' not found", slug);
        return;
    }
    state->checkpoint_task(task_id, status, files_created, error);
    save(*state);
}

std::optional<Json> StateManager::get_resume_point(const std::string& slug) const {
    const auto state = load(slug);
    if (!state) return std::nullopt;
    return state->get_resume_point();
}

bool StateManager::is_task_completed(const std::string& slug, const std::string& task_id) const {
    const auto state = load(slug);
    // A project whose state cannot be loaded counts as not completed, and the short-circuit keeps
    // the empty optional from being dereferenced.
    return state && state->is_task_completed(task_id);
}

void StateManager::clear_task_progress(const std::string& slug) const {
    auto state = load(slug);
    if (!state) {
        state_log().warn("Cannot clear tasks: project '{}' not found", slug);
        return;
    }
    state->clear_task_progress();
    save(*state);
}

}  // namespace pipeline::runner
