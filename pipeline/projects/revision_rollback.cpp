// Rollback of a project to a revision's snapshot: the present files are snapshotted first, and nothing is
// deleted unless that snapshot succeeded.
#include <algorithm>
#include <array>

#include "common/log.h"
#include "pipeline/projects/revision_tracker.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

namespace {
common::Json rollback_error(const std::string& message) { return {{"status", "error"}, {"message", message}}; }
// Compared with top-level names in the project. Snapshots leave these three out as well, so a
// rollback that deleted them would have nothing to put back.
constexpr std::array<std::string_view, 3> KEPT_ON_ROLLBACK = {".git", ".shared", ".revisions"};
}  // namespace

common::Json RevisionTracker::rollback_to(const std::string& project, const std::string& revision_id,
                                          const fs::path& project_path) {
    const Revision* target = nullptr;
    if (const auto it = revisions_.find(project); it != revisions_.end())
        for (const auto& r : it->second)
            if (r.id == revision_id) target = &r;
    if (!target) return rollback_error("Revision '" + revision_id + "' not found for '" + project + "'");
    const fs::path snapshot = snapshot_dir(project, revision_id);
    std::error_code ec;
    if (!fs::is_directory(snapshot, ec))
        return rollback_error("No snapshot found for revision '" + revision_id +
                              "'. Rollback is only possible when snapshots were created during tracking.");
    const Revision wanted = *target;  // `target` points into a list the tracking below may grow

    // This only builds the revision: make_revision gives it an id for the snapshot folder but
    // leaves the history alone, so a failed copy adds no entry. Rolling back to 1.0.0 labels it
    // 1.0.0-pre-rollback.
    Revision pre = make_revision(project, wanted.version + "-pre-rollback", {"Pre-rollback snapshot"},
                                 "Auto-snapshot before rollback to " + revision_id, "plovex", {},
                                 common::Json::object());
    try {
        if (!fs::is_directory(project_path, ec)) throw std::runtime_error("project path not found: " + project_path.string());
        copy_tree(project_path, snapshot_dir(project, pre.id));
    } catch (const std::exception& e) {
        // Drops the partial copy. The project's own files have not been touched at this point.
        fs::remove_all(snapshot_dir(project, pre.id), ec);
        common::logger("pipeline.projects.revisions").error("Failed to create snapshot: {}", e.what());
        return rollback_error(std::string("Rollback failed: pre-rollback snapshot failed: ") + e.what());
    }
    // Recorded before the first deletion, so the snapshot can be found by its id even if the
    // restore below fails.
    append(pre);

    std::vector<std::string> restored;
    try {
        for (const auto& entry : fs::directory_iterator(project_path)) {
            const std::string name = entry.path().filename().string();
            if (std::find(KEPT_ON_ROLLBACK.begin(), KEPT_ON_ROLLBACK.end(), name) != KEPT_ON_ROLLBACK.end()) continue;
            fs::remove_all(entry.path());
        }
        // The filter is off because the snapshot was already filtered when it was taken; what it
        // holds is copied back.
        restored = copy_tree(snapshot, project_path, false);
    } catch (const std::exception& e) {
        // By now some entries may already be gone; the copy made before the deletion stays under
        // the id of the revision appended above.
        return rollback_error(std::string("Rollback failed: ") + e.what());
    }
    // No project path is passed, so this revision has no snapshot and cannot itself be a rollback
    // target.
    track(project, wanted.version, {"Rolled back to revision " + revision_id},
          "Rollback to " + revision_id + " (v" + wanted.version + ")");
    common::Json out = common::Json::object();
    out["status"] = "success";
    out["message"] = "Rolled back to revision " + revision_id;
    out["revision"] = wanted.to_dict();
    out["files_restored"] = restored;
    out["pre_rollback_snapshot"] = pre.id;
    return out;
}

}  // namespace pipeline::projects
