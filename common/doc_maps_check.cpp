// The module maps of the pages against the build's lists of targets and sources.
#include "common/doc_maps_check.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/doc_build.h"
#include "common/regex.h"
#include "common/doc_build.h"

namespace common::settings_doc {
namespace maps_detail {

namespace fs = std::filesystem;

std::string maps_trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

struct TableRow {
    std::vector<std::string> cells;
    std::size_t line = 0;
};

// The rows of the first table after the heading "## <heading>" (or "### <heading>").
std::vector<TableRow> section_table(const std::string& page, const std::string& heading) {
    std::vector<TableRow> rows;
    std::istringstream in(page);
    bool in_section = false, in_table = false, header_seen = false;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.starts_with("#")) {
            if (in_table) break;
            const std::size_t text = line.find_first_not_of('#');
            in_section = text != std::string::npos && maps_trim(line.substr(text)) == heading;
            continue;
        }
        if (!in_section) continue;
        if (!line.starts_with("|")) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        TableRow r;
        r.line = number;
        std::string cur;
        bool ticked = false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '`') ticked = !ticked;
            if (line[i] == '|' && !ticked) {
                r.cells.push_back(maps_trim(cur));
                cur.clear();
            } else {
                cur += line[i];
            }
        }
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        if (!r.cells.empty() && r.cells[0].starts_with("---")) continue;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::string> ticked_names(const std::string& cell) {
    static const Regex NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)`)re");
    std::vector<std::string> out;
    for (const auto& m : NAME.finditer(cell)) out.push_back(m.str(1));
    return out;
}

std::string folder_of_cell(const std::string& cell, const std::string& base) {
    std::string f = cell;
    f.erase(std::remove(f.begin(), f.end(), '`'), f.end());
    f = maps_trim(f);
    while (!f.empty() && f.back() == '/') f.pop_back();
    return base + f;
}

// folder -> the stems of its product sources (.cpp and .h directly in it).
std::map<std::string, std::set<std::string>> stems_by_folder(const fs::path& root) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& rel : product_sources(root)) {
        const fs::path p(rel);
        out[p.parent_path().generic_string()].insert(p.stem().string());
    }
    return out;
}

struct MapPage {
    std::string page, heading, base;
    std::size_t folder_col, modules_col;
    bool parts_follow_module;  // `<m>_tables`, `<m>_internal`, `<m>_detail` go with `<m>`
};

std::vector<std::string> check_module_map(const fs::path& root, const MapPage& mp,
                                          const std::function<bool(const std::string&)>& covered) {
    std::vector<std::string> problems;
    const std::string text = read_text_file(root / mp.page);
    const auto rows = section_table(text, mp.heading);
    if (rows.empty()) return {mp.page + ": no table under \"" + mp.heading + "\""};
    const auto stems = stems_by_folder(root);
    std::map<std::string, std::set<std::string>> named;
    std::map<std::string, std::size_t> row_line;
    for (const auto& r : rows) {
        if (r.cells.size() <= std::max(mp.folder_col, mp.modules_col)) continue;
        const std::string folder = folder_of_cell(r.cells[mp.folder_col], mp.base);
        if (auto [it, fresh] = row_line.emplace(folder, r.line); !fresh) {
            problems.push_back(mp.page + " line " + std::to_string(r.line) + ": a second row for " + folder +
                               "/ (the first is line " + std::to_string(it->second) + ")");
        }
        const auto found = stems.find(folder);
        if (found == stems.end()) {
            problems.push_back(mp.page + " line " + std::to_string(r.line) + ": the row of " + folder +
                               "/ names a folder with no product source");
            continue;
        }
        for (const auto& n : ticked_names(r.cells[mp.modules_col])) {
            named[folder].insert(n);
            if (!found->second.count(n))
                problems.push_back(mp.page + " line " + std::to_string(r.line) + ": the row of " + folder +
                                   "/ names `" + n + "`, which is no source of that folder (no " + folder + "/" +
                                   n + ".cpp or .h)");
        }
    }
    static const std::vector<std::string> PARTS = {"_tables", "_internal", "_detail"};
    for (const auto& [folder, files] : stems) {
        if (!covered(folder)) continue;
        if (!row_line.count(folder)) {
            problems.push_back(folder + "/ has product sources but no row in " + mp.page + " (\"" + mp.heading +
                               "\")");
            continue;
        }
        for (const auto& stem : files) {
            bool ok = named[folder].count(stem) > 0;
            for (const auto& part : PARTS) {
                if (!ok && mp.parts_follow_module && stem.ends_with(part))
                    ok = named[folder].count(stem.substr(0, stem.size() - part.size())) > 0;
            }
            if (!ok)
                problems.push_back(folder + "/" + stem + " (a source of the build) is not named by the row of " +
                                   folder + "/ in " + mp.page + " (line " + std::to_string(row_line[folder]) +
                                   "): add `" + stem + "`");
        }
    }
    return problems;
}

}  // namespace maps_detail

