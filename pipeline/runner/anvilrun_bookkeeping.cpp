// The runner's bookkeeping: persistent state at start, stage status, progress saves, checklists,
// configuration, the duplicate guard and the finalisation of a run.

#include <cstdio>
#include <ctime>
#include <set>

#include "common/clock.h"
#include "common/fs.h"
#include "common/pyform.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/memory/fact_extractor.h"
#include "pipeline/brain/memory/scoped_memory.h"
#include "pipeline/brain/memory/sleep_reflection.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/checkpoint_store.h"
#include "pipeline/runner/run_lock.h"
#include "pipeline/runner/telemetry.h"
#include "tools/parsers/yaml_json.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;

namespace {

// The registry's key of a project's folder (its slug, or slug-2, ... when the slug's entry is another
// folder's), as its registry entry and revisions are keyed; the slug when it has no folder yet.
std::string project_folder_key(projects::ProjectRegistry& registry, const PipelineProjectState& p) {
    // Both callers, the checkpoint in update_persistent_stage and the cleanup in finalize, must
    // get the same key, or the cleanup would look under another name than the one the checkpoints
    // were stored under.
    const std::string slug = p.project_slug.empty() ? "default" : p.project_slug;
    if (p.project_path.empty()) return slug;
    try {
        // A lookup that throws falls back to the slug, so a registry problem changes the key but
        // does not reach the caller.
        return registry.key_for_folder(slug, p.project_path);
    } catch (const std::exception&) {
        return slug;
    }
}


// The stage names a new project record starts with, each as "pending". They are the keys of the
// record's stages map, so "intake" here has to match the name looked up when a saved project is
// continued.
constexpr std::array<std::string_view, 7> PERSISTENT_STAGES = {"intake", "design", "planning", "build",
                                                               "deploy", "browser_test", "docs"};

// Words too common to tell two briefs apart.
constexpr std::array<std::string_view, 25> STOP_WORDS = {
    "เป็น", "แบบ", "จะ",  "มี",    "ไป",   "for",   "was",    "ได้",   "ระบบ", "ทำ",  "with", "อยู่", "ของ",
    "are", "ใน",  "this", "from", "and", "ด้วย", "สำหรับ", "สร้าง", "ที่",   "ให้", "the",  "that"};

// Reduces a brief to the set of words that find_existing_project compares. The text is lowercased
// and split on whitespace, hyphens, underscores and slashes; parts under three code points and
// stop words are dropped, and repeats collapse. "Build a web-shop for the team" gives build, web,
// shop, team.
std::set<std::string> brief_words(const std::string& text) {
    static const common::Regex splitter(R"([\s\-_/]+)");
    std::set<std::string> words;
    for (const auto& part : splitter.split(common::lower(text))) {
        // Length is counted in code points, not bytes: a Thai letter takes three bytes in UTF-8,
        // so a byte count would let single letters through. This also drops the empty parts a
        // split can give.
        if (common::cp_length(part) < 3) continue;
        if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), part) != STOP_WORDS.end()) continue;
        words.insert(part);
    }
    return words;
}

// Reads a key without inserting it or throwing. When the map is no object or lacks the key, the
// result refers to a shared static null, so the reference stays valid; otherwise it lives only as
// long as the map passed in.
const Json& field_of(const Json& map, const std::string& key) {
    static const Json none;
    return map.is_object() && map.contains(key) ? map[key] : none;
}

// An empty result means the file could not be read. The callers test for existence first, so they
// treat it as an error and not as a missing file.
std::optional<Json> load_yaml_file(const fs::path& file) {
    const auto text = common::read_text(file);
    if (!text) return std::nullopt;
    return tools::parsers::parse_yaml(*text);
}

}  // namespace

// Turns a local timestamp into seconds since the epoch, keeping the fraction. For
// "2024-03-05T10:20:30.25" mktime gets 10:20:00 with year 124 and month 2, and 30.25 is added
// afterwards. Fewer than six parsed fields gives no value, which is how an empty started_at is
// handled. Text after the seconds is ignored, so a zone suffix has no effect.
std::optional<double> parse_iso_local(const std::string& text) {
    std::tm tm{};
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &seconds) != 6) {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // tm holds whole seconds only, so it is set to zero here and the parsed seconds are added to
    // the result, which keeps the fraction.
    tm.tm_sec = 0;
    // A negative value makes mktime work out for itself whether daylight saving time applied at
    // that local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t) + seconds;
}

