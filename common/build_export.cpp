#include "common/build_export.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/fs.h"
#include "common/json.h"
#include "common/process.h"

namespace common::build_export {
namespace fs = std::filesystem;
namespace {

constexpr const char* PROGRAMS_FOLDER = "programs";

Json read_json_file(const fs::path& p) {
    const auto text = read_text(p);
    if (!text) throw std::runtime_error("cannot read " + p.string());
    return parse_json(*text);
}

bool compiled(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    return ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".C";
}

// `p` relative to `root` when it lies inside it; empty otherwise.
std::string inside(const fs::path& root, const fs::path& p) {
    const fs::path rel = fs::weakly_canonical(p).lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return "";
    return rel.generic_string();
}

fs::path codemodel_file(const fs::path& build_dir) {
    const fs::path reply = build_dir / ".cmake" / "api" / "v1" / "reply";
    std::error_code ec;
    fs::path index;
    for (const auto& e : fs::directory_iterator(reply, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("index-", 0) == 0 && (index.empty() || n > index.filename().string())) index = e.path();
    }
    if (index.empty())
        throw std::runtime_error("no CMake file API reply in " + reply.string() +
                                 ": configure the build folder again (the top CMakeLists.txt asks for the codemodel)");
    const Json j = read_json_file(index);
    for (const auto& o : j.value("objects", Json::array()))
        if (o.value("kind", "") == "codemodel") return reply / o.value("jsonFile", "");
    throw std::runtime_error("the file API reply " + index.string() + " has no codemodel");
}

// Splits a compile command as the shell would for the simple quoting CMake writes.
std::vector<std::string> split_command(const std::string& cmd) {
    std::vector<std::string> out;
    std::string cur;
    bool any = false;
    char quote = 0;
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        const char c = cmd[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < cmd.size()) cur += cmd[++i];
            else cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            any = true;
        } else if (c == '\\' && i + 1 < cmd.size()) {
            cur += cmd[++i];
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any || !cur.empty()) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    if (any || !cur.empty()) out.push_back(cur);
    return out;
}

// The files of a make-style rule "obj: a b \\\n c", as the shell would split them once the line is joined.
std::vector<std::string> make_rule_files(std::string text) {
    const auto colon = text.find(": ");
    if (colon != std::string::npos) text.erase(0, colon + 2);
    for (std::size_t at; (at = text.find("\\\n")) != std::string::npos;) text.replace(at, 2, " ");
    std::replace(text.begin(), text.end(), '\n', ' ');
    return split_command(text);
}

// ninja's deps log: object -> the files the compiler said it read.
std::map<std::string, std::vector<std::string>> ninja_deps(const fs::path& build_dir) {
    std::map<std::string, std::vector<std::string>> deps;
    ProcessOptions o;
    o.timeout_s = 300;
    o.max_output = 1024u * 1024u * 1024u;
    const ProcessResult r = run(Sandbox::own, {"ninja", "-C", build_dir.string(), "-t", "deps"}, o);
    if (!r.ok()) return deps;
    std::istringstream in(r.out);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ' ') {  // "<object>: #deps <n>, deps mtime <t> (VALID)"
            const auto colon = line.find(": #deps");
            const bool valid = colon != std::string::npos && line.find("(VALID)") != std::string::npos;
            current = valid ? line.substr(0, colon) : "";
            if (valid) deps[current];
        } else if (!current.empty()) {
            deps[current].push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return deps;
}

// The preprocessor's own list for one compile command (a unit ninja has not built yet).
std::vector<std::string> preprocessor_deps(const std::string& directory, const std::string& command) {
    std::vector<std::string> args = split_command(command), argv;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i == 0 && fs::path(a).filename() == "ccache") continue;
        if (a == "-o" || a == "-MF" || a == "-MT" || a == "-MQ") { ++i; continue; }
        if (a == "-c" || a == "-MD" || a == "-MMD") continue;
        argv.push_back(a);
    }
    argv.insert(argv.begin() + 1, {"-M", "-MG"});
    ProcessOptions o;
    o.timeout_s = 120;
    o.cwd = directory;
    const ProcessResult r = run(Sandbox::own, argv, o);
    if (!r.ok()) throw std::runtime_error("the preprocessor gave no dependencies for `" + command + "`: " + r.err);
    return make_rule_files(r.out);
}

// The target an object belongs to: CMake writes it below CMakeFiles/<target>.dir/.
std::string object_target(const std::string& output) {
    const std::string key = "CMakeFiles/";
    const auto a = output.find(key);
    if (a == std::string::npos) return "";
    const auto b = output.find(".dir/", a);
    if (b == std::string::npos) return "";
    return output.substr(a + key.size(), b - a - key.size());
}

}  // namespace

void request_codemodel(const fs::path& build_dir) {
    const fs::path q = build_dir / ".cmake" / "api" / "v1" / "query";
    fs::create_directories(q);
    std::ofstream(q / "codemodel-v2");
}

const Target* Export::find(const std::string& name) const {
    for (const auto& t : targets)
        if (t.name == name) return &t;
    return nullptr;
}

std::set<std::string> Export::dependency_closure(const std::string& name) const {
    std::set<std::string> seen;
    std::vector<std::string> todo = {name};
    while (!todo.empty()) {
        const std::string n = todo.back();
        todo.pop_back();
        const Target* t = find(n);
        if (!t) continue;
        for (const auto& d : t->deps)
            if (seen.insert(d).second) todo.push_back(d);
    }
    seen.erase(name);
    return seen;
}

std::vector<std::string> Export::product_files() const {
    std::set<std::string> files;
    for (const auto& t : targets) {
        if (!t.product) continue;
        files.insert(t.sources.begin(), t.sources.end());
        files.insert(t.includes.begin(), t.includes.end());
    }
    return {files.begin(), files.end()};
}

