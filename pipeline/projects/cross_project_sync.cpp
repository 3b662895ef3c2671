/*
 * Brings a project's `.shared` folder up to date from a source folder, one component after
 * another. sync() lists a component's files, compares them with their copies under `.shared`, and
 * copies a file, leaves it alone or marks the component as a conflict. Contents decide first and
 * modification times second, which is why a copied regular file also takes over its source's time.
 * The result for a component goes to the caller, to the object's history and, outside a dry run,
 * into a JSON manifest in the target.
 */
#include "pipeline/projects/cross_project_sync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/project_file.h"
#include "common/pyform.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/projects/revision_tracker.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

namespace {

spdlog::logger& sync_log() { return common::logger("pipeline.projects.sync"); }

std::string now_text() { return common::iso_local(common::now()); }

// The files a component contributes: a folder's files (recursively) whose name does not begin with "." and
// whose path has no "__pycache__"; a file alone; nothing for a missing path.
std::vector<fs::path> component_files(const fs::path& path) {
    std::vector<fs::path> out;
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return out;
    if (!fs::is_directory(st)) return {path};
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The iterator does not enter linked folders, so a link to a folder is listed as one entry
        // and later recreated as a link. A link whose target is gone is kept too.
        if (!(it->is_symlink() || it->is_regular_file())) continue;
        if (it->path().filename().string().starts_with(".")) continue;
        // The whole path is searched, not just the name, so rules/__pycache__/x.pyc is dropped
        // although x.pyc alone looks ordinary.
        if (it->path().string().find("__pycache__") != std::string::npos) continue;
        out.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes files_updated, and the file at which a
    // failing component stops, repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    // Two links match when they hold the same target text. A link never matches a regular file,
    // even one with the same bytes as the link's target.
    if (fs::is_symlink(a) || fs::is_symlink(b))
        return fs::is_symlink(a) && fs::is_symlink(b) && fs::read_symlink(a) == fs::read_symlink(b);
    // Equal sizes are a precondition of the std::equal below, which checks for the end of the
    // first stream only.
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb));
}