std::string pretty_json(const Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = 2;
    return common::dumps(value, options);
}

// Sets persistent_, either from a saved project with this brief or from a fresh record in a newly
// found folder, then saves it. The project folder is locked before persistent_ is set or anything
// is saved, so a busy folder ends the call by exception with the saved record unchanged.
void Anvilrun::start_persistent_state(const std::string& brief) {
    // The provisional slug comes from the first 40 code points of the brief: "Build A Web Shop"
    // becomes "build-a-web-shop" before safe_file_name sees it. Cutting by code points keeps a
    // multi-byte character whole.
    const std::string slug =
        common::safe_file_name(common::replace_all(common::lower(common::cp_prefix(brief, 40)), " ", "-"), "unnamed");
    std::lock_guard lock(state_mu_);
    // Only a project created for this very brief is continued; a similar one is another project.
    std::optional<PipelineProjectState> existing;
    for (auto& saved : state_manager_->list_all()) {
        if (!saved.is_for_brief(brief)) continue;
        // A folder the intake settled on wins over a provisional one left by a run cut off before it.
        const bool settled = common::json_text(field_of(saved.stages, "intake"), "status") == "completed";
        if (!existing || settled) existing = std::move(saved);
        if (settled) break;
    }
    // This lookup only feeds the log line. Whatever it finds, existing stays empty and a new
    // project is started below.
    if (!existing) {
        if (const auto similar = find_existing_project(slug, brief)) {
            anvil_log().info("Duplicate guard: project '{}' was made for another brief — starting a new project",
                             similar->project_slug);
        }
    }
    // Has to be worked out before existing is moved from below. settle_project_folder reads it to
    // decide whether the folder may still change.
    continued_settled_ =
        existing && common::json_text(field_of(existing->stages, "intake"), "status") == "completed";
    if (existing) {
        // A run already working on this project keeps it to itself: this one stops before touching it.
        lock_project_folder(existing->project_slug);
        anvil_log().info("Duplicate guard: reusing existing project '{}' at {}", existing->project_slug,
                         existing->project_path);
        // Only the stage pointer goes back to intake; the saved stages, decisions and other
        // progress in the record are kept.
        existing->current_stage = "intake";
        existing->brief = brief;
        // A record saved without a digest gets one now, and the save at the end of this method
        // stores it.
        if (existing->brief_sha256.empty()) existing->brief_sha256 = PipelineProjectState::digest_of(brief);
        persistent_ = std::move(existing);
    } else {
        // free_slug may already have created the folder on disk by the time it returns, so the
        // lock is taken on a folder this brief can use.
        const std::string free = free_slug(slug, brief);
        lock_project_folder(free);
        PipelineProjectState state;
        // A provisional display name, cut to 80 code points of the brief; save_progress replaces
        // it once the run has a project name.
        state.project_name = common::cp_prefix(brief, 80);
        state.project_slug = free;
        state.project_path = (base_ / free).string();
        state.brief = brief;
        state.brief_sha256 = PipelineProjectState::digest_of(brief);
        state.current_stage = "intake";
        state.created_at = iso_now();
        for (const auto stage : PERSISTENT_STAGES) state.stages[std::string(stage)] = {{"status", "pending"}};
        persistent_ = std::move(state);
    }
    // Not wrapped in a try, unlike the save in save_progress: a run whose first state cannot be
    // stored stops here.
    state_manager_->save(*persistent_);
}

