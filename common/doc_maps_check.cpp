/*
 * Compares the tables and arrow lines of the documentation pages with the build's export and
 * returns the mismatches as lines of text. check_doc_maps runs the checks in a fixed order over
 * one shared list of problems, to which they append. A check reads its page, takes a table through
 * section_table or a line through a regex, and holds it against the export's product files or link
 * graph. The table checks go both ways: what a page names must exist in the build, and what the
 * build holds must be named.
 */
#include "common/doc_maps_check.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/fs.h"
#include "common/regex.h"
#include "common/text.h"

namespace common::settings_doc {
namespace maps_detail {

namespace fs = std::filesystem;
using build_export::Export;
using build_export::Target;

// Without a value from read_text the page counts as empty, so the checks report a missing table or
// line and go on.
std::string read_page(const Export& ex, const std::string& page) { return read_text(ex.source_root / page).value_or(""); }

// The text between the pipes, with the row's line number in the page, counted from 1, for the
// messages.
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
            // A heading ends a table already begun; before that it decides whether the lines below
            // it belong to the section.
            if (in_table) break;
            const std::size_t text = line.find_first_not_of('#');
            // The number of '#' signs does not matter, and a line of nothing else opens no
            // section.
            in_section = text != std::string::npos && strip(line.substr(text)) == heading;
            continue;
        }
        if (!in_section) continue;
        if (!line.starts_with("|")) {
            // Text between the heading and the table is skipped, but the first line without a
            // leading pipe after the table began ends it.
            if (in_table) break;
            continue;
        }
        in_table = true;
        TableRow r;
        r.line = number;
        std::string cur;
        bool ticked = false;
        // Starts past the leading pipe and stores a cell when its closing pipe is met, so "| a | b
        // |" gives "a" and "b". A pipe between backticks belongs to the cell's text.
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '`') ticked = !ticked;
            if (line[i] == '|' && !ticked) {
                r.cells.push_back(strip(cur));
                cur.clear();
            } else {
                cur += line[i];
            }
        }
        // The first row holds the column titles and is not returned.
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        if (!r.cells.empty() && r.cells[0].starts_with("---")) continue;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Takes plain identifiers between backticks: `foo` counts, while `foo.cpp` and `a/b` do not.
std::vector<std::string> ticked_names(const std::string& cell) {
    static const Regex NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)`)re");
    std::vector<std::string> out;
    for (const auto& m : NAME.finditer(cell)) out.push_back(m.str(1));
    return out;
}

// A row's folder: relative to the page's base, unless the cell spells a path from the base's top folder.
std::string folder_of_cell(const std::string& cell, const std::string& base) {
    std::string f = cell;
    f.erase(std::remove(f.begin(), f.end(), '`'), f.end());
    f = strip(f);
    while (!f.empty() && f.back() == '/') f.pop_back();
    // With the base pipeline/brain/v2/ the top is "pipeline/": a cell pipeline/x/ stays
    // pipeline/x, and x/ becomes pipeline/brain/v2/x. For an empty base, find gives npos, npos + 1
    // wraps to 0, and the top is empty.
    const std::string top = base.substr(0, base.find('/') + 1);
    if (!top.empty() && f.starts_with(top)) return f;
    return base + f;
}

// folder -> the stems of the product files directly in it (compiled sources and included project files).
std::map<std::string, std::set<std::string>> stems_by_folder(const Export& ex) {
    // A set, so x.cpp and x.h in one folder give the single stem x.
    std::map<std::string, std::set<std::string>> out;
    for (const auto& rel : ex.product_files())
        out[fs::path(rel).parent_path().generic_string()].insert(fs::path(rel).stem().string());
    return out;
}

// INTERFACE_LIBRARY is not among the types, so a target of that type is not taken for a library by
// these checks.
bool is_library(const Target& t) {
    return t.type == "STATIC_LIBRARY" || t.type == "SHARED_LIBRARY" || t.type == "MODULE_LIBRARY" ||
           t.type == "OBJECT_LIBRARY";
}

