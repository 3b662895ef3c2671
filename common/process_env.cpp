#include "common/process_env.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/process_sandbox.h"
#include "common/process_tables.h"
#include "common/project_records.h"
#include "common/settings.h"

extern char** environ;

namespace common {
namespace process_detail {

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// True when `name` is one of `names` (an entry ending in '*' names a prefix).
template <typename Names>
bool env_named(const Names& names, std::string_view name) {
    for (const auto& n : names) {
        const std::string_view entry(n);
        if (entry.ends_with('*') ? name.starts_with(entry.substr(0, entry.size() - 1)) : name == entry) return true;
    }
    return false;
}

bool reaches_network(Sandbox form) { return form == Sandbox::host || form == Sandbox::deploy || form == Sandbox::own; }

// The operator's own additions to the allowlist (VELK_CHILD_ENV, comma-separated names or prefixes).
std::vector<std::string> operator_env_names() {
    std::vector<std::string> out;
    const std::string value = setting("VELK_CHILD_ENV");  // the view below must not outlive the text
    std::string_view rest = value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty() && item != "*") out.emplace_back(item);  // "*" alone would undo the allowlist
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Whether this process's variable `name` goes to a child of `form`: the allowlist, the form's own names, the
// operator's additions and the run's `pass_env`; everything else stays here.
bool passes(const ProcessOptions& o, Sandbox form, std::string_view name, const std::vector<std::string>& added) {
    return env_named(process_detail::BASE_ENV_NAMES, name) ||
           (reaches_network(form) && env_named(process_detail::PROXY_ENV_NAMES, name)) ||
           env_named(added, name) || env_named(o.pass_env, name);
}

std::vector<std::string> build_env(const ProcessOptions& o, Sandbox form) {
    std::map<std::string, std::string> env;
    if (o.exact_env) {
        env = *o.exact_env;
    } else {
        const std::vector<std::string> added = operator_env_names();
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = env_name(entry);
            if (name.size() < entry.size() && passes(o, form, name, added))
                env[std::string(name)] = std::string(entry.substr(name.size() + 1));
        }
    }
    for (const auto& [k, v] : o.extra_env) env[k] = v;
    if (const auto p = env.find("PATH"); p != env.end()) p->second = installed_search_path(p->second.c_str());
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The options a bubblewrap run's environment is built from: the sandbox's own PATH, HOME and LANG come from
// its layer; the rest of the allowlist (LC_*, TZ, TERM and the run's `pass_env`) and a TMPDIR inside the
// sandbox are added here, beneath the run's own `extra_env`.
ProcessOptions sandbox_env_options(const ProcessOptions& o, Sandbox form) {
    ProcessOptions out = o;
    if (o.exact_env) return out;
    const std::vector<std::string> added = operator_env_names();
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = env_name(entry);
        if (name.size() >= entry.size() || name == "PATH" || name == "HOME" || name == "LANG" || name == "TMPDIR")
            continue;
        if (passes(o, form, name, added)) out.extra_env.emplace(std::string(name), std::string(entry.substr(name.size() + 1)));
    }
    out.extra_env.emplace("TMPDIR", "/tmp");
    return out;
}

ProjectFolders& project_folders() {
    static ProjectFolders* p = new ProjectFolders();
    return *p;
}

bool process_inside_or_at(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::filesystem::path rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

// The absolute, normal forms of `path` (relative to `base`): as written and with its links resolved.
std::vector<std::filesystem::path> process_path_forms(const std::filesystem::path& path,
                                                      const std::filesystem::path& base) {
    std::error_code ec;
    std::filesystem::path abs = path;
    if (!abs.is_absolute()) abs = (base.empty() ? std::filesystem::current_path(ec) : base) / path;
    abs = abs.lexically_normal();
    std::vector<std::filesystem::path> forms{abs};
    const std::filesystem::path real = std::filesystem::weakly_canonical(abs, ec);
    if (!ec && real != abs) forms.push_back(real.lexically_normal());
    return forms;
}

// The search path a deploy or own run looks its program up on: PATH without relative folders, folders inside
// a project and any node_modules folder, so the host's installed command is found, never a project's own.
std::string installed_search_path(const char* path_var) {
    std::string out;
    std::string_view rest = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        bool take = !dir.empty() && dir.front() == '/' && !project_folder_of(dir);
        for (const auto& part : std::filesystem::path(dir)) take = take && part != "node_modules";
        if (take) out += (out.empty() ? "" : ":") + dir;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

// Why an own or deploy run may not start: its program inside a project or a node_modules folder, or (own)
// its folder or an argument inside a project. Empty when it may.
std::string outside_project_refusal(Sandbox form, const std::string& program, const std::vector<std::string>& argv,
                                    const ProcessOptions& o) {
    if (form != Sandbox::own && form != Sandbox::deploy) return "";
    for (const auto& part : std::filesystem::path(program)) {
        if (part == "node_modules") return "refused: " + program + " is a project's own command, not an installed one";
    }
    if (const auto p = project_folder_of(program)) return "refused: " + program + " lies inside the project " + p->string();
    if (form != Sandbox::own) return "";
    // The sandbox's own probe: bwrap's arguments are the launcher's list of what to hide and mount (a project
    // folder among them), never a file it opens for a caller.
    if (!argv.empty() && argv[0] == process_detail::bwrap_program()) return "";
    const std::filesystem::path base = o.cwd ? *o.cwd : std::filesystem::path();
    if (o.cwd) {
        if (const auto p = project_folder_of(*o.cwd))
            return "refused: an own run's folder " + o.cwd->string() + " lies inside the project " + p->string();
    }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        std::vector<std::string> candidates{a};
        if (const std::size_t eq = a.find('='); a.starts_with("-") && eq != std::string::npos)
            candidates.push_back(a.substr(eq + 1));
        for (const auto& c : candidates) {
            // Longer than any path the system opens (a prompt, a text): not a path. A bare relative word
            // ("-s", "status") names a file only in the run's folder, which is checked above.
            if (c.empty() || c.size() >= 4096 || c.find('\n') != std::string::npos) continue;
            if (c.front() != '/' && c.front() != '.' && c.find('/') == std::string::npos) continue;
            // A text with blanks (a prompt, a message) that names no file is not a path either.
            if (c.find_first_of(" \t") != std::string::npos) {
                std::error_code ec;
                const std::filesystem::path as_path = c.front() == '/' || base.empty() ? std::filesystem::path(c) : base / c;
                if (!std::filesystem::exists(std::filesystem::symlink_status(as_path, ec))) continue;
            }
            if (const auto p = project_folder_of(c, base))
                return "refused: an own run's argument " + c + " lies inside the project " + p->string();
        }
    }
    return "";
}

// A deploy tool loads the project's configuration (a compose file, a site's settings) as this user: from
// its first run on, this process is non-dumpable, so such a child cannot read this process's environment or
// memory through /proc.
}  // namespace process_detail

using process_detail::process_path_forms;
using process_detail::process_inside_or_at;
using process_detail::project_folders;

std::span<const std::string_view> secret_env_names() { return process_detail::SECRET_ENV_NAMES; }

std::vector<std::string> system_setting_names() {
    return {process_detail::SYSTEM_SETTING_NAMES.begin(), process_detail::SYSTEM_SETTING_NAMES.end()};
}

std::vector<std::string> assistant_login_names() {
    return {process_detail::ASSISTANT_LOGIN_NAMES.begin(), process_detail::ASSISTANT_LOGIN_NAMES.end()};
}

std::vector<std::string> desktop_session_names() {
    return {process_detail::DESKTOP_SESSION_NAMES.begin(), process_detail::DESKTOP_SESSION_NAMES.end()};
}

std::vector<std::string> deploy_tool_env(const std::string& tool) {
    std::vector<std::string> out;
    for (const auto& t : process_detail::DEPLOY_TOOL_ENV) {
        if (t.tool != tool) continue;
        for (const auto n : t.names) {
            if (!n.empty()) out.emplace_back(n);
        }
    }
    return out;
}

const char* form_name(Sandbox form) {
    switch (form) {
        case Sandbox::none: return "none";
        case Sandbox::code: return "code";
        case Sandbox::project: return "project";
        case Sandbox::host: return "host";
        case Sandbox::deploy: return "deploy";
        case Sandbox::own: return "own";
    }
    return "?";
}

void note_project_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    // Every process of the node knows it from now on (the deployer's, the operations programs').
    if (!project_folder_of(folder)) record_project(folder);
    auto& reg = project_folders();
    for (const auto& f : process_path_forms(folder, {})) {
        if (f == f.root_path()) continue;  // the root holds everything: never a project folder
        std::lock_guard lock(reg.mu_);
        if (std::find(reg.folders_.begin(), reg.folders_.end(), f) == reg.folders_.end()) reg.folders_.push_back(f);
    }
}