// Finds a folder name this brief may use and, despite being const, creates the folder when it is
// new. Candidates run slug, slug-2, slug-3 and so on. If "shop" holds another brief's project and
// "shop-2" does not exist, "shop-2" is created and returned.
std::string Anvilrun::free_slug(const std::string& slug, const std::string& brief) const {
    // A folder is free when it does not exist or holds this brief's own project; anything else (another
    // brief's project, or files that are not a project) is never written into.
    for (int n = 1; n <= 10000; ++n) {
        const std::string candidate = n == 1 ? slug : slug + "-" + std::to_string(n);
        const fs::path dir = base_ / candidate;
        std::error_code ec;
        // Creating the folder is what takes the slug: of two runs that both found it free, only one creates it.
        fs::create_directories(base_, ec);
        // create_directory returns true only for the call that made the folder; for an existing
        // folder it returns false without an error, and the checks below decide whether it belongs
        // to this brief.
        if (fs::create_directory(dir, ec) && !ec) return candidate;
        // A folder without a state file is passed over. That covers plain user files and also a
        // folder another run has just created but not yet saved into.
        if (!fs::exists(dir / STATE_FILE_NAME, ec)) continue;
        const auto saved = state_manager_->load_from_path(dir);
        if (saved && saved->is_for_brief(brief)) return candidate;
    }
    throw std::runtime_error("no free project folder for '" + slug + "' under " + base_.string());
}

// Moves the project from its provisional, brief-named folder to one named by the specification,
// and returns the slug it ended up with. start_persistent_state must have run, since persistent_
// is dereferenced unchecked. The record changes in memory only; a later save_progress writes it. A
// project whose intake was completed earlier returns at once with its old slug.
std::string Anvilrun::settle_project_folder(const std::string& spec_slug, const std::string& brief) {
    std::lock_guard lock(state_mu_);
    PipelineProjectState& current = *persistent_;
    // Copied out now because project_path, and perhaps the whole record, is overwritten further
    // down, while the old location is still needed for the clean-up.
    const fs::path provisional =
        current.project_path.empty() ? base_ / current.project_slug : fs::path(current.project_path);
    // A project continued from an earlier run keeps the folder its first intake settled on.
    if (continued_settled_) return current.project_slug;
    // From here on wanted is the name asked for and slug the one obtained; they differ when
    // free_slug had to add a number. If the project already carries the wanted slug, free_slug is
    // not called.
    const std::string wanted = common::safe_file_name(spec_slug, "unnamed");
    std::string slug = wanted;
    if (current.project_slug != wanted) {
        slug = free_slug(wanted, brief);
        if (slug != wanted) {
            anvil_log().info("Project folder '{}' holds another brief's project — this one goes to '{}'", wanted, slug);
        }
        if (auto saved = state_manager_->load(slug); saved && saved->is_for_brief(brief)) {
            // This brief's project saved under the specification's slug: carry on with its record (its task
            // checkpoints resume the build) instead of writing over it.
            anvil_log().info("Duplicate guard: continuing project '{}' saved under the specification's slug", slug);
            saved->brief = current.brief;
            saved->current_stage = current.current_stage;
            // Intake belongs to the current run, so its entry replaces the saved one; the other
            // stages stay as the earlier run left them.
            saved->stages["intake"] = current.stages.contains("intake") ? current.stages["intake"] : Json::object();
            if (saved->brief_sha256.empty()) saved->brief_sha256 = current.brief_sha256;
            // current refers to the object inside persistent_, so after this assignment it shows
            // the loaded record. Values needed from the old one must be copied before this line.
            persistent_ = std::move(*saved);
        }
    }
    try {
        // Returns at once if this run already holds the folder. Otherwise the lock moves from the
        // provisional folder to the final one.
        lock_project_folder(slug);
    } catch (const ProjectFolderBusy&) {
        // The folder this brief's project settles in is another run's now; the provisional one was only ever
        // this run's.
        if (provisional != base_ / slug) forget_provisional_folder(provisional);
        throw;
    }
    persistent_->project_name = state_.project_name;
    persistent_->project_slug = slug;
    persistent_->project_path = (base_ / slug).string();
    // Comes after project_path is set, because the log line in forget_provisional_folder prints
    // that path as the destination. When the folder did not change, it must not be touched, as it
    // is the project's own.
    if (provisional != base_ / slug) forget_provisional_folder(provisional);
    return slug;
}

// Makes run_lock_ cover the given folder, replacing the lock of an earlier one. Callers already
// hold state_mu_, so the mutex has to allow the same thread to lock it again.
void Anvilrun::lock_project_folder(const std::string& slug) {
    std::lock_guard lock(state_mu_);
    const fs::path folder = base_ / slug;
    if (run_lock_ && run_lock_->folder() == folder) return;
    // The lock file lives under .pipeline/locks and not in the project folder, where it would be a
    // second entry and keep forget_provisional_folder from removing the folder.
    auto taken = ProjectRunLock::take(base_ / ".pipeline" / "locks" / (common::safe_file_name(slug, "unnamed") + ".lock"),
                                      folder);
    // Assigned only after the new lock was obtained. If taking it throws, the run still holds its
    // previous lock.
    run_lock_ = std::move(taken);
}