// The product libraries of the build by name (or all its libraries: a module no program links yet still
// has its row).
std::map<std::string, const Target*> product_libraries(const Export& ex, bool product_only = true) {
    // The pointers refer into ex.targets, so the map is valid while `ex` lives and its targets
    // stay unchanged.
    std::map<std::string, const Target*> out;
    for (const auto& t : ex.targets)
        if ((t.product || !product_only) && is_library(t)) out[t.name] = &t;
    return out;
}

// The added slash keeps a sibling such as pipeline/brain/v20 from matching v2.
bool in_brain_engines(const std::string& folder) {
    for (const std::string engine : {"pipeline/brain/v2", "pipeline/brain/v3", "pipeline/brain/abacus"})
        if (folder == engine || folder.starts_with(engine + "/")) return true;
    return false;
}

// Says where a table stands and how to read it: page and heading locate it, base goes before its
// folder cells, and the two columns count from 0.
struct MapPage {
    std::string page, heading, base;
    std::size_t folder_col, modules_col;
    bool parts_follow_module;  // `<m>_tables`, `<m>_internal`, `<m>_detail` go with `<m>`
};

// The folder stands in the second column of this table and in the first of the other two.
const MapPage PIPELINE_MAP{"docs/pipeline.md", "Module name to folder", "", 1, 0, false};
const MapPage BRAIN_MAP{"docs/brain-engine.md", "Module map", "pipeline/brain/v2/", 0, 1, true};
const MapPage LAYERS{"docs/architecture.md", "Layers", "", 0, 1, false};

// Works in two passes. The first goes from the rows to the build and fills `named` and `row_line`;
// the second goes from the build's folders to the rows and needs both complete. `covered` picks
// the folders that must have a row, while the rows themselves are checked whatever their folder.
void check_module_map(const Export& ex, const MapPage& mp, std::vector<std::string>& problems,
                      const std::function<bool(const std::string&)>& covered) {
    const auto rows = section_table(read_page(ex, mp.page), mp.heading);
    if (rows.empty()) return problems.push_back(mp.page + ": no table under \"" + mp.heading + "\"");
    const auto stems = stems_by_folder(ex);
    std::map<std::string, std::set<std::string>> named;
    std::map<std::string, std::size_t> row_line;
    for (const auto& r : rows) {
        // A row too short for both columns is passed over: with columns 0 and 1 it needs at least
        // two cells.
        if (r.cells.size() <= std::max(mp.folder_col, mp.modules_col)) continue;
        const std::string folder = folder_of_cell(r.cells[mp.folder_col], mp.base);
        // emplace leaves the first row's line in place for the message. A second row is reported,
        // yet the names in it still count for the folder.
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
            // operator[] gives an empty set for a folder whose row ticks no valid name, so its
            // files are then reported one by one.
            bool ok = named[folder].count(stem) > 0;
            for (const auto& part : PARTS) {
                // When the row names x, the stem x_tables passes too: the 7 characters of
                // "_tables" are cut off and x is looked up.
                if (!ok && mp.parts_follow_module && stem.ends_with(part))
                    ok = named[folder].count(stem.substr(0, stem.size() - part.size())) > 0;
            }
            if (!ok)
                problems.push_back(folder + "/" + stem + " (a source of the build) is not named by the row of " +
                                   folder + "/ in " + mp.page + " (line " + std::to_string(row_line[folder]) +
                                   "): add `" + stem + "`");
        }
    }
}

