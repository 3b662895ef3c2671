// The other direction of the unused check: every third-party module the folder's code imports must come
// from a declared requirement, or from what a declared requirement itself installs. An import nothing
// declares works on the machine that happens to have it and fails on the next.

#include <map>
#include <set>

#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/modules/audit/dependency_manager.h"
#include "pipeline/modules/audit/dependency_manager_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::audit {

namespace fs = std::filesystem;

namespace {

// A test's imports (pytest, the test client's helpers) are the test tools', not the program's requirements.
bool test_file(const fs::path& rel) {
    for (const auto& part : rel.parent_path())
        if (part == "tests" || part == "test") return true;
    const std::string name = rel.filename().string();
    return name == "conftest.py" || name.starts_with("test_") || name.ends_with("_test.py");
}

// Answers, for the imported names, those no declared distribution (nor what it requires, transitively)
// provides; the standard library's modules never count. Reads only the interpreter's installed metadata.
constexpr const char* kUndeclaredScript = R"PY(import importlib.metadata as md
import json
import re
import sys

data = json.load(sys.stdin)


def norm(name):
    return re.sub(r"[-_.]+", "-", name).lower()


provided = {m: {norm(d)} for m, d in data["aliases"].items()}
for module, dists in md.packages_distributions().items():
    provided.setdefault(module, set()).update(norm(d) for d in dists)
seen = {norm(d) for d in data["declared"]}
todo = list(seen)
while todo:
    try:
        reqs = md.requires(todo.pop()) or []
    except md.PackageNotFoundError:
        continue
    for req in reqs:
        if "extra ==" in req:
            continue
        name = norm(re.split(r"[\s;<>=!~\[(]", req, maxsplit=1)[0])
        if name and name not in seen:
            seen.add(name)
            todo.append(name)
out = []
for module in data["imports"]:
    if module in sys.stdlib_module_names:
        continue
    if provided.get(module, {norm(module)}) & seen:
        continue
    out.append(module)
json.dump(out, sys.stdout)
)PY";

}  // namespace

void DependencyManager::check_undeclared(DepReport& report, const std::vector<std::string>& python,
                                         std::vector<std::string>& gaps) const {
    std::error_code ec;
    const bool manifest = fs::is_regular_file(project_path_ / "requirements.txt", ec) ||
                          fs::is_regular_file(project_path_ / "pyproject.toml", ec);
    if (!manifest) return;
    // The project's own modules and packages, wherever they lie: importing them needs no requirement.
    std::set<std::string> local;
    std::map<std::string, std::string> first_use;  // top-level module -> "<file>:<line>"
    const auto files = quality::project_files(project_path_, tables::PYTHON_SKIP_DIRS);
    for (const auto& rel : files) {
        if (quality::extension_of(rel) != ".py") continue;
        local.insert(rel.stem().string());
        for (const auto& part : rel.parent_path()) local.insert(part.string());
    }
    for (const auto& rel : files) {
        if (quality::extension_of(rel) != ".py" || test_file(rel)) continue;
        const auto text = quality::read_project_text(project_path_ / rel);
        if (!text) continue;
        quality::for_each_line(*text, [&](std::string_view line, std::size_t number) {
            const std::string_view s = quality::strip_view(line);
            const bool plain = s.starts_with("import ");
            if (!plain && !s.starts_with("from ")) return;
            const auto words = common::split(s);
            if (words.size() < 2 || words[1].starts_with(".")) return;
            std::vector<std::string> modules = {words[1]};
            // "import a, b" names several modules.
            if (plain) modules = common::split(std::string(s.substr(7)), ",");
            for (auto module : modules) {
                module = common::strip(module);
                module = module.substr(0, module.find_first_of(". "));
                if (module.empty() || local.count(module) || first_use.count(module)) continue;
                first_use[module] = rel.generic_string() + ":" + std::to_string(number);
            }
        });
    }
    if (first_use.empty()) return;
    common::Json input = {{"declared", python}, {"imports", common::Json::array()}, {"aliases", common::Json::object()}};
    for (const auto& a : tables::MODULE_DISTRIBUTIONS) input["aliases"][std::string(a.module)] = a.distribution;
    for (const auto& [module, where] : first_use) input["imports"].push_back(module);
    common::ProcessOptions options;
    options.timeout_s = 60;
    options.stdin_data = common::dumps(input);
    // The interpreter's installed metadata only, outside the project: nothing of the project is loaded.
    const auto run = common::run(common::Sandbox::own, {common::python_interpreter(), "-I", "-c", kUndeclaredScript},
                                 options);
    common::Json undeclared;
    try {
        if (run.ok()) undeclared = common::parse_json(run.out);
    } catch (const std::exception&) {
    }
    if (!undeclared.is_array()) {
        gaps.push_back("the imports could not be compared with the requirements: " +
                       (run.missing ? std::string("python3 not found") : common::strip(run.err + run.out)));
        return;
    }
    const std::string manifest_name =
        fs::is_regular_file(project_path_ / "requirements.txt", ec) ? "requirements.txt" : "pyproject.toml";
    for (const auto& m : undeclared) {
        if (!m.is_string()) continue;
        const std::string module = m.get<std::string>();
        DepIssue issue;
        issue.category = "undeclared";
        issue.package = module;
        issue.severity = "high";
        issue.message = first_use[module] + ": '" + module + "' is imported but no requirement in " + manifest_name +
                        " provides it";
        issue.recommendation = "Declare the package that provides '" + module + "' in " + manifest_name + ".";
        report.issues.push_back(std::move(issue));
    }
}

}  // namespace pipeline::modules::audit