void Anvilrun::forget_provisional_folder(const fs::path& folder) {
    // A folder named after the brief that holds nothing but this project's state only kept it until the
    // specification named the project; left behind, it would show as a second active project. A folder with
    // anything else in it is left as it is.
    std::error_code ec;
    std::size_t entries = 0;
    // The error_code forms keep a missing or unreadable folder from throwing. Either case leaves
    // ec set, and the check after the loop then returns without deleting.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++entries;
    }
    if (ec || entries != 1 || !fs::is_regular_file(folder / STATE_FILE_NAME, ec)) return;
    fs::remove(folder / STATE_FILE_NAME, ec);
    // fs::remove deletes a directory only when it is empty, so a file that appeared after the
    // count keeps the folder in place.
    if (!ec) fs::remove(folder, ec);
    anvil_log().info("Project state moved from {} to {}", folder.string(), persistent_->project_path);
}

// Looks for a similar project in three steps: a record under the same slug, then a project whose
// slug is a prefix of this one or the reverse, then the closest brief by shared words. The last
// two count only if the project's folder still exists.
std::optional<PipelineProjectState> Anvilrun::find_existing_project(const std::string& slug,
                                                                    const std::string& brief) const {
    if (auto saved = state_manager_->load(slug)) return saved;
    const auto all = state_manager_->list_all();
    if (all.empty()) return std::nullopt;
    const auto words = brief_words(brief);
    std::optional<PipelineProjectState> best;
    double best_score = 0.0;
    std::error_code ec;
    for (const auto& state : all) {
        const std::string& other = state.project_slug;
        // rfind with position 0 is a starts-with test. "shop" and "shop-api" match in either
        // direction; an empty saved slug is excluded because it would be a prefix of everything.
        const bool prefix = !other.empty() && (slug.rfind(other, 0) == 0 || other.rfind(slug, 0) == 0);
        const fs::path path = state.project_path.empty() ? base_ / other : fs::path(state.project_path);
        // A prefix match ends the search at once, even if an earlier project already had a high
        // word score.
        if (prefix && fs::exists(path, ec)) return state;
        const auto theirs = brief_words(state.brief.empty() ? state.project_name : state.brief);
        // Without this a brief made up only of stop words or short words would be scored, and two
        // empty sets would divide zero by zero.
        if (words.empty() || theirs.empty()) continue;
        std::size_t shared = 0;
        for (const auto& w : words) shared += theirs.count(w);
        std::set<std::string> either = words;
        either.insert(theirs.begin(), theirs.end());
        // Shared words divided by all distinct words of both briefs. Four words against three of
        // the same give 3/4 = 0.75 and qualify; two briefs of four words sharing three give 3/5 =
        // 0.6 and do not, since the score must exceed 0.6. On a tie the earlier project stays.
        const double score = static_cast<double>(shared) / static_cast<double>(either.size());
        if (score > 0.6 && score > best_score) {
            best_score = score;
            best = state;
        }
    }
    if (!best) return std::nullopt;
    anvil_log().info("Duplicate guard: found similar project '{}' (score={:.2f})", best->project_slug, best_score);
    const fs::path path = best->project_path.empty() ? base_ / best->project_slug : fs::path(best->project_path);
    // Only the best match is checked on disk. If its folder is gone the answer is none, and the
    // runner-up is not tried.
    if (fs::exists(path, ec)) return best;
    return std::nullopt;
}