// A line "<lead> a -> b, c -> d." (or "a <- b <- c;"): the steps in the order they use each other, the first
// using the later ones. `matches(word, folder)` tells whether a library's folder belongs to a step's word. No
// library of a step reaches, through the link graph, a library of an earlier step.
void check_arrow_line(const Export& ex, const std::string& page, const std::string& lead,
                      std::vector<std::string>& problems,
                      const std::function<bool(const std::string&, const std::string&)>& matches) {
    // `lead` becomes part of the pattern, so regex characters in it would act as such. The capture
    // ends at the first '.' or ';' and may cross line breaks, which are turned into spaces below.
    const Regex LINE(lead + R"re(\s*([^.;]+)[.;])re");
    const auto m = LINE.search(read_page(ex, page));
    if (!m) return problems.push_back(page + ": no line \"" + lead + " ...\"");
    std::string line = m->str(1);
    std::replace(line.begin(), line.end(), '\n', ' ');
    const bool leftward = line.find("<-") != std::string::npos;
    const std::string arrow = leftward ? "<-" : "->";
    std::vector<std::vector<std::string>> steps;
    // Cuts the line at the arrows, then the parts at commas and " and ": "a -> b and c, d/" gives
    // the steps {a} and {b, c, d}. The part after the last arrow has none to find, and ends the
    // loop once it is stored.
    for (std::size_t from = 0;;) {
        const std::size_t at = line.find(arrow, from);
        std::vector<std::string> words;
        std::string part = line.substr(from, at == std::string::npos ? std::string::npos : at - from);
        for (std::size_t and_at; (and_at = part.find(" and ")) != std::string::npos;) part.replace(and_at, 5, ",");
        for (std::string w : split(part, ",")) {
            w = strip(w);
            while (!w.empty() && w.back() == '/') w.pop_back();
            if (!w.empty()) words.push_back(w);
        }
        steps.push_back(words);
        if (at == std::string::npos) break;
        // Both arrows are two characters long.
        from = at + 2;
    }
    // In "a <- b" it is b that uses a; reversed, the steps run from user to used, as the check
    // below expects.
    if (leftward) std::reverse(steps.begin(), steps.end());
    const auto libraries = product_libraries(ex);
    // The first step with a matching word wins; -1 stands for a library that no step names.
    auto step_of = [&](const Target& t) -> int {
        for (std::size_t k = 0; k < steps.size(); ++k)
            for (const auto& w : steps[k])
                if (matches(w, t.folder)) return static_cast<int>(k);
        return -1;
    };
    for (const auto& [name, t] : libraries) {
        const int from = step_of(*t);
        if (from < 0) continue;
        // The closure also holds indirect dependencies, so a link that passes through a library
        // outside the steps is still found.
        for (const auto& dep : ex.dependency_closure(name)) {
            const auto d = libraries.find(dep);
            if (d == libraries.end()) continue;
            const int to = step_of(*d->second);
            // For "a -> b", a is step 0 and b is step 1: a library of b that reaches one of a has
            // from = 1 and to = 0 and is reported. Libraries of the same step may use each other.
            if (to >= 0 && to < from)
                problems.push_back(page + ": the line \"" + strip(line) + "\" runs one way, but " + name + " (" +
                                   t->folder + "/) uses " + dep + " (" + d->second->folder + "/)");
        }
    }
    // A misspelt word matches no folder, and its libraries would silently drop out of the order
    // check above.
    for (const auto& step : steps) {
        for (const auto& w : step) {
            bool any = false;
            for (const auto& [name, t] : libraries) any = any || matches(w, t->folder);
            if (!any) problems.push_back(page + ": the arrow line names " + w + ", which no library's folder is");
        }
    }
}

