#include "common/launcher_imports.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/build_export.h"
#include "common/launcher_scan.h"
#include "common/process.h"
#include "common/regex.h"

namespace common::launcher_imports {
namespace {

namespace fs = std::filesystem;

// The launcher's own sources; the build compiles each alone (outside unity groups), so that its object
// holds nothing else.
const std::vector<std::string> LAUNCHER_SOURCES = {"common/process.cpp", "common/process_spawn.cpp"};

// The launcher's internal start beneath every form's checks, common::process_detail::spawn(...).
const std::string INTERNAL_SPAWN = "_ZN6common14process_detail5spawnE*";

// The sources that may import dlsym while each of their lookups is a literal naming no start.
const std::set<std::string> DLSYM_SITES = {"velk/tray/node_host.cpp", "velk/tray/tray_app.cpp",
                                           "common/curl_library.cpp"};

// Why a dlsym site's lookups are not all fixed names of functions that start nothing, or "". Every mention
// of dlsym or dlvsym in its code (comments aside) must be a call whose name argument is a string literal.
std::string dlsym_site_problem(const fs::path& root, const std::string& source) {
    std::ifstream in(root / source);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string code = launcher_scan::code_of(text, true);
    const std::set<std::string> starts(start_symbols().begin(), start_symbols().end());
    static const Regex MENTION(R"re(\bdlv?sym\b)re");
    static const Regex LITERAL_CALL(R"re(\Gdlv?sym\s*\(\s*[\w:]+\s*,\s*"([^"\\]*)"\s*[,)])re");
    for (const auto& m : MENTION.finditer(code)) {
        const auto call = LITERAL_CALL.search(code, m.start());
        if (!call || call->start() != m.start()) return source + ": a dlsym lookup by a name that is not a literal";
        const std::string name = call->str(1);
        if (starts.count(name)) return source + ": dlsym looks up " + name;
    }
    return "";
}

}  // namespace

// Not `syscall`: libstdc++'s inline futex waits (an atomic's wait, a stop token) import it into every
// object that waits, so a raw system call that starts a program is left to the text scan, which knows the
// call numbers (SYS_execve, __NR_clone, ...).
const std::vector<std::string>& start_symbols() {
    static const std::vector<std::string> names = {
        "execl", "execle", "execlp", "execv", "execve", "execvp", "execvpe", "execveat", "fexecve",
        "posix_spawn", "posix_spawnp", "system", "popen", "fork", "vfork", "_Fork", "clone", "clone3", "dlsym",
        "dlvsym", "wordexp",
        "g_spawn_async", "g_spawn_async_with_fds", "g_spawn_async_with_pipes", "g_spawn_async_with_pipes_and_fds",
        "g_spawn_sync", "g_spawn_command_line_async", "g_spawn_command_line_sync", "g_subprocess_new",
        "g_subprocess_newv", "g_subprocess_launcher_spawn", "g_subprocess_launcher_spawnv", "g_app_info_launch",
        "g_app_info_launch_uris", "g_app_info_launch_uris_async", "g_app_info_launch_default_for_uri",
        "g_app_info_launch_default_for_uri_async", "g_desktop_app_info_launch_uris_as_manager",
        "g_desktop_app_info_launch_uris_as_manager_with_fds", "gtk_show_uri", "gtk_show_uri_on_window",
        "archive_read_support_filter_program", "archive_read_support_filter_program_signature",
        "archive_read_append_filter_program", "archive_read_append_filter_program_signature",
        "archive_write_add_filter_program", INTERNAL_SPAWN,
    };
    return names;
}

std::vector<std::vector<std::string>> imports_among(const std::vector<fs::path>& objects,
                                                    const std::vector<std::string>& names) {
    // A name ending in '*' stands for every symbol it begins (a mangled function's overloads).
    std::set<std::string> wanted;
    std::vector<std::string> prefixes;
    for (const std::string& n : names) {
        if (n.ends_with('*')) prefixes.push_back(n.substr(0, n.size() - 1));
        else wanted.insert(n);
    }
    std::vector<std::set<std::string>> found(objects.size());
    // Several objects to one nm: a start of nm costs more than reading an object, many times over when the
    // machine runs other tests beside this one. Each line names its object ("object: name U").
    constexpr std::size_t per_run = 48;
    for (std::size_t first = 0; first < objects.size(); first += per_run) {
        const std::size_t end = std::min(objects.size(), first + per_run);
        std::vector<std::string> argv = {"nm", "-u", "-P", "-A"};
        std::map<std::string, std::size_t> index;  // an object's name as nm prints it -> its position
        for (std::size_t i = first; i < end; ++i) {
            argv.push_back(objects[i].string());
            index.emplace(objects[i].string() + ": ", i);
        }
        ProcessOptions o;
        o.timeout_s = 300;
        o.max_output = 256 << 20;
        const ProcessResult r = run(Sandbox::own, argv, o);
        if (!r.ok()) {
            const std::string cause = r.err.substr(0, r.err.find('\n'));
            throw std::runtime_error("nm cannot read " + (end - first == 1 ? objects[first].string() : "the objects") +
                                     ": " + cause);
        }
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            // The longest object name that begins the line is its object (a name may hold ": " itself).
            std::size_t at = std::string::npos, skip = 0;
            for (auto it = index.begin(); it != index.end(); ++it) {
                if (line.starts_with(it->first) && it->first.size() > skip) {
                    at = it->second;
                    skip = it->first.size();
                }
            }
            if (at == std::string::npos) continue;
            std::string name = line.substr(skip, line.find(' ', skip) - skip);
            name = name.substr(0, name.find('@'));  // a versioned reference names the same function
            if (wanted.count(name)) found[at].insert(name);
            for (const std::string& p : prefixes)
                if (name.starts_with(p)) found[at].insert(p + "*");
        }
    }
    std::vector<std::vector<std::string>> out;
    out.reserve(found.size());
    for (const auto& f : found) out.emplace_back(f.begin(), f.end());
    return out;
}

std::vector<std::string> check_start_imports(const fs::path& build_dir, const fs::path& root) {
    auto admit = [&](const BuildObject& b, std::vector<std::string>& starts, std::string& note) {
        // The launcher's user-mode network starts its helper through the launcher's own spawn.
        if (b.sources == std::vector<std::string>{"common/process_net.cpp"})
            std::erase(starts, INTERNAL_SPAWN);
        const std::string internal_name = "common::process_detail::spawn";
        std::replace(starts.begin(), starts.end(), INTERNAL_SPAWN, internal_name);
        const auto dlsym = std::find(starts.begin(), starts.end(), "dlsym");
        if (dlsym == starts.end()) return;
        bool site = false;
        for (const std::string& src : b.sources) {
            if (!DLSYM_SITES.count(src)) continue;
            site = true;
            if (note.empty()) note = dlsym_site_problem(root, src);
        }
        if (site && note.empty()) starts.erase(dlsym);
    };
    return check_imports_outside(build_dir, start_symbols(), LAUNCHER_SOURCES, admit, true);
}

}  // namespace common::launcher_imports