// Records a stage's new status in memory, with its times, events, metrics and decisions. It does
// nothing before persistent_ is set, and it does not write the state file; save_progress does
// that.
void Anvilrun::update_persistent_stage(const std::string& stage, const std::string& status,
                                       const std::vector<std::string>& decisions) {
    std::lock_guard lock(state_mu_);
    if (!persistent_) return;
    PipelineProjectState& p = *persistent_;
    // A working copy that is put back into the record at the end. A missing or malformed entry
    // starts as an empty object.
    Json info = p.stages.contains(stage) && p.stages[stage].is_object() ? p.stages[stage] : Json::object();
    const std::string now = iso_now();
    info["status"] = status;
    info["updated_at"] = now;
    const std::string slug = p.project_slug.empty() ? "default" : p.project_slug;
    const Json event_data = {{"project", p.project_name}};
    // Only the first in_progress sets the start time and emits the event. A repeated one keeps the
    // first start, so the duration recorded later counts from there.
    if (status == "in_progress" && common::json_text(info, "started_at").empty()) {
        info["started_at"] = now;
        emit(EventType::STAGE_STARTED, EventCategory::STAGE, event_data, stage);
    } else if (status == "completed" || status == "failed") {
        info["completed_at"] = now;
        // Both values are in seconds, so a stage started 12.5 seconds ago is recorded as 12500
        // milliseconds. A stage with no readable start time gets no metric, but its event is still
        // emitted.
        if (const auto started = parse_iso_local(common::json_text(info, "started_at"))) {
            metrics_->record_stage(stage, (common::now() - *started) * 1000.0, status);
        }
        emit(status == "completed" ? EventType::STAGE_COMPLETED : EventType::STAGE_FAILED, EventCategory::STAGE,
             event_data, stage);
        if (status == "completed") {
            if (!decisions.empty()) {
                // Fact extraction, the checkpoint and the memory store each have their own try.
                // One that fails is logged at debug level, the others still run, and the stage
                // keeps its new status.
                try {
                    const auto facts = fact_extractor_->extract_facts(common::join(decisions, " "));
                    if (!facts.empty()) anvil_log().info("FactExtractor: {} facts from stage '{}'", facts.size(), stage);
                } catch (const std::exception& e) {
                    anvil_log().debug("FactExtractor skipped: {}", e.what());
                }
            }
            try {
                // Checkpoints are the folder's, as the registry keys its entries: two folders of one slug
                // ("inventory", "inventory-2") never prune each other's.
                const std::string key = project_folder_key(*registry_, p);
                const auto cp = checkpoints_->checkpoint(key, stage, p.to_dict());
                anvil_log().debug("Checkpoint saved: {}/{}", key, stage);
            } catch (const std::exception& e) {
                anvil_log().debug("Checkpoint skipped: {}", e.what());
            }
            if (!decisions.empty()) {
                try {
                    brain::memory::MemoryScope scope{slug, stage, std::nullopt};
                    scoped_memory_->store(scope, common::join(decisions, " | "), {{"stage", stage}, {"type", "decision"}});
                } catch (const std::exception& e) {
                    anvil_log().debug("ScopedMemory store skipped: {}", e.what());
                }
            }
        }
    }
    if (!info.contains("decisions") || !info["decisions"].is_array()) info["decisions"] = Json::array();
    // Decisions are appended to the stage and also to the project-wide list, which finalize passes
    // to the reflector. Repeated calls add to both lists and nothing removes duplicates.
    for (const auto& d : decisions) {
        info["decisions"].push_back(d);
        p.decisions.push_back(d);
    }
    p.stages[stage] = std::move(info);
    p.current_stage = stage;
}

