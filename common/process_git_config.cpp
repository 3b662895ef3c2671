// The repository configuration an earlier repository of a project may bring into the node's git folder when
// it is adopted (project_records.h): runs of the project's code could once write its .git/config, and git
// obeys many of its keys by running a command
// (core.fsmonitor, core.alternateRefsCommand, gpg.*.program with merge.verifySignatures, filter drivers) or
// by writing elsewhere (core.worktree). Overriding each such key by name misses the next one, so the file is
// judged as a whole: every key must be on a short list of settings that run nothing and write nowhere else.
// What the file says is git's to tell: a reader of our own would part from git's on comments, continuations,
// quoting or includes, and git would obey what the reader never saw. So git itself lists the configuration,
// with nothing but the repository's own files in reach.

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "common/process_git.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A key is "section.name" or "section.<any subsection>.name" ('*'), lower case.
constexpr std::array<std::string_view, 20> GIT_INERT_KEYS = {
    "core.repositoryformatversion", "core.filemode",      "core.bare",          "core.logallrefupdates",
    "core.ignorecase",              "core.precomposeunicode", "core.symlinks",  "core.autocrlf",
    "core.eol",                     "core.safecrlf",      "user.name",          "user.email",
    "init.defaultbranch",           "extensions.objectformat", "branch.*.remote", "branch.*.merge",
    "branch.*.rebase",              "remote.*.url",       "remote.*.fetch",     "remote.*.pushurl",
};

// The most configuration git's listing may print; a bigger one is refused rather than half read.
constexpr std::size_t GIT_CONFIG_MAX_BYTES = 1 << 20;

std::string git_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool git_key_inert(const GitConfigEntry& e) {
    for (const std::string_view k : GIT_INERT_KEYS) {
        const std::size_t first = k.find('.'), last = k.rfind('.');
        const bool k_sub = first != last;
        if (k.substr(0, first) == e.section && k.substr(last + 1) == e.name && k_sub == e.subsection.has_value())
            return true;
    }
    return false;
}

// Splits git's "section.subsection.name" (section and name lower case as git prints them; the subsection as
// written, dots and all).
GitConfigEntry git_split_key(const std::string& scope, const std::string& key, const std::string& value) {
    GitConfigEntry e;
    e.scope = scope;
    e.value = value;
    const std::size_t first = key.find('.'), last = key.rfind('.');
    e.section = git_lower(key.substr(0, first));
    e.name = last == std::string::npos ? "" : git_lower(key.substr(last + 1));
    if (first != last) e.subsection = key.substr(first + 1, last - first - 1);
    return e;
}

// The environment git lists the configuration in: no system or global file, nothing of the command line's
// or this process's git variables, no search above the folder.
std::map<std::string, std::string> git_listing_environment(const fs::path& repo) {
    std::map<std::string, std::string> env = {
        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_COUNT", "0"},
        {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"},               {"GIT_OPTIONAL_LOCKS", "0"},
    };
    const fs::path abs = fs::absolute(repo).lexically_normal();
    const fs::path parent = (abs.has_filename() ? abs : abs.parent_path()).parent_path();
    if (!parent.empty()) env["GIT_CEILING_DIRECTORIES"] = parent.string();
    return env;
}

}  // namespace

std::optional<std::vector<GitConfigEntry>> git_config_entries(Sandbox form, const fs::path& repo, std::string& why) {
    std::vector<std::string> argv{"git"};
    ProcessOptions o;
    o.timeout_s = 30;
    o.max_output = GIT_CONFIG_MAX_BYTES;
    o.cwd = repo;
    o.exact_env = git_listing_environment(repo);
    Sandbox listing = Sandbox::own;
    if (form != Sandbox::own) {
        // Over a project git is named the repository folder outright: its search would skip a folder another
        // user owns and list nothing, while the run that follows (as that user) reads it all. The listing
        // runs in the project form, as every read of a project's files does.
        argv.push_back("--git-dir=" + (fs::absolute(repo).lexically_normal() / ".git").string());
        listing = Sandbox::project;
        o.writable = repo;
    }
    for (const char* a : {"config", "--list", "--null", "--show-scope", "--includes"}) argv.emplace_back(a);
    const ProcessResult r = run(listing, argv, o);
    if (!r.ok() || r.out_truncated) {
        why = r.out_truncated ? "a configuration too large to check"
                              : "a configuration git cannot read (" + strip(r.err.empty() ? r.out : r.err) + ")";
        return std::nullopt;
    }
    // Each entry is "scope NUL key LF value NUL" (a key without '=' has no LF and no value).
    std::vector<GitConfigEntry> out;
    std::size_t at = 0;
    const std::string& s = r.out;
    while (at < s.size()) {
        const std::size_t scope_end = s.find('\0', at);
        const std::size_t entry_end = scope_end == std::string::npos ? std::string::npos : s.find('\0', scope_end + 1);
        if (entry_end == std::string::npos) {
            why = "a configuration listing git did not finish";
            return std::nullopt;
        }
        const std::string scope = s.substr(at, scope_end - at);
        const std::string entry = s.substr(scope_end + 1, entry_end - scope_end - 1);
        const std::size_t lf = entry.find('\n');
        out.push_back(git_split_key(scope, entry.substr(0, lf), lf == std::string::npos ? "" : entry.substr(lf + 1)));
        at = entry_end + 1;
    }
    return out;
}

std::string git_repository_refusal(const fs::path& repo) {
    std::error_code ec;
    const fs::path dot_git = repo / ".git";
    const auto st = fs::symlink_status(dot_git, ec);
    if (ec || !fs::exists(st)) return "";  // no repository yet (git init, clone): nothing of the project's to read
    // A .git file (or link) points git at a repository elsewhere, with a configuration the check cannot see.
    if (!fs::is_directory(st)) return dot_git.string() + " is not a repository folder (a file or a link)";
    for (const char* other : {"commondir", "config.worktree"}) {
        if (fs::exists(fs::symlink_status(dot_git / other, ec)))
            return (dot_git / other).string() + " points git at configuration elsewhere";
    }
    std::string why;
    const auto entries = git_config_entries(Sandbox::project, repo, why);
    const fs::path config = dot_git / "config";
    if (!entries) return config.string() + " holds " + why;
    for (const GitConfigEntry& e : *entries) {
        const std::string key = e.section + (e.subsection ? ".<...>." : ".") + e.name;
        // Only the repository's own files are in reach of the listing: any other scope is a source the
        // check does not know, and refused.
        if (e.scope != "local" || !git_key_inert(e)) return config.string() + " holds the setting " + key + ", which git would obey";
        if (e.section == "core" && e.name == "bare") {
            const std::string v = git_lower(strip(e.value));
            if (v != "false" && v != "no" && v != "off" && v != "0")
                return config.string() + " holds the setting core.bare (the folder is not a bare repository)";
        }
    }
    return "";
}

}  // namespace common