// Copies the source file `from` to `dest` inside the project `target`, never through a link out of it (a
// run of the project's code may have made `.shared`, or a folder in it, a link to anywhere): the bytes go
// through the project writer, and a link is recreated only in a folder that lies inside the project.
void copy_into_project(const fs::path& target, const fs::path& from, const fs::path& dest) {
    if (fs::is_symlink(from)) {
        std::error_code ec;
        const fs::path project = fs::weakly_canonical(target, ec);
        const auto at_or_inside = [&](const fs::path& p) {
            std::error_code wec;
            // weakly_canonical resolves links in the part of the path that exists. With the
            // project at /p and /p/.shared linked to /out, /p/.shared/rules becomes /out/rules;
            // its relative form ../out/rules begins with ".." and is refused. The project folder
            // itself gives "." and passes.
            const fs::path rel = fs::weakly_canonical(p, wec).lexically_relative(project);
            return !wec && !rel.empty() && *rel.begin() != "..";
        };
        // Before folders are made (which would follow a link on the way) and after.
        for (int pass = 0; pass < 2; ++pass) {
            if (!at_or_inside(dest.parent_path()))
                throw std::runtime_error(dest.string() + " lies outside the project " + target.string());
            if (pass == 0) fs::create_directories(dest.parent_path());
        }
        // copy_symlink fails when something already stands at dest. If that is a link, remove
        // deletes the link and not what it leads to.
        fs::remove(dest);
        fs::copy_symlink(from, dest);
        return;
    }
    const std::optional<std::string> bytes = common::read_text(from);
    if (!bytes) throw std::runtime_error("cannot read " + from.string());
    const auto mode = static_cast<unsigned>(fs::status(from).permissions() & fs::perms::mask);
    common::write_project_file(target, dest, *bytes, mode);
    // The time is set on the file just written, not on what a link at its name would lead to.
    const auto source_time = std::chrono::file_clock::to_sys(fs::last_write_time(from));
    // With the source's time on the copy, a later edit of the source is newer and gets copied,
    // while a later edit of the copy is newer and shows up as a conflict.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(source_time.time_since_epoch()).count();
    // UTIME_OMIT leaves the access time alone. The count is split for timespec: 1500000000 becomes
    // 1 second and 500000000 nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
    ::utimensat(AT_FDCWD, dest.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

common::Json SyncResult::to_dict() const {
    common::Json d = common::Json::object();
    d["source"] = source;
    d["target"] = target;
    d["component"] = component;
    d["status"] = status;
    d["message"] = message;
    d["files_updated"] = files_updated;
    d["timestamp"] = timestamp;
    return d;
}

CrossProjectSync::CrossProjectSync(std::optional<fs::path> yarlo_data_path)
    : data_(yarlo_data_path ? *yarlo_data_path : yarlo_data_dir()) {}

std::vector<SyncResult> CrossProjectSync::sync(const std::optional<fs::path>& source_project,
                                               const std::optional<fs::path>& target_project,
                                               const std::optional<std::vector<std::string>>& components,
                                               bool dry_run) {
    // An absent and an empty target count alike: the answer is an empty list and history gets no
    // entry, unlike the missing folders below.
    if (!target_project || target_project->empty()) {
        sync_log().error("Target project path is required for sync");
        return {};
    }
    const fs::path source = source_project ? *source_project : data_;
    const fs::path& target = *target_project;
    std::error_code ec;
    // The source is checked first, so when both are missing only the source is reported. No
    // manifest is written on this way out.
    for (const auto& [path, text] : {std::pair{source, "Source not found: "}, {target, "Target not found: "}}) {
        if (fs::exists(path, ec)) continue;
        SyncResult r{source.string(), target.string(), "*", "error", text + path.string(), {}, now_text()};
        history_.push_back(r);
        return {r};
    }
    std::vector<std::string> names;
    if (components) names = *components;
    else names.assign(SHARED_FROM_YARLO_DATA.begin(), SHARED_FROM_YARLO_DATA.end());

    const fs::path shared = target / ".shared";
    std::vector<SyncResult> results;
    for (const auto& component : names) {
        SyncResult r{source.string(), target.string(), component, "pending", "", {}, now_text()};
        for (const auto& file : component_files(source / component)) {
            // Taken relative to the source, not the component, so the component's folder is kept:
            // agents/coder.md in the source goes to .shared/agents/coder.md.
            const std::string relative = file.lexically_relative(source).generic_string();
            const fs::path dest = shared / relative;
            bool copy = true;
            // symlink_status looks at the link itself, so a dangling link at dest still counts as
            // present.
            if (fs::exists(fs::symlink_status(dest, ec))) {
                try {
                    if (same_bytes(file, dest)) {
                        copy = false;
                    } else if (fs::last_write_time(file) <= fs::last_write_time(dest)) {
                        // The contents differ and the source is not newer. Equal times land here
                        // too, as they do not show which side changed last. The loop goes on, so
                        // after several conflicts the message names the last one.
                        copy = false;
                        r.status = "conflict";
                        r.message = "Conflict detected in " + relative;
                        sync_log().warn("Conflict detected in {}", relative);
                    }
                } catch (const std::exception&) {
                    copy = true;  // a file that cannot be compared is copied
                }
            }
            if (!copy) continue;
            if (dry_run) {
                r.files_updated.push_back("[dry-run] " + relative);
                continue;
            }
            try {
                copy_into_project(target, file, dest);
                r.files_updated.push_back(relative);
            } catch (const std::exception& e) {
                // A failure replaces an earlier conflict and ends this component, but the next
                // component still runs. The list is emptied, while files copied before the failure
                // stay in place.
                r.status = "error";
                r.message = "Copy failed for " + relative + ": " + e.what();
                r.files_updated.clear();
                break;
            }
        }
        // A recorded conflict stays the component's outcome even when other files were copied.
        if (r.status == "pending") {
            if (!r.files_updated.empty()) {
                r.status = "synced";
                r.message = "Updated " + std::to_string(r.files_updated.size()) + " file(s)";
            } else {
                r.status = "skipped";
                r.message = "No updates needed";
            }
        }
        results.push_back(r);
        history_.push_back(r);
    }
    // The manifest lists this run's results, conflicts and errors included. Failing to write it is
    // only a warning, because the copying is already done.
    if (!dry_run) {
        common::Json list = common::Json::array();
        for (const auto& r : results) list.push_back(r.to_dict());
        common::Json manifest = {{"last_sync", now_text()}, {"source", data_.string()}, {"results", list}};
        try {
            common::DumpOptions options;
            options.indent = 2;
            common::write_project_file(target, shared / SYNC_MANIFEST_FILE,
                                       common::dumps(manifest, options) + "\n");
        } catch (const std::exception& e) {
            sync_log().warn("Failed to write sync manifest: {}", e.what());
        }
    }
    // A component that ended in conflict is not counted, even if some of its files were copied.
    std::size_t synced = 0;
    for (const auto& r : results)
        if (r.status == "synced") ++synced;
    sync_log().info("Sync complete: {}/{} components synced ({} -> {})", synced, results.size(), source.string(),
                    target.string());
    return results;
}

}  // namespace pipeline::projects