// Copies the run's state into the persistent record and saves it, then writes the full run state
// to a progress file. The two writes fail independently and only warn, so a disk problem does not
// stop the run. finalize calls this with state_mu_ held.
void Anvilrun::save_progress() {
    std::lock_guard lock(state_mu_);
    if (persistent_) {
        PipelineProjectState& p = *persistent_;
        p.current_stage = state_.current_stage;
        // The folder stays the one the specification's slug named; only the display name follows the run.
        if (!state_.project_name.empty()) p.project_name = state_.project_name;
        // A plan that is missing or malformed counts as an empty task list, which makes the total
        // zero instead of throwing.
        const Json tasks = state_.task_plan.is_object() && state_.task_plan.contains("tasks") &&
                                   state_.task_plan["tasks"].is_array()
                               ? state_.task_plan["tasks"]
                               : Json::array();
        std::size_t passed = 0;
        if (state_.build_results.is_array()) {
            for (const auto& r : state_.build_results) passed += common::json_text(r, "status") == "pass" ? 1 : 0;
        }
        p.tasks_total = static_cast<int64_t>(tasks.size());
        p.tasks_completed = static_cast<int64_t>(passed);
        p.tasks_pending.clear();
        // Pending tasks are chosen by position, which relies on tasks passing in plan order. With
        // five tasks and two passes, indexes 2 to 4 are listed; if passes reach or exceed the
        // number of tasks, none are. A task without a name is listed by its id.
        for (std::size_t i = passed; i < tasks.size(); ++i) {
            std::string name = common::json_text(tasks[i], "name");
            p.tasks_pending.push_back(name.empty() ? common::json_text(tasks[i], "id") : name);
        }
        const std::string selected = common::json_text(state_.architecture, "selected_option");
        // An empty selection leaves the saved architecture alone, so saving before the design is
        // chosen does not erase what an earlier run stored.
        if (!selected.empty()) p.architecture = selected;
        if (state_.task_plan.is_object()) {
            const Json& stack = state_.task_plan.contains("stack") ? state_.task_plan["stack"] : Json();
            p.tech_stack = stack.is_object() ? stack : Json::object();
        }
        p.errors = state_.errors;
        try {
            state_manager_->save(p);
        } catch (const std::exception& e) {
            anvil_log().warn("Failed to save persistent state: {}", e.what());
        }
    }
    try {
        // One progress file per project folder: two briefs with one display name never share one.
        std::string key = persistent_ ? persistent_->project_slug : "";
        if (key.empty()) key = state_.project_name.empty() ? "unnamed" : state_.project_name;
        const fs::path file = base_ / ".pipeline" / (common::safe_file_name(key, "unnamed") + "_progress.json");
        common::write_atomic(file, pretty_json(state_.to_dict()));
        // Set only after the write succeeded, so a failed write leaves the path of the last file
        // that was written.
        progress_file_ = file;
    } catch (const std::exception& e) {
        anvil_log().warn("Failed to save progress: {}", e.what());
    }
}

// Compares a loaded checklist with a context keyed by the items' texts and reports the outcome; it
// does not stop anything itself. Three items, two of them required, with one required item met
// give total 3, checked 1, one missing and passed false.
Json Anvilrun::run_checklist(const std::string& name, const Json& context) const {
    const Json items = checklists_.contains(name) ? checklists_[name] : Json::array();
    if (items.empty()) {
        return {{"passed", true}, {"total", 0}, {"checked", 0}, {"missing_required", Json::array()}};
    }
    std::size_t checked = 0;
    Json missing = Json::array();
    for (const auto& item : items) {
        const std::string text = common::json_text(item, "item");
        // An item is met only by a boolean true under exactly its text. An absent key, a number or
        // the string "true" counts as not met.
        const bool met = context.is_object() && context.contains(text) && context[text].is_boolean() &&
                         context[text].get<bool>();
        const bool required = item.contains("required") && item["required"].is_boolean() && item["required"].get<bool>();
        if (met) ++checked;
        else if (required) missing.push_back(text);
    }
    const bool passed = missing.empty();
    anvil_log().info("Checklist {}: {} ({}/{}, {} required missing)", name, passed ? "PASS" : "WARN", checked,
                     items.size(), missing.size());
    return {{"passed", passed}, {"total", items.size()}, {"checked", checked}, {"missing_required", missing}};
}

void Anvilrun::load_checklists() {
    for (const char* name : {"pre_code", "pre_deploy", "pre_release"}) {
        const fs::path file = config_dir_ / "checklists" / (std::string(name) + ".yaml");
        Json items = Json::array();
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            // The checklists are files an operator may add; without one the checklist passes empty, which is
            // the normal state of an installation, so its absence is no warning on every start.
            anvil_log().debug("Checklist not found: {}", file.string());
        } else {
            try {
                const auto doc = load_yaml_file(file);
                if (!doc) throw std::runtime_error("unreadable file");
                const Json& list = doc->is_object() && doc->contains("checklist") ? (*doc)["checklist"] : Json();
                if (!list.is_array()) throw std::runtime_error("'checklist' is not a list");
                for (const auto& item : list) {
                    // Entries without a string "item" are dropped silently, which lets
                    // run_checklist use the text as its lookup key.
                    if (item.is_object() && item.contains("item") && item["item"].is_string()) items.push_back(item);
                }
            } catch (const std::exception& e) {
                anvil_log().warn("Failed to load checklist {}: {}", file.string(), e.what());
                // Discards whatever was read before the error, so a list is stored whole or empty.
                // An empty one passes in run_checklist, just like an absent file.
                items = Json::array();
            }
        }
        checklists_[name] = std::move(items);
    }
}

