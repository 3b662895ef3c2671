#pragma once
// The node's own record of the project folders its runs work on, and of each project's repository. A run
// writes its project folder, so nothing the system decides about a project may rest on what the folder
// holds: the record lives in the node's data folder (no sandbox form shows it), is shared by every process
// of the node (the pipeline runner, the deployer, the operations programs), and names, per project, the
// git folder that holds its repository, with the project as git's work tree. A `.git` inside the project is
// then an ordinary entry git is never pointed at.
//
// A folder is recorded once, the first time the system works on it. A project that already held a `.git`
// folder then (a project of an earlier version of the system, whose scaffold made it) has that repository
// adopted into the node's git folder by the first git run over it; a `.git` made after the folder was
// recorded is never adopted. The project keeps a `.git` file naming the node's git folder, so git run by
// hand in the project finds its repository; the system's own git never reads it. Any thread, any process: the
// file is changed under a lock and rewritten whole.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct ProjectRecord {
    std::string id;                // "p_" and 16 hex digits of its folder's hash, the name of its git folder
    std::filesystem::path folder;  // absolute and normal
    bool legacy_repository = false;  // a .git folder stood in the project when it was recorded: to adopt
};

// The record of `folder` (absolute and normal), made now when there is none; nothing when the node's data
// folder cannot be written (the error is logged once).
std::optional<ProjectRecord> record_project(const std::filesystem::path& folder);

// Records `base` as a folder of project folders (an anvilrun --project-dir): each of its entries, its dot
// entries aside, is a project, as in the node's own projects base.
void record_project_base(const std::filesystem::path& base);

// The recorded project folders and bases, as the file holds them now (re-read when it changed).
std::vector<std::filesystem::path> recorded_project_folders();
std::vector<std::filesystem::path> recorded_project_bases();

// True when the .git of the project at `folder` is the system's: the file that names the node's git folder
// of the project (for git run by hand there), or an earlier repository of the system's awaiting adoption
// (see above). No run may change it; any other .git there is the run's own.
bool systems_dot_git(const std::filesystem::path& folder);

// Writes the .git file that names `git_dir` in `work_tree`, unless an entry stands there already.
void name_repository(const std::filesystem::path& work_tree, const std::filesystem::path& git_dir);

// The folder holding every project's git folder: the node's data folder's "repositories".
std::filesystem::path project_repositories_dir();

// The git folder of the project at `work_tree` (recorded now if it is not yet): the node's git folder of its
// record, after adopting a legacy .git there (see above) when the node holds none yet. With `create`, an
// empty folder is made for `git init`. `why` is set, and nothing answered, when the record cannot be made or
// a legacy repository cannot be adopted (its configuration holds a key git would obey, or it could not be
// moved). The folder answered need not exist: git then says the project is no repository.
std::optional<std::filesystem::path> project_git_dir(const std::filesystem::path& work_tree, bool create,
                                                     std::string& why);

}  // namespace common