std::optional<std::filesystem::path> project_folder_of(const std::filesystem::path& path,
                                                       const std::filesystem::path& base) {
    if (path.empty()) return std::nullopt;
    const auto forms = process_path_forms(path, base);
    // Of the projects that hold the path, the outermost: a folder inside a project is part of it.
    std::optional<std::filesystem::path> found;
    const auto take = [&](const std::filesystem::path& f) {
        if (!found || process_inside_or_at(*found, f)) found = f;
    };
    // Every folder of the node's projects base, and of every base a run was given (anvilrun's
    // --project-dir), is a project, whether or not this process has met it yet; their dot entries (the
    // registry, the revisions) are the system's own.
    std::vector<std::filesystem::path> bases = recorded_project_bases();
    if (const std::string data_home = setting("YARLO_DATA_HOME"); !data_home.empty())
        bases.push_back(std::filesystem::path(data_home) / "projects");
    for (const auto& named : bases) {
        for (const auto& projects : process_path_forms(named, {})) {
            if (projects == projects.root_path()) continue;
            for (const auto& p : forms) {
                if (!process_inside_or_at(p, projects) || p == projects) continue;
                const std::filesystem::path first = *p.lexically_relative(projects).begin();
                if (!first.empty() && first.string().front() != '.') take(projects / first);
            }
        }
    }
    std::vector<std::filesystem::path> folders = recorded_project_folders();
    {
        auto& reg = project_folders();
        std::lock_guard lock(reg.mu_);
        folders.insert(folders.end(), reg.folders_.begin(), reg.folders_.end());
    }
    for (const auto& f : folders) {
        for (const auto& p : forms) {
            if (process_inside_or_at(p, f)) take(f);
        }
    }
    return found;
}

}  // namespace common