// Loads the two optional configuration files. pipeline.yaml must come first: it replaces config_
// as a whole and would drop a tech_stacks entry added before it.
void Anvilrun::load_config() {
    std::error_code ec;
    const fs::path pipeline_file = config_dir_ / "pipeline.yaml";
    if (fs::exists(pipeline_file, ec)) {
        try {
            const auto doc = load_yaml_file(pipeline_file);
            if (!doc || !doc->is_object()) throw std::runtime_error("not a map");
            config_ = *doc;
            // Gives a value only when it is above zero. A missing, zero or negative setting
            // returns none, and the member keeps the limit it already had.
            const auto positive = [&](const char* section, const char* key) -> std::optional<int64_t> {
                const Json& s = config_.contains(section) ? config_[section] : Json();
                const int64_t v = common::json_int(s, key, 0);
                return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
            };
            if (const auto v = positive("safety", "max_prompt_chars")) max_prompt_chars_ = static_cast<std::size_t>(*v);
            if (const auto v = positive("review", "max_retries")) max_review_retries_ = static_cast<int>(*v);
        } catch (const std::exception& e) {
            anvil_log().warn("Failed to load pipeline.yaml: {}", e.what());
            // Leaves an empty object, so the tech_stacks entry can still be added below after a
            // broken pipeline.yaml.
            config_ = Json::object();
        }
    }
    const fs::path stacks_file = config_dir_ / "tech_stacks.yaml";
    if (fs::exists(stacks_file, ec)) {
        try {
            const auto doc = load_yaml_file(stacks_file);
            if (!doc) throw std::runtime_error("unreadable file");
            config_["tech_stacks"] = *doc;
        } catch (const std::exception& e) {
            anvil_log().warn("Failed to load tech_stacks.yaml: {}", e.what());
        }
    }
}

