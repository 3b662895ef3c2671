#include "common/process_git.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "common/project_records.h"
#include "common/text.h"


namespace common {
namespace {

namespace fs = std::filesystem;

// What the repository's configuration could otherwise make git run, replaced by inert values; the command
// scope outranks every file git reads.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> GIT_FIXED_CONFIG = {{
    {"core.fsmonitor", "false"},
    {"core.hooksPath", "/dev/null"},
    {"core.pager", "cat"},
    {"core.editor", "true"},
    {"sequence.editor", "true"},
    {"core.askPass", ""},
    {"core.sshCommand", "ssh"},
    {"core.gitProxy", ""},
    {"core.attributesFile", "/dev/null"},
    {"credential.helper", ""},
    {"diff.external", ""},
    {"gpg.program", "gpg"},
    {"commit.gpgSign", "false"},
    {"tag.gpgSign", "false"},
    {"tag.forceSignAnnotated", "false"},
    {"protocol.ext.allow", "never"},
    {"safe.bareRepository", "explicit"},
    {"submodule.recurse", "false"},
    {"fetch.recurseSubmodules", "false"},
    {"push.recurseSubmodules", "no"},
    {"status.submoduleSummary", "false"},
    {"init.templateDir", ""},
    {"gc.auto", "0"},
    {"maintenance.auto", "false"},
    {"core.untrackedCache", "false"},
    {"uploadpack.packObjectsHook", ""},
}};

// The user's own name and e-mail for commits, read once from the global configuration alone (reading a
// configuration file runs nothing); the repository's configuration may still set its own.
std::map<std::string, std::string> git_identity() {
    static std::once_flag once;
    static std::map<std::string, std::string>* identity = new std::map<std::string, std::string>();
    std::call_once(once, [] {
        for (const auto& [key, names] : {std::pair<const char*, std::array<const char*, 2>>{
                                             "user.name", {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}},
                                         {"user.email", {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}}}) {
            ProcessOptions o;
            o.timeout_s = 10;
            o.cwd = "/";
            o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
            const ProcessResult r = run(Sandbox::own, {"git", "config", "--global", "--get", key}, o);
            const std::string value = strip(r.out);
            if (r.ok() && !value.empty())
                for (const char* n : names) (*identity)[n] = value;
        }
    });
    return *identity;
}

// Whether this process's environment names git's identity variable `name` itself.
bool git_identity_given(const std::string& name) {
    static const SettingName NAMES[] = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"};
    for (const SettingName& n : NAMES)
        if (n.declaration().name == name) return setting_given(n);
    return false;
}

// Whether the git command records a commit or an annotated tag, and so needs the committer's identity.
bool git_records_commits(const std::vector<std::string>& args) {
    const auto sub = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with("-"); });
    if (sub == args.end()) return false;
    for (const char* c : {"commit", "merge", "revert", "cherry-pick", "am", "rebase", "stash", "notes"}) {
        if (*sub == c) return true;
    }
    if (*sub != "tag") return false;
    return std::any_of(sub + 1, args.end(), [](const std::string& a) {
        return a == "-a" || a == "-m" || a == "-s" || a == "--annotate" || a == "--sign" || a.starts_with("--message");
    });
}

}  // namespace

fs::path git_work_tree_of(const fs::path& folder) {
    std::error_code ec;
    const fs::path start = fs::absolute(folder, ec).lexically_normal();
    for (fs::path p = start; !p.empty(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p / ".git", ec))) return p;
        if (p == p.root_path()) break;
    }
    return start;
}

std::vector<std::string> git_config_overrides(const std::vector<GitConfigEntry>& configured) {
    std::vector<std::string> out;
    for (const auto& [k, v] : GIT_FIXED_CONFIG) out.push_back(std::string(k) + "=" + std::string(v));
    // A driver runs only where the configuration gives it a command, so the drivers git itself lists are
    // every one there is, whatever the attribute files name.
    std::set<std::pair<std::string, std::string>> drivers;
    for (const GitConfigEntry& e : configured) {
        if (e.subsection && (e.section == "filter" || e.section == "diff" || e.section == "merge"))
            drivers.emplace(e.section, *e.subsection);
    }
    for (const auto& [kind, name] : drivers) {
        if (kind == "filter") {
            for (const char* key : {"clean", "smudge", "process"}) out.push_back("filter." + name + "." + key + "=");
            out.push_back("filter." + name + ".required=false");
        } else if (kind == "diff") {
            out.push_back("diff." + name + ".textconv=");
            out.push_back("diff." + name + ".command=");
        } else {
            out.push_back("merge." + name + ".driver=false");
        }
    }
    return out;
}

std::map<std::string, std::string> git_environment(const fs::path& repo, bool read_only,
                                                   const std::vector<GitConfigEntry>& configured) {
    std::map<std::string, std::string> env = {
        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_ATTR_NOSYSTEM", "1"},
        {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""},                {"GIT_PAGER", "cat"},
        {"GIT_EDITOR", "true"},       {"GIT_SEQUENCE_EDITOR", "true"},    {"GIT_TEMPLATE_DIR", ""},
    };
    // No search above the folder: a project without .git must not pick up the configuration of a repository
    // it happens to sit in.
    const fs::path abs = fs::absolute(repo).lexically_normal();
    const fs::path parent = (abs.has_filename() ? abs : abs.parent_path()).parent_path();
    if (!parent.empty()) env["GIT_CEILING_DIRECTORIES"] = parent.string();
    if (read_only) env["GIT_OPTIONAL_LOCKS"] = "0";
    // Each setting goes by the environment (GIT_CONFIG_KEY_n), so a driver name holding '=' stays whole.
    const auto overrides = git_config_overrides(configured);
    env["GIT_CONFIG_COUNT"] = std::to_string(overrides.size());
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const std::size_t eq = overrides[i].rfind('=');
        env["GIT_CONFIG_KEY_" + std::to_string(i)] = overrides[i].substr(0, eq);
        env["GIT_CONFIG_VALUE_" + std::to_string(i)] = overrides[i].substr(eq + 1);
    }
    return env;
}