// The arrow line of docs/pipeline.md ("Arrows run one way: a -> b -> c, d -> e."): no library of a later step
// uses one of an earlier step. A step names a folder of pipeline/ (`runner`, `memory/`, `modules`) or `common`.
std::vector<std::string> check_pipeline_arrows(const std::filesystem::path& root) {
    using namespace maps_detail;
    const std::string page = read_text_file(root / "docs" / "pipeline.md");
    static const Regex LINE(R"re(Arrows run one way:\s*([^.]+)\.)re");
    const auto m = LINE.search(page);
    if (!m) return {"docs/pipeline.md: no line \"Arrows run one way: ...\""};
    std::string line = m->str(1);
    std::replace(line.begin(), line.end(), '\n', ' ');
    // step index of each library: a step word matches a library's folder below pipeline/ (or brain/), or common/.
    std::vector<std::vector<std::string>> steps;
    for (std::size_t from = 0;;) {
        const std::size_t at = line.find("->", from);
        std::vector<std::string> words;
        std::istringstream in(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        for (std::string w; std::getline(in, w, ',');) {
            w = maps_trim(w);
            while (!w.empty() && w.back() == '/') w.pop_back();
            if (!w.empty()) words.push_back(w);
        }
        steps.push_back(words);
        if (at == std::string::npos) break;
        from = at + 2;
    }
    auto step_of = [&](const BuildTarget& t) -> int {
        for (std::size_t k = 0; k < steps.size(); ++k) {
            for (const auto& w : steps[k]) {
                if (w == "common" ? t.folder == "common"
                                  : (t.folder == "pipeline/" + w || t.folder.starts_with("pipeline/" + w + "/") ||
                                     t.folder == "pipeline/brain/" + w))
                    return static_cast<int>(k);
            }
        }
        return -1;
    };
    std::map<std::string, const BuildTarget*> libraries;
    const auto targets = build_targets(root);
    for (const auto& t : targets) {
        if (t.product && t.library()) libraries[t.name] = &t;
    }
    std::vector<std::string> problems;
    for (const auto& [name, t] : libraries) {
        const int from = step_of(*t);
        if (from < 0) continue;
        for (const auto& dep : t->deps) {
            const auto d = libraries.find(dep);
            if (d == libraries.end()) continue;
            const int to = step_of(*d->second);
            if (to >= 0 && to < from)
                problems.push_back("docs/pipeline.md: the arrow line \"" + maps_trim(line) + "\" runs one way, but " +
                                   name + " (" + t->folder + "/) uses " + dep + " (" + d->second->folder + "/)");
        }
    }
    for (const auto& step : steps) {
        for (const auto& w : step) {
            bool any = false;
            for (const auto& [name, t] : libraries) {
                any = any || (w == "common" ? t->folder == "common"
                                            : t->folder == "pipeline/" + w || t->folder.starts_with("pipeline/" + w + "/") ||
                                                  t->folder == "pipeline/brain/" + w);
            }
            if (!any) problems.push_back("docs/pipeline.md: the arrow line names " + w + ", which no library's folder is");
        }
    }
    return problems;
}

std::vector<std::string> check_pipeline_map(const std::filesystem::path& root) {
    auto problems = check_pipeline_arrows(root);
    auto more = maps_detail::check_module_map(
        root, {"docs/pipeline.md", "Module name to folder", "", 1, 0, false}, [](const std::string& folder) {
            return folder.starts_with("pipeline/") && !folder.starts_with("pipeline/brain/v2") &&
                   !folder.starts_with("pipeline/brain/v3") && !folder.starts_with("pipeline/brain/abacus");
        });
    problems.insert(problems.end(), more.begin(), more.end());
    return problems;
}

std::vector<std::string> check_brain_engine_map(const std::filesystem::path& root) {
    return maps_detail::check_module_map(
        root, {"docs/brain-engine.md", "Module map", "pipeline/brain/v2/", 0, 1, true},
        [](const std::string& folder) { return folder.starts_with("pipeline/brain/v2/"); });
}

std::vector<std::string> check_architecture_layers(const std::filesystem::path& root) {
    using namespace maps_detail;
    std::vector<std::string> problems;
    const std::string page = "docs/architecture.md";
    const auto rows = section_table(read_text_file(root / page), "Layers");
    if (rows.empty()) return {page + ": no table under \"Layers\""};
    // The build's product libraries (the project's own build helpers in cmake/ are machinery, not modules).
    std::map<std::string, const BuildTarget*> libraries;
    const auto targets = build_targets(root);
    for (const auto& t : targets) {
        if (t.product && t.library() && t.folder != "cmake") libraries[t.name] = &t;
    }
    std::map<std::string, std::size_t> row_of;  // library -> index of its row
    std::map<std::string, std::size_t> line_of;
    std::set<std::string> row_texts;
    static const Regex LIBRARY(R"re(\b[a-z][a-z0-9_]*\b)re");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        if (r.cells.size() < 2) continue;
        const std::string line = std::to_string(r.line);
        if (!row_texts.insert(r.cells[0] + "|" + r.cells[1]).second)
            problems.push_back(page + " line " + line + ": repeats the row of " + r.cells[0] + " " + r.cells[1]);
        const std::string folder = folder_of_cell(r.cells[0], "");
        for (const auto& m : LIBRARY.finditer(r.cells[1])) {
            const std::string lib = m.str();
            const auto it = libraries.find(lib);
            if (it == libraries.end()) {
                problems.push_back(page + " line " + line + ": names the library " + lib +
                                   ", which the build does not declare");
                continue;
            }
            if (it->second->folder != folder)
                problems.push_back(page + " line " + line + ": puts " + lib + " in " + folder + "/, but the build declares it in " +
                                   it->second->folder + "/");
            if (auto [at, fresh] = row_of.emplace(lib, k); !fresh)
                problems.push_back(page + " line " + line + ": names " + lib + " again (first on line " +
                                   std::to_string(line_of[lib]) + ")");
            else
                line_of[lib] = r.line;
        }
    }
    for (const auto& [name, t] : libraries) {
        if (!row_of.count(name))
            problems.push_back("the library " + name + " (" + t->folder + "/) has no row in " + page + " (\"Layers\")");
    }
    // Each library uses only libraries of its own row or of the rows above it.
    for (const auto& [name, k] : row_of) {
        for (const auto& dep : libraries.at(name)->deps) {
            const auto d = row_of.find(dep);
            if (d != row_of.end() && d->second > k)
                problems.push_back(page + ": " + name + " (line " + std::to_string(line_of[name]) + ") uses " + dep +
                                   ", which the table lists below it (line " + std::to_string(line_of[dep]) +
                                   "); dependencies point up the table");
        }
    }
    return problems;
}

}  // namespace common::settings_doc