// Ends a run: stamps and saves the state, registers the project, emits the closing event, calls
// the optional hooks and returns the result object. Registration, hooks, reflection and checkpoint
// cleanup each catch their own exceptions, so a failure in one is logged and the caller still gets
// the result.
Json Anvilrun::finalize(const std::string& status, const std::string& message,
                        const std::vector<std::string>& failed_stages) {
    std::lock_guard lock(state_mu_);
    const std::string now = iso_now();
    state_.completed_at = now;
    // The final status takes the place of the stage name. It has to be set before save_progress,
    // which copies it into the persistent record along with the completion time and note.
    state_.current_stage = status;
    if (persistent_) {
        persistent_->completed_at = now;
        persistent_->notes.push_back(message);
    }
    save_progress();
    const std::string name = state_.project_name.empty() ? "unnamed" : state_.project_name;
    const bool completed = status == "completed";
    std::string folder = common::json_text(state_.spec, "project_slug");
    if (folder.empty()) folder = name;
    folder = common::safe_file_name(folder, "unnamed");
    std::error_code ec;
    // Without a specification nothing is registered. A completed run is registered in any case, a
    // failed one only if its folder exists on disk.
    if (state_.spec.is_object() && (completed || fs::is_directory(base_ / folder, ec))) {
        try {
            // The registry is keyed by the project's folder: two briefs with one display name are two
            // projects, and so is one slug built under two project folders.
            projects::ProjectInfo info;
            info.name = folder;
            info.type = common::json_text(state_.spec, "project_type", "unknown");
            info.path = (base_ / folder).string();
            info.description = common::json_text(state_.spec, "description");
            info.status = completed ? "active" : "failed";
            // Since the entry is named after the folder, a differing display name is kept as a
            // tag.
            if (name != folder) info.tags.push_back(name);
            const projects::ProjectInfo registered = registry_->register_folder(info);
            anvil_log().info("Project registered: {} ({}) at {}", registered.name, info.status, info.path);
        } catch (const std::exception& e) {
            anvil_log().warn("Failed to register project: {}", e.what());
        }
    }
    emit(completed ? EventType::PIPELINE_COMPLETED : EventType::PIPELINE_FAILED, EventCategory::PIPELINE,
         {{"status", status}, {"message", message}, {"project", state_.project_name}});
    // Taken once, so the returned metrics and the telemetry log line at the end show the same
    // figures.
    const Json summary = metrics_->get_summary();

    if (completed) {
        // Hooks are optional and an unset one is skipped. Completed runs use the decision and
        // knowledge hooks, any other status the incident hook.
        if (hooks_.log_decision) {
            try {
                const std::string id = hooks_.log_decision("Pipeline completed: " + name, common::cp_prefix(state_.brief, 300),
                                                           "Full pipeline executed successfully", {"pipeline", "completed"});
                anvil_log().info("L7 decision logged: {}", id);
            } catch (const std::exception& e) {
                anvil_log().debug("L7 decision log skipped: {}", e.what());
            }
        }
        if (hooks_.capture_entry) {
            try {
                common::DumpOptions options;
                options.ensure_ascii = false;
                hooks_.capture_entry("Pipeline: " + name,
                                     "Brief: " + common::cp_prefix(state_.brief, 200) + ". Architecture: " +
                                         common::cp_prefix(common::dumps(state_.architecture, options), 200) +
                                         ". Status: " + status,
                                     "solution", {"pipeline", common::cp_prefix(name, 30)});
            } catch (const std::exception& e) {
                anvil_log().debug("L7 knowledge capture skipped: {}", e.what());
            }
        }
    } else if (hooks_.log_incident) {
        try {
            const std::string id = hooks_.log_incident("Pipeline failed: " + name, common::cp_prefix(message, 300),
                                                       "medium", {"pipeline", "failure"}, {});
            anvil_log().info("L7 postmortem logged: {}", id);
        } catch (const std::exception& e) {
            anvil_log().debug("L7 postmortem log skipped: {}", e.what());
        }
    }

    Json result = {{"status", status},
                   {"message", message},
                   {"pipeline_state", state_.to_dict()},
                   {"gate_summary", gate_->get_summary()},
                   {"metrics", summary}};
    // The key is present only when there are failed stages, so readers must test for it.
    if (!failed_stages.empty()) result["failed_stages"] = failed_stages;
    if (completed) {
        try {
            std::vector<std::string> outputs;
            // The reflector gets the project's decisions, including those from earlier runs of a
            // continued project, followed by one line per build result such as "Task 3 Login page:
            // pass".
            if (persistent_) outputs = persistent_->decisions;
            for (const auto& r : state_.build_results) {
                outputs.push_back("Task " + common::json_text(r, "task_id") + " " + common::json_text(r, "task_name") +
                                  ": " + common::json_text(r, "status"));
            }
            const auto reflection = reflector_->reflect(outputs);
            Json lessons = Json::array();
            // At most five lessons go into the result, and the count logged below is of these, not
            // of everything the reflector returned.
            for (std::size_t i = 0; i < reflection.lessons.size() && i < 5; ++i) lessons.push_back(reflection.lessons[i]);
            result["reflection"] = {{"consolidated", reflection.consolidated_count},
                                    {"pruned", reflection.pruned_count},
                                    {"facts_extracted", reflection.facts_extracted},
                                    {"lessons", lessons},
                                    {"duration_seconds", reflection.duration_seconds}};
            anvil_log().info("SleepReflector: {} consolidated, {} pruned, {} facts, {} lessons ({:.1f}s)",
                             reflection.consolidated_count, reflection.pruned_count, reflection.facts_extracted,
                             lessons.size(), reflection.duration_seconds);
        } catch (const std::exception& e) {
            anvil_log().debug("SleepReflector skipped: {}", e.what());
        }
        if (persistent_) {
            try {
                checkpoints_->cleanup(project_folder_key(*registry_, *persistent_), 3);
            } catch (const std::exception& e) {
                anvil_log().debug("Checkpoint cleanup skipped: {}", e.what());
            }
        }
    }
    anvil_log().info("Pipeline finalized: {} — {}", status, message);
    if (summary.is_object() && !summary.empty()) {
        anvil_log().info("Telemetry: {}", common::cp_prefix(common::dumps(summary), 500));
    }
    return result;
}

}  // namespace pipeline::runner
