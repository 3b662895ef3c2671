// The repository configuration git may read over a project: a project's own tests and tools can write its
// .git/config (the host form keeps it writable), and git obeys many of its keys by running a command
// (core.fsmonitor, core.alternateRefsCommand, gpg.*.program with merge.verifySignatures, filter drivers) or
// by writing elsewhere (core.worktree). Overriding each such key by name misses the next one, so the file is
// judged as a whole: every key must be on a short list of settings that run nothing and write nowhere else.

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/process_git.h"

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

// The largest configuration file read; a bigger one is refused rather than half read.
constexpr std::size_t GIT_CONFIG_MAX_BYTES = 1 << 20;

std::string git_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool git_key_inert(const std::string& section, bool has_sub, const std::string& name) {
    for (const std::string_view k : GIT_INERT_KEYS) {
        const std::size_t first = k.find('.'), last = k.rfind('.');
        const std::string_view ks = k.substr(0, first), kn = k.substr(last + 1);
        const bool k_sub = first != last;
        if (ks == section && kn == name && k_sub == has_sub) return true;
    }
    return false;
}

// The reason the configuration text is not accepted, or "" when every key in it is inert. Anything the
// reader does not understand is refused, never skipped.
std::string git_config_text_refusal(const std::string& text) {
    std::string section;
    bool has_sub = false;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t at = line.find_first_not_of(" \t\r");
        if (at == std::string::npos || line[at] == '#' || line[at] == ';') continue;
        if (line[at] == '[') {
            const std::size_t close = line.find(']', at);
            if (close == std::string::npos) return "an unreadable line " + std::to_string(line_no);
            std::string head = line.substr(at + 1, close - at - 1);
            const std::size_t quote = head.find('"');
            has_sub = quote != std::string::npos;
            std::string name = has_sub ? head.substr(0, quote) : head;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            if (!has_sub && name.find('.') != std::string::npos) {
                has_sub = true;  // the old [section.subsection] spelling
                name = name.substr(0, name.find('.'));
            }
            section = git_lower(name);
            const std::size_t rest = line.find_first_not_of(" \t\r", close + 1);
            if (rest == std::string::npos || line[rest] == '#' || line[rest] == ';') continue;
            at = rest;  // a key may follow the header on the same line
        }
        std::size_t end = at;
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
        if (end == at || section.empty()) return "an unreadable line " + std::to_string(line_no);
        const std::string name = git_lower(line.substr(at, end - at));
        if (!git_key_inert(section, has_sub, name))
            return "the setting " + section + (has_sub ? ".<...>." : ".") + name;
        // A value continued on the next line ends with a backslash: the next line is still this value.
        std::string value;
        if (const std::size_t eq = line.find('=', end); eq != std::string::npos) value = line.substr(eq + 1);
        const auto continued = [](const std::string& l) {
            std::size_t n = 0;
            while (n < l.size() && l[l.size() - 1 - n] == '\\') ++n;
            return n % 2 == 1;
        };
        while (continued(line)) {
            if (!std::getline(in, line)) break;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++line_no;
        }
        if (section == "core" && name == "bare") {
            value = git_lower(value);
            value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t'; }),
                        value.end());
            if (value != "false" && value != "no" && value != "off" && value != "0")
                return "the setting core.bare (the folder is not a bare repository)";
        }
    }
    return "";
}

}  // namespace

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
    const fs::path config = dot_git / "config";
    const auto cst = fs::symlink_status(config, ec);
    if (ec || !fs::exists(cst)) return "";
    if (!fs::is_regular_file(cst)) return config.string() + " is not a regular file";
    if (fs::file_size(config, ec) > GIT_CONFIG_MAX_BYTES) return config.string() + " is too large to check";
    std::ifstream in(config, std::ios::binary);
    if (!in) return "cannot read " + config.string();
    std::ostringstream text;
    text << in.rdbuf();
    const std::string why = git_config_text_refusal(text.str());
    return why.empty() ? "" : config.string() + " holds " + why + ", which git would obey";
}

}  // namespace common
