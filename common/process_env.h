#pragma once
// Internal to common/process: a child's environment by allowlist, the project folders the launcher was told
// of, and what the own and deploy forms refuse (process_env.cpp). Not for use outside common/.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"

namespace common::process_detail {

// The environment of a run outside bubblewrap: the allowlist of this process's variables for `form`, or the
// run's exact set, then its `extra_env`; "NAME=value" entries. Its PATH is the launcher's own: absolute
// folders only, none inside a project or a node_modules folder, no empty entry (installed_search_path), so a
// `#!/usr/bin/env node` tool never runs the project's node.
std::vector<std::string> build_env(const ProcessOptions& o, Sandbox form);

// The options a bubblewrap run's environment is built from: LC_*, TZ, TERM, the operator's and the run's
// named variables and TMPDIR=/tmp added beneath the run's own `extra_env` (the sandbox layer adds PATH, HOME
// and LANG).
ProcessOptions sandbox_env_options(const ProcessOptions& o, Sandbox form);

// PATH without relative folders, folders inside a project and node_modules folders.
std::string installed_search_path(const char* path_var);

// Why an own or deploy run may not start (its program inside a project or a node_modules folder; an own
// run's folder or an argument inside a project); "" when it may, and for every other form.
std::string outside_project_refusal(Sandbox form, const std::string& program, const std::vector<std::string>& argv,
                                    const ProcessOptions& o);

// The project folders this process was told of, absolute and normal (and their real paths when they differ).
struct ProjectFolders {
    std::mutex mu_;  // guards folders_
    std::vector<std::filesystem::path> folders_;
};
ProjectFolders& project_folders();
bool process_inside_or_at(const std::filesystem::path& inner, const std::filesystem::path& outer);
std::vector<std::filesystem::path> process_path_forms(const std::filesystem::path& path,
                                                      const std::filesystem::path& base);

}  // namespace common::process_detail
