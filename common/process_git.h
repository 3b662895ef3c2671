#pragma once
// Git over a folder the system did not write alone (a generated project, an agent's worktree): the one way
// the product runs git. Every call gets no system or global configuration, no hooks, no file-system monitor,
// no pager, editor, credential helper, askpass or ssh command of the repository's configuration, no external
// diff or text conversion, no clean, smudge or process filter of the drivers the repository's attributes
// name, no ext:: transport, no submodule recursed into or entered (a gitlink is content), and no search for
// a repository above the folder. Over a project, git is named the node's git folder of the project and the
// project as its work tree (common/project_records.h): whatever stands at the project's .git is never read.
// A read runs in the project form (and takes no optional locks); a write over a project, and a deployment's
// pull, in the host form; git over the system's own repository in the own form.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace common {

// Runs `git <args>` in `repo` in `form` (project: reads only; host: writes, fetches and pulls; own: the
// system's own repository; deploy is refused like code). `options.cwd` is `repo`; its environment and
// arguments are extended as above. Unless the form is own, the project that holds `repo` (or `repo` itself,
// then noted as one) is git's work tree, its git folder the node's of its record (`git init` makes it);
// git does not start when that record cannot be kept or an earlier repository of the project cannot be
// adopted (git_repository_refusal names why): the result says "refused: " and why (`start_errno` EPERM).
// Any thread.
ProcessResult run_git(Sandbox form, const std::filesystem::path& repo, const std::vector<std::string>& args,
                      ProcessOptions options = {});

// Why the repository in `repo`'s own .git may not become the project's, or "" when it may: its .git is a
// file or a link (a repository elsewhere), points at configuration elsewhere, or its configuration, as git
// itself lists it (includes followed), sets a key outside the short list of inert ones (format, file modes,
// identity, branches and remotes), since git obeys many keys by running a command or writing outside the
// folder. A configuration git cannot read is refused too. Checked once, before an earlier repository of a
// project is adopted into the node's git folder (project_records.h). Any thread.
std::string git_repository_refusal(const std::filesystem::path& repo);

// The folder of the work tree that holds `folder`: the nearest of it and its parents with a .git, else
// `folder` itself (absolute).
std::filesystem::path git_work_tree_of(const std::filesystem::path& folder);

// One key of a configuration as git lists it: its scope ("local", "worktree", ...), section and name in
// lower case, the subsection as written (none for "core.bare"), and the value.
struct GitConfigEntry {
    std::string scope;
    std::string section;
    std::optional<std::string> subsection;
    std::string name;
    std::string value;
};

// The configuration git would read in `repo`, as git itself lists it (`git config --list --null
// --show-scope --includes`) with no system or global file: over a project (any form but own) git is named
// its .git folder outright and lists it in the project form; in the own form it finds the repository as a
// run there would. Nothing, with `why`, when git cannot list it. Any thread.
std::optional<std::vector<GitConfigEntry>> git_config_entries(Sandbox form, const std::filesystem::path& repo,
                                                              std::string& why);

// The `-c` settings and variables every git call gets (the test reads them; run_git applies them): the fixed
// inert values, and every filter, diff and merge driver `configured` names switched off.
std::vector<std::string> git_config_overrides(const std::vector<GitConfigEntry>& configured);
std::map<std::string, std::string> git_environment(const std::filesystem::path& repo, bool read_only,
                                                   const std::vector<GitConfigEntry>& configured = {});

}  // namespace common