Export read(const fs::path& build_dir_in, bool with_includes) {
    Export ex;
    ex.build_dir = fs::weakly_canonical(build_dir_in);
    const fs::path model_path = codemodel_file(ex.build_dir);
    const Json model = read_json_file(model_path);
    ex.source_root = fs::weakly_canonical(fs::path(model["paths"].value("source", "")));
    const Json& config = model["configurations"].at(0);

    std::map<std::string, std::string> name_of_id;
    for (const auto& t : config.value("targets", Json::array())) name_of_id[t.value("id", "")] = t.value("name", "");
    std::map<std::string, std::size_t> index_of;
    std::set<std::string> dropped;
    // A build folder inside the source root holds what the build generates (unity units, embedded pages):
    // not sources of the project.
    std::string build_prefix = inside(ex.source_root, ex.build_dir);
    if (!build_prefix.empty()) build_prefix += "/";
    auto generated = [&](const std::string& rel) { return !build_prefix.empty() && rel.rfind(build_prefix, 0) == 0; };
    for (const auto& ref : config.value("targets", Json::array())) {
        const Json t = read_json_file(model_path.parent_path() / ref.value("jsonFile", ""));
        Target out;
        out.name = t.value("name", "");
        out.type = t.value("type", "");
        out.folder = t["paths"].value("source", "");
        if (out.folder == ".") out.folder.clear();
        for (const auto& s : t.value("sources", Json::array())) {
            const std::string path = s.value("path", "");
            if (!compiled(path)) continue;
            // The file API names a file below the source root relative to it (a build folder inside it). A
            // file the build makes, by a rule or by configure_file, is no source of the project.
            const fs::path p = fs::path(path).is_absolute() ? fs::path(path) : ex.source_root / path;
            const std::string rel = inside(ex.source_root, p);
            if (s.value("isGenerated", false) || rel.empty() || generated(rel))
                out.generated.push_back(p.lexically_normal().lexically_relative(ex.build_dir).generic_string());
            else
                out.sources.push_back(rel);
        }
        for (const auto& d : t.value("dependencies", Json::array()))
            if (auto it = name_of_id.find(d.value("id", "")); it != name_of_id.end()) out.deps.push_back(it->second);
        // cmake/velk.cmake gives a shipped program (and a module one loads) the FOLDER "programs".
        out.program = t.contains("folder") && t["folder"].value("name", "") == PROGRAMS_FOLDER;
        // The build's own machinery (the precompiled header's carrier under cmake/) is neither product nor
        // test code: it holds no module, and the targets that reuse its header keep their own standing.
        if (!out.sources.empty() &&
            std::all_of(out.sources.begin(), out.sources.end(),
                        [](const std::string& f) { return f.starts_with("cmake/"); })) {
            dropped.insert(out.name);
            continue;
        }
        index_of[out.name] = ex.targets.size();
        ex.targets.push_back(std::move(out));
    }
    for (auto& t : ex.targets)
        std::erase_if(t.deps, [&](const std::string& d) { return dropped.count(d) > 0; });

    // Product code: the programs and every target they reach through the link graph, whatever its name.
    for (const auto& t : ex.targets) {
        if (!t.program) continue;
        ex.targets[index_of[t.name]].product = true;
        for (const auto& d : ex.dependency_closure(t.name))
            if (auto it = index_of.find(d); it != index_of.end()) ex.targets[it->second].product = true;
    }

    if (!with_includes) return ex;
    const fs::path db = ex.build_dir / "compile_commands.json";
    if (!fs::exists(db))
        throw std::runtime_error("no compile database " + db.string() + ": configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON");
    const Json commands = read_json_file(db);
    const auto deps = ninja_deps(ex.build_dir);
    std::map<std::string, std::string> resolved;
    for (const auto& c : commands) {
        std::string output;  // the object, named by the command (CMake 3.25 writes no "output" key)
        const auto args = split_command(c.value("command", ""));
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-o") output = args[i + 1];
        const std::string target = object_target(output);
        const auto at = index_of.find(target);
        if (at == index_of.end()) continue;
        const fs::path dir = c.value("directory", "");
        Unit& unit = ex.units.emplace_back(Unit{(dir / output).lexically_normal(), {}, target});
        const std::string file = c.value("file", "");
        if (file.ends_with(".cxx") && file.find("/Unity/") != std::string::npos) {
            // A unity file includes its sources: "#include "/abs/file.cpp"" lines.
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("#include \"") && line.size() > 11) {
                    const std::string rel = inside(ex.source_root, line.substr(10, line.find('"', 10) - 10));
                    if (!rel.empty()) unit.sources.push_back(rel);
                }
        } else if (std::string rel = inside(ex.source_root, dir / file); !rel.empty()) {
            unit.sources.push_back(rel);
        }
        // ninja names an object as the command does, relative to the build folder.
        const auto logged = deps.find(output);
        const std::vector<std::string> files =
            logged != deps.end() ? logged->second : preprocessor_deps(dir.string(), c.value("command", ""));
        for (const auto& f : files) {
            // Most units include the same headers: resolve each path once.
            auto known = resolved.find(f);
            if (known == resolved.end()) {
                const fs::path p = fs::path(f).is_absolute() ? fs::path(f) : ex.build_dir / f;
                known = resolved.emplace(f, inside(ex.source_root, p)).first;
            }
            const std::string& rel = known->second;
            if (!rel.empty() && !generated(rel)) ex.targets[at->second].includes.insert(rel);
        }
    }
    return ex;
}

}  // namespace common::build_export