void check_architecture_layers(const Export& ex, std::vector<std::string>& problems) {
    const std::string page = LAYERS.page;
    const auto rows = section_table(read_page(ex, page), LAYERS.heading);
    if (rows.empty()) return problems.push_back(page + ": no table under \"Layers\"");
    const auto libraries = product_libraries(ex);
    // Rows are looked up among the declared libraries, so one that no product uses may be listed;
    // the product libraries are the ones that must be.
    const auto declared = product_libraries(ex, false);
    std::map<std::string, std::size_t> row_of;  // library -> index of its row
    std::map<std::string, std::size_t> line_of;
    std::set<std::string> row_folders;
    // Takes lower-case words with or without backticks, so ordinary prose in the libraries column
    // would be reported as undeclared libraries.
    static const Regex LIBRARY(R"re(\b[a-z][a-z0-9_]*\b)re");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        if (r.cells.size() < 2) continue;
        const std::string line = std::to_string(r.line);
        const std::string folder = folder_of_cell(r.cells[0], "");
        // Noted before the libraries are checked, so a folder with a wrong library name is not
        // also reported as having no row.
        row_folders.insert(folder);
        for (const auto& m : LIBRARY.finditer(r.cells[1])) {
            const std::string lib = m.str();
            const auto it = declared.find(lib);
            if (it == declared.end()) {
                problems.push_back(page + " line " + line + ": names the library " + lib +
                                   ", which the build does not declare");
                continue;
            }
            if (it->second->folder != folder)
                problems.push_back(page + " line " + line + ": puts " + lib + " in " + folder +
                                   "/, but the build declares it in " + it->second->folder + "/");
            // The first row that names a library stays its place in the order, and line_of keeps
            // the line to go with it.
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
    // The folders of pipeline/ are the pipeline's and the brain engines' pages' to map.
    for (const auto& [folder, stems] : stems_by_folder(ex)) {
        // Files directly in the source root have the empty folder, which is not exempt; the
        // message shows it as "./".
        if (folder.starts_with("pipeline/") || row_folders.count(folder)) continue;
        const std::string some = join({stems.begin(), stems.end()}, ", ");
        problems.push_back((folder.empty() ? std::string(".") : folder) + "/ holds product files (" + some +
                           ") but no row in " + page + " (\"Layers\")");
    }
    // Each library reaches only libraries of its own row or of the rows above it, through whatever targets
    // the link graph passes (a library off the table, a program, an object library).
    for (const auto& [name, k] : row_of) {
        for (const auto& dep : ex.dependency_closure(name)) {
            // k counts rows from the top: a library of row 2 may use those of rows 0 to 2, and one
            // of row 3 is reported. A dependency without a row is passed over here, but what it
            // reaches is in the closure as well.
            const auto d = row_of.find(dep);
            if (d != row_of.end() && d->second > k)
                problems.push_back(page + ": " + name + " (line " + std::to_string(line_of[name]) + ") uses " + dep +
                                   ", which the table lists below it (line " + std::to_string(line_of[dep]) +
                                   "); dependencies point up the table");
        }
    }
}

}  // namespace maps_detail

// An empty result means that none of these checks found a difference; otherwise the problems stand
// in the order of the calls.
std::vector<std::string> check_doc_maps(const build_export::Export& ex) {
    using namespace maps_detail;
    std::vector<std::string> problems;
    check_arrow_line(ex, PIPELINE_MAP.page, "Arrows run one way:", problems,
                     [](const std::string& w, const std::string& folder) {
                         // `common` lies at the top of the tree, while the other words are sought
                         // under pipeline/. A word x takes pipeline/x with what lies below it, but
                         // of pipeline/brain/x just the folder itself.
                         if (w == "common") return folder == "common";
                         return folder == "pipeline/" + w || folder.starts_with("pipeline/" + w + "/") ||
                                folder == "pipeline/brain/" + w;
                     });
    check_module_map(ex, PIPELINE_MAP, problems, [](const std::string& folder) {
        // The engines' folders are left to the next call, so they are not asked for in both pages.
        return folder.starts_with("pipeline/") && !in_brain_engines(folder);
    });
    // Covers the folders of three engines, though the page's base is that of v2: rows for v3 or
    // abacus have to spell their path from pipeline/.
    check_module_map(ex, BRAIN_MAP, problems, in_brain_engines);
    check_arrow_line(ex, BRAIN_MAP.page, "Dependencies run one way:", problems,
                     [](const std::string& w, const std::string& folder) {
                         const std::string f = "pipeline/brain/v2/" + w;
                         return folder == f || folder.starts_with(f + "/");
                     });
    check_architecture_layers(ex, problems);
    return problems;
}

}  // namespace common::settings_doc
