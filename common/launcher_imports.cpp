#include "common/launcher_imports.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/build_export.h"
#include "common/fs.h"
#include "common/launcher_scan.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/text.h"

namespace common::launcher_imports {
namespace {

namespace fs = std::filesystem;

// The launcher's own sources; the build compiles each alone (outside unity groups), so that its object
// holds nothing else.
const std::vector<std::string> LAUNCHER_SOURCES = {"common/process.cpp", "common/process_spawn.cpp"};

// The launcher's internal start beneath every form's checks, common::process_detail::spawn(...).
const std::string INTERNAL_SPAWN = "_ZN6common14process_detail5spawnE*";

const std::set<std::string> DLSYM_SITES = {"velk/tray/node_host.cpp", "velk/tray/tray_app.cpp",
                                           "common/curl_library.cpp"};

// Why a dlsym site's lookups are not all fixed names of functions that start nothing, or "". Every mention
// of dlsym or dlvsym in its code (comments aside) must be a call whose name argument is a string literal.
std::string dlsym_site_problem(const fs::path& root, const std::string& source) {
    const std::string code = launcher_scan::code_of(read_text(root / source).value_or(""), true);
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

// CLI11 (header-only) reads, when a command line is parsed, the variable an option names with envname().
// Its code in an object that calls no envname() has nothing to read, and is admitted: an inline function
// has a section of its own, ".text.<mangled name>", whatever the optimisation.
constexpr std::string_view CLI11_CODE = "_ZN3CLI3App", CLI11_NAMING = "_ZN3CLI6Option7envname";

// Whether every read of the environment in `object` lies in CLI11's code, with no variable named for it: its
// relocations (objdump -r), grouped by the section they patch, say whose code reads.
bool only_admitted_readers(const fs::path& object) {
    ProcessOptions o;
    o.timeout_s = 300;
    o.max_output = 1u << 30;
    const ProcessResult relocs = run(Sandbox::own, {"objdump", "-r", object.string()}, o);
    const ProcessResult names = run(Sandbox::own, {"nm", object.string()}, o);
    if (!relocs.ok() || !names.ok() || names.out.find(CLI11_NAMING) != std::string::npos) return false;
    const auto& symbols = environment_symbols();
    std::istringstream in(relocs.out);
    std::string section;
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("RELOCATION RECORDS FOR [")) {
            section = line.substr(24, line.find(']') - 24);
            continue;
        }
        std::istringstream fields(line);
        std::string offset, kind, target;
        if (!(fields >> offset >> kind >> target)) continue;
        target = target.substr(0, target.find_first_of("+-@"));
        if (std::find(symbols.begin(), symbols.end(), target) == symbols.end()) continue;
        any = true;
        if (!section.starts_with(".text." + std::string(CLI11_CODE))) return false;
    }
    return any;
}

using build_export::Unit;
// `admit` removes from `found` what an object may import after all, and may give a note for its line.
using Admit = std::function<void(const Unit&, std::vector<std::string>& found, std::string& note)>;

// One line per object of a product target (the build export's) holding a source outside `allowed` that
// imports one of `symbols` beyond what `admit` admits. An unbuilt object is skipped, or, with
// `unbuilt_fails`, a line of its own: it proves nothing.
std::vector<std::string> check_imports_outside(const fs::path& build_dir,
                                               const std::vector<std::string>& symbols,
                                               const std::vector<std::string>& allowed,
                                               const Admit& admit = {}, bool unbuilt_fails = false) {
    build_export::Export ex = build_export::read(build_dir);
    const std::set<std::string> allowed_set(allowed.begin(), allowed.end());
    auto named = [](const Unit& b) {
        return b.object.string() + " (" + b.target + ": " +
               (b.sources.empty() ? "a generated source" : join(b.sources, " ")) + ")";
    };
    std::vector<std::string> problems;
    std::vector<Unit> built;
    for (Unit& b : ex.units) {
        const bool alone_allowed =
            !b.sources.empty() && std::all_of(b.sources.begin(), b.sources.end(),
                                              [&](const auto& s) { return allowed_set.count(s) > 0; });
        std::error_code ec;
        if (!ex.find(b.target)->product || alone_allowed) continue;
        if (fs::exists(b.object, ec)) built.push_back(std::move(b));
        else if (unbuilt_fails)
            problems.push_back(named(b) + ": not built, so nothing shows what it imports");
    }
    std::vector<fs::path> objects;
    for (const Unit& b : built) objects.push_back(b.object);
    const auto imports = imports_among(objects, symbols);
    for (std::size_t i = 0; i < built.size(); ++i) {
        std::vector<std::string> found = imports[i];
        std::string note;
        if (!found.empty() && admit) admit(built[i], found, note);
        if (found.empty()) continue;
        problems.push_back(named(built[i]) + ": imports " + join(found, ", ") +
                           (note.empty() ? "" : " (" + note + ")"));
    }
    return problems;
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

const std::vector<std::string>& environment_symbols() {
    static const std::vector<std::string> names = {"getenv", "secure_getenv", "__secure_getenv",
                                                   "__libc_secure_getenv", "environ", "__environ",
                                                   "_environ"};
    return names;
}

const std::vector<std::string>& thread_start_symbols() {
    // std::thread, std::jthread and std::async all reach _M_start_thread. Asio, compiled in the thread
    // start's object alone (common/thread_asio.cpp), is reached through its entry points that start threads:
    // a thread_pool, a thread of its own, the resolver's work thread (an asynchronous resolve); header-only
    // Asio imports pthread_create itself.
    static const std::vector<std::string> names = {
        "_ZNSt6thread15_M_start_thread*",
        "pthread_create",
        "thrd_create",
        "GOMP_parallel*",
        "g_thread_new",
        "g_thread_try_new",
        "_ZN5boost4asio11thread_poolC*",
        "_ZN5boost4asio6detail12posix_thread12start_thread*",
        "_ZN5boost4asio6detail21resolver_service_base17start_work_thread*"};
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
            index.emplace(objects[i].string(), i);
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
            // A symbol's name (mangled, never demangled) holds no ": ", an object's name may.
            const std::size_t colon = line.rfind(": ");
            const auto object = colon == std::string::npos ? index.end() : index.find(line.substr(0, colon));
            if (object == index.end()) continue;
            std::string name = line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2);
            name = name.substr(0, name.find('@'));  // a versioned reference names the same function
            if (wanted.count(name)) found[object->second].insert(name);
            for (const std::string& p : prefixes)
                if (name.starts_with(p)) found[object->second].insert(p + "*");
        }
    }
    std::vector<std::vector<std::string>> out;
    out.reserve(found.size());
    for (const auto& f : found) out.emplace_back(f.begin(), f.end());
    return out;
}

std::vector<std::string> check_start_imports(const fs::path& build_dir, const fs::path& root) {
    auto admit = [&](const Unit& b, std::vector<std::string>& starts, std::string& note) {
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

std::vector<std::string> check_environment_imports(const fs::path& build_dir) {
    return check_imports_outside(build_dir, environment_symbols(),
                                 {"common/settings_registry.cpp", "common/process_env.cpp"},
                                 [](const Unit& b, std::vector<std::string>& found, std::string&) {
                                     if (only_admitted_readers(b.object)) found.clear();
                                 });
}

std::vector<std::string> check_thread_imports(const fs::path& build_dir) {
    return check_imports_outside(build_dir, thread_start_symbols(),
                                 {"common/thread.cpp", "common/thread_asio.cpp"});
}

}  // namespace common::launcher_imports
