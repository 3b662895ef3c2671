#pragma once
// Versioned revisions per project, with file snapshots, version comparison and rollback to a snapshot.
// Held in memory after construction and written through; two trackers over one folder do not see each
// other's later changes. One thread at a time.
//
// Project names become file and folder names (`<project>_revisions.json`, `snapshots/<project>/`), so they are
// reduced to safe file names first. Snapshots copy symbolic links as links and never follow them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "tsl/ordered_map.h"

namespace pipeline::projects {

std::filesystem::path DEFAULT_REVISIONS_DIR();  // <data>/projects/.revisions

struct Revision {
    std::string id;  // 8 hex digits of a random id, filled when empty
    std::string project;
    std::string version;
    std::vector<std::string> changes;
    std::string timestamp;  // local ISO time, filled when empty
    std::string author = "plovex";
    std::string message;
    std::vector<std::string> files_changed;
    common::Json metadata = common::Json::object();

    common::Json to_dict() const;
    static Revision from_dict(const common::Json& d);
};

class RevisionTracker {
public:
    explicit RevisionTracker(std::optional<std::filesystem::path> revisions_dir = std::nullopt);

    // Appends and saves; with a project path a snapshot is taken under the revision's id (a failed snapshot
    // is only logged).
    Revision track(const std::string& project, const std::string& version, std::vector<std::string> changes = {},
                   const std::string& message = "", const std::string& author = "plovex",
                   std::vector<std::string> files_changed = {}, common::Json metadata = common::Json::object(),
                   const std::optional<std::filesystem::path>& project_path = std::nullopt);
    // Latest timestamp first; optionally one version and at most `limit`.
    std::vector<Revision> get_history(const std::string& project, std::optional<std::size_t> limit = std::nullopt,
                                      const std::optional<std::string>& version = std::nullopt) const;
    common::Json compare_versions(const std::string& project, const std::string& version_a,
                                  const std::string& version_b) const;
    // Nothing is deleted unless the present files were snapshotted first.
    common::Json rollback_to(const std::string& project, const std::string& revision_id,
                             const std::filesystem::path& project_path);

    std::filesystem::path snapshot_dir(const std::string& project, const std::string& revision_id) const;

private:
    Revision make_revision(const std::string& project, const std::string& version, std::vector<std::string> changes,
                           const std::string& message, const std::string& author,
                           std::vector<std::string> files_changed, common::Json metadata) const;
    void append(const Revision& revision);
    void save(const std::string& project) const;

    std::filesystem::path dir_;
    tsl::ordered_map<std::string, std::vector<Revision>> revisions_;
};

// Copies one file (times and permissions kept) or one symbolic link (as a link), creating the folders.
void copy_preserving(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies every file under `from` to `to` by relative path, keeping times, permissions and holes, links as
// links, leaving out anything below a ".shared", "node_modules", ".revisions", ".git" or "__pycache__" folder.
// Each file is read through common::open_project_file from `from` (never through a link, never a file with a
// second name, whose other name may be a file outside the tree). The copy may take no more on disk than
// VELK_SANDBOX_DISK_MB (what one run may add). Answers the relative paths copied; throws
// std::filesystem::filesystem_error on a copy error and std::runtime_error on a refused file or past the bound.
std::vector<std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                   bool skip_excluded = true);

}  // namespace pipeline::projects
