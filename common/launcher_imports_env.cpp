// Environment reads and thread starts, read from the build's objects: the spelling in the source does not
// matter, only what the compiler made the object import.
#include <algorithm>
#include <set>
#include <sstream>

#include "common/build_export.h"
#include "common/launcher_imports.h"
#include "common/process.h"

namespace common::launcher_imports {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

const std::vector<std::string>& environment_symbols() {
    static const std::vector<std::string> names = {"getenv", "secure_getenv", "__secure_getenv", "__libc_secure_getenv",
                                                   "environ", "__environ", "_environ"};
    return names;
}

const std::vector<std::string>& thread_start_symbols() {
    // std::thread, std::jthread and std::async all reach _M_start_thread. Asio, compiled in the thread
    // start's object alone (common/thread_asio.cpp), is reached through its entry points that start threads:
    // a thread_pool, a thread of its own, the resolver's work thread (an asynchronous resolve); header-only
    // Asio imports pthread_create itself.
    static const std::vector<std::string> names = {
        "_ZNSt6thread15_M_start_thread*", "pthread_create", "thrd_create", "GOMP_parallel*", "g_thread_new",
        "g_thread_try_new", "_ZN5boost4asio11thread_poolC*", "_ZN5boost4asio6detail12posix_thread12start_thread*",
        "_ZN5boost4asio6detail21resolver_service_base17start_work_thread*"};
    return names;
}

std::vector<std::string> check_imports_outside(const fs::path& build_dir, const std::vector<std::string>& symbols,
                                               const std::vector<std::string>& allowed, const Admit& admit,
                                               bool unbuilt_fails) {
    build_export::Export ex = build_export::read(build_dir);
    std::set<std::string> product;
    for (const auto& t : ex.targets)
        if (t.product) product.insert(t.name);
    const std::set<std::string> allowed_set(allowed.begin(), allowed.end());
    auto named = [](const BuildObject& b) {
        std::string line = b.object.string() + " (" + b.target + ":";
        for (const auto& s : b.sources) line += " " + s;
        return line + (b.sources.empty() ? " a generated source)" : ")");
    };
    std::vector<std::string> problems;
    std::vector<BuildObject> built;
    for (BuildObject& b : ex.units) {
        const bool alone_allowed = !b.sources.empty() && std::all_of(b.sources.begin(), b.sources.end(), [&](const auto& s) {
            return allowed_set.count(s) > 0;
        });
        std::error_code ec;
        if (!product.count(b.target) || alone_allowed) continue;
        if (fs::exists(b.object, ec)) built.push_back(std::move(b));
        else if (unbuilt_fails) problems.push_back(named(b) + ": not built, so nothing shows what it imports");
    }
    std::vector<fs::path> objects;
    for (const BuildObject& b : built) objects.push_back(b.object);
    const auto imports = imports_among(objects, symbols);
    for (std::size_t i = 0; i < built.size(); ++i) {
        std::vector<std::string> found = imports[i];
        std::string note;
        if (!found.empty() && admit) admit(built[i], found, note);
        if (found.empty()) continue;
        std::string line = named(built[i]) + ": imports";
        for (std::size_t j = 0; j < found.size(); ++j) line += (j ? ", " : " ") + found[j];
        problems.push_back(line + (note.empty() ? "" : " (" + note + ")"));
    }
    return problems;
}

std::vector<std::string> check_environment_imports(const fs::path& build_dir) {
    return check_imports_outside(build_dir, environment_symbols(), {"common/settings_registry.cpp", "common/process_env.cpp"},
                                 [](const BuildObject& b, std::vector<std::string>& found, std::string&) {
                                     if (only_admitted_readers(b.object)) found.clear();
                                 });
}

std::vector<std::string> check_thread_imports(const fs::path& build_dir) {
    return check_imports_outside(build_dir, thread_start_symbols(), {"common/thread.cpp", "common/thread_asio.cpp"});
}

}  // namespace common::launcher_imports