ProcessResult run_git(Sandbox form, const fs::path& repo, const std::vector<std::string>& args,
                      ProcessOptions options) {
    // The deploy form runs outside the sandbox, as the own form does, and never over a project: git is no
    // host service manager.
    if (form == Sandbox::code || form == Sandbox::none || form == Sandbox::deploy) {
        ProcessResult r;
        r.start_errno = EINVAL;
        r.err = std::string("git does not run in the ") + form_name(form) + " form";
        return r;
    }
    // A repository may configure any driver, and each one git lists is switched off.
    std::vector<GitConfigEntry> configured;
    const auto refused = [&](const std::string& why) {
        ProcessResult r;
        r.start_errno = EPERM;
        r.err = "refused: git does not run over " + repo.string() + ": " + why;
        return r;
    };
    const auto sub =
        std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with("-"); });
    const std::string subcommand = sub == args.end() ? std::string() : *sub;
    std::vector<std::string> location;
    fs::path location_tree;
    if (form != Sandbox::own) {
        // A project's repository is the node's git folder of its record, with the whole project as the work
        // tree wherever in it git starts: what the project holds (a .git of a run's, a link in its place) is
        // never where git looks for it.
        std::error_code ec;
        const fs::path abs = fs::absolute(repo, ec).lexically_normal();
        const fs::path work_tree = project_folder_of(abs).value_or(abs);
        note_project_folder(work_tree);
        std::string why;
        const auto git_dir = project_git_dir(work_tree, subcommand == "init", why);
        if (!git_dir) return refused(why);
        // A driver the node's git folder configures (the operator's own, say) runs for no path either: git
        // lists that configuration, which lies where no run reaches, and each driver is switched off.
        if (subcommand != "init" && fs::exists(fs::symlink_status(*git_dir, ec))) {
            auto listed = git_config_entries(Sandbox::own, *git_dir, why);
            if (!listed) return refused(why);
            configured = std::move(*listed);
        }
        location = {"--git-dir=" + git_dir->string(), "--work-tree=" + work_tree.string()};
        location_tree = work_tree;
        options.repository = *git_dir;
    } else {
        std::string why;
        auto listed = git_config_entries(Sandbox::own, repo, why);
        if (!listed) {
            ProcessResult r;
            r.start_errno = EPERM;
            r.err = "refused: git does not run over " + repo.string() + ": " + why;
            return r;
        }
        configured = std::move(*listed);
    }
    options.cwd = repo;
    std::map<std::string, std::string> env;
    if (git_records_commits(args)) {
        for (const auto& [k, v] : git_identity()) {
            if (!git_identity_given(k)) env[k] = v;  // this process's own identity variables come first
        }
    }
    for (auto& [k, v] : options.extra_env) env[k] = v;
    for (auto& [k, v] : git_environment(repo, form == Sandbox::project, configured)) env[k] = v;

    options.extra_env = std::move(env);
    // The committer's identity is git's own setting, never a secret.
    for (const char* n : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
        options.pass_env.emplace_back(n);
    std::vector<std::string> argv{"git", "--no-pager"};
    argv.insert(argv.end(), location.begin(), location.end());
    const std::size_t first_arg = argv.size();
    argv.insert(argv.end(), args.begin(), args.end());
    const auto sub_at = argv.begin() + first_arg + (sub - args.begin());
    if (sub_at != argv.end()) {
        std::vector<std::string> options_of_sub;
        // A gitlink's folder is content, never a repository git enters: a submodule's own configuration
        // (its filters, its fsmonitor) would run in a git of its own, which the settings here do not reach,
        // and its .gitmodules entry outranks every setting but the command line's.
        if (*sub_at == "status" || *sub_at == "diff") options_of_sub.push_back("--ignore-submodules=all");
        // A remote's configured upload-pack or receive-pack is a command run here (a local path's remote):
        // the command line's own outranks it.
        // A repository the caller shows the run read-only (a deployment's local remote) is one git may read,
        // whoever owns it: a root node's runs are a user of their own, and git refuses another user's
        // repository. git gives the command line's settings to no program it starts over another
        // repository, so they go on upload-pack's own command line (which git runs through the shell).
        std::string trusted;
        for (const fs::path& shown : options.readonly_files) {
            std::error_code ec;
            if (!fs::is_directory(shown, ec)) continue;
            std::string quoted;
            for (const char c : fs::absolute(shown).lexically_normal().string()) quoted += c == '\'' ? "'\\''" : std::string(1, c);
            trusted += " -c safe.directory='" + quoted + "'";
        }
        const std::string upload_pack = trusted.empty() ? "git-upload-pack" : "git" + trusted + " upload-pack";
        if (*sub_at == "fetch" || *sub_at == "pull" || *sub_at == "ls-remote" || *sub_at == "clone")
            options_of_sub.push_back("--upload-pack=" + upload_pack);
        else if (*sub_at == "push")
            options_of_sub.push_back("--receive-pack=git-receive-pack");
        argv.insert(sub_at + 1, options_of_sub.begin(), options_of_sub.end());
    }
    options.writes_repository = form == Sandbox::host;
    ProcessResult r = run(form, argv, options);
    if (r.ok() && subcommand == "init" && options.repository)
        name_repository(location_tree, *options.repository);
    return r;
}

}  // namespace common
