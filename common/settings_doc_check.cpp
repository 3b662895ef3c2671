// The settings page's drift check: the build's lists of product sources, the page's tables, and the
// comparison.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/regex.h"
#include "common/settings_doc_reads.h"
#include "common/settings_doc_scan.h"

namespace common::settings_doc {
namespace check_detail {

namespace fs = std::filesystem;

std::string slurp_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trim_text(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// ---- the build's own lists of sources ----

std::string without_cmake_comments(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (c == '#' && !quoted) {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
            continue;
        }
        out += c;
    }
    return out;
}

struct Target {
    std::string command, name;
    std::vector<fs::path> files;
};

bool is_keyword(const std::string& t) {
    static const std::set<std::string> KEYWORDS = {
        "STATIC", "SHARED",   "MODULE", "OBJECT", "INTERFACE", "PRIVATE", "PUBLIC",      "EXCLUDE_FROM_ALL",
        "WIN32",  "IMPORTED", "ALIAS",  "GLOBAL", "DEPS",      "SOURCES", "ONE_PROCESS", "MACOSX_BUNDLE"};
    return KEYWORDS.count(t) > 0;
}

void read_build_file(const fs::path& file, std::vector<Target>& out) {
    static const Regex COMMAND(
        R"re(\b(velk_library|velk_executable|velk_tests|velk_bench|add_library|add_executable|target_sources)\s*\()re");
    const std::string text = without_cmake_comments(slurp_file(file));
    for (const auto& m : COMMAND.finditer(text)) {
        std::size_t i = m.end(), depth = 1;
        const std::size_t body = i;
        while (i < text.size() && depth > 0) {
            if (text[i] == '(')
                ++depth;
            else if (text[i] == ')')
                --depth;
            ++i;
        }
        std::istringstream words(text.substr(body, i - body - 1));
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) {
            if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
            tokens.push_back(w);
        }
        if (tokens.empty()) continue;
        Target t{m.str(1), tokens[0], {}};
        const bool helper = t.command.starts_with("velk_");
        bool in_sources = !helper;
        for (std::size_t k = 1; k < tokens.size(); ++k) {
            const std::string& w = tokens[k];
            if (helper && (w == "SOURCES" || w == "DEPS" || w == "ONE_PROCESS")) {
                in_sources = w == "SOURCES";
                continue;
            }
            if (!in_sources || is_keyword(w) || w.find('$') != std::string::npos) continue;
            t.files.push_back(file.parent_path() / w);
        }
        out.push_back(std::move(t));
    }
}

// Tests, benchmarks, fuzz targets and the loopback fakes set variables of their own; by the house's naming every
// such target is declared through the test helpers or has a word "test", "tests", "bench" or "fuzz" in its name
// (`tests_fakes_http`, `tools_vision_test_images`, `velk_fuzz_replay`), while `brain_benchmark_app` is a program.
bool is_product_target(const Target& t) {
    if (t.command == "velk_tests" || t.command == "velk_bench" || t.name.find('$') != std::string::npos) return false;
    std::istringstream words(t.name);
    for (std::string w; std::getline(words, w, '_');) {
        if (w == "test" || w == "tests" || w == "bench" || w == "fuzz") return false;
    }
    return true;
}

bool is_build_folder(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return name.starts_with(".") || name == "CMakeFiles" || fs::exists(dir / "CMakeCache.txt");
}

bool is_cxx(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".cpp" || e == ".cc" || e == ".h" || e == ".hpp";
}

std::string relative_name(const fs::path& root, const fs::path& p) {
    return fs::weakly_canonical(p).lexically_relative(fs::weakly_canonical(root)).generic_string();
}

// ---- the page ----

struct Row {
    std::vector<std::string> names;
    std::string fallback, effect, read_by;
    std::size_t line = 0;
};

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::string cur;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(trim_text(cur));
            cur.clear();
        } else {
            cur += line[i];
        }
    }
    return cells;
}

// The rows of every table whose first column is headed "name".
std::vector<Row> rows_of(const std::string& page) {
    static const Regex NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)`)re");
    std::vector<Row> rows;
    std::istringstream in(page);
    bool in_table = false;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.starts_with("|")) {
            in_table = false;
            continue;
        }
        const auto cells = cells_of(line);
        if (cells.empty()) continue;
        if (cells[0] == "name") {
            in_table = true;
            continue;
        }
        if (!in_table || cells[0].starts_with("---")) continue;
        Row r;
        r.line = number;
        for (const auto& m : NAME.finditer(cells[0])) r.names.push_back(m.str(1));
        if (cells.size() > 1) r.fallback = cells[1];
        if (cells.size() > 2) r.effect = cells[2];
        if (cells.size() > 3) r.read_by = cells[3];
        rows.push_back(std::move(r));
    }
    return rows;
}

// Does the row's default column show the reader's literal default? A text must appear in it; a number must be
// one of its numbers (thousands separators allowed); a switch must be named by one of its words.
bool shows_default(const std::string& column, const DefaultValue& v) {
    std::string plain;
    for (char c : column) {
        if (c != '`') plain += c;
    }
    if (v.kind == DefaultValue::text) return v.str.empty() || plain.find(v.str) != std::string::npos;
    if (v.kind == DefaultValue::number) {
        static const Regex NUMBER(R"re(-?\d[\d,]*(?:\.\d+)?)re");
        for (const auto& m : NUMBER.finditer(plain)) {
            std::string digits;
            for (char c : m.str()) {
                if (c != ',') digits += c;
            }
            if (std::fabs(std::stod(digits) - v.num) < 1e-9 * std::max(1.0, std::fabs(v.num))) return true;
        }
        return false;
    }
    static const Regex ON(R"re(\b(?:on|true|yes|1)\b)re", RE_IGNORECASE);
    static const Regex OFF(R"re(\b(?:off|false|no|0)\b|—)re", RE_IGNORECASE);
    return (v.flag ? ON : OFF).test(plain);
}

// "velk/api" names velk/api/server.cpp, "tools/vision_providers" names tools/vision_providers_cloud.cpp.
bool names_file(const std::string& read_by, const std::string& file) {
    static const Regex ENTRY(R"re([A-Za-z0-9_./-]+)re");
    for (const auto& m : ENTRY.finditer(read_by)) {
        std::string e = m.str();
        while (!e.empty() && (e.back() == '/' || e.back() == '.')) e.pop_back();
        if (e.empty() || !file.starts_with(e)) continue;
        if (file.size() == e.size() || std::string_view("/._").find(file[e.size()]) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace check_detail

std::vector<std::string> product_sources(const std::filesystem::path& root) {
    using namespace check_detail;
    std::vector<Target> targets;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && is_build_folder(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && (name == "CMakeLists.txt" || it->path().extension() == ".cmake"))
            read_build_file(it->path(), targets);
    }
    std::set<std::string> products;
    for (const auto& t : targets) {
        if (t.command != "target_sources" && is_product_target(t)) products.insert(t.name);
    }
    std::vector<fs::path> queue;
    for (const auto& t : targets) {
        if (!products.count(t.name)) continue;
        for (const auto& f : t.files) {
            if (is_cxx(f) && fs::is_regular_file(f)) queue.push_back(f);
        }
    }
    // The project headers a product source includes are product code too (inline readers, constants).
    static const Regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re", RE_MULTILINE);
    std::set<std::string> seen;
    while (!queue.empty()) {
        const fs::path f = queue.back();
        queue.pop_back();
        if (!seen.insert(relative_name(root, f)).second) continue;
        for (const auto& m : INCLUDE.finditer(slurp_file(f))) {
            for (const fs::path& candidate : {root / m.str(1), f.parent_path() / m.str(1)}) {
                if (fs::is_regular_file(candidate)) {
                    queue.push_back(candidate);
                    break;
                }
            }
        }
    }
    return {seen.begin(), seen.end()};
}

std::vector<std::string> check_settings_page(const std::filesystem::path& root) {
    using namespace check_detail;
    std::vector<std::string> problems;
    const std::string page = slurp_file(root / "docs" / "settings.md");
    if (page.empty()) return {"docs/settings.md is missing or empty"};
    std::vector<SourceFile> files;
    for (const auto& rel : product_sources(root)) files.push_back({rel, slurp_file(root / rel)});
    const std::vector<Read> reads = find_reads(files, problems);

    std::map<std::string, const Row*> row_of;
    const std::vector<Row> rows = rows_of(page);
    for (const auto& r : rows) {
        for (const auto& n : r.names) {
            if (auto [it, fresh] = row_of.emplace(n, &r); !fresh)
                problems.push_back("`" + n + "` opens two rows of docs/settings.md (lines " +
                                   std::to_string(it->second->line) + " and " + std::to_string(r.line) + ")");
        }
    }
    std::set<std::string> read_names, reported;
    for (const auto& rd : reads) {
        read_names.insert(rd.name);
        const std::string where = rd.file + (rd.line ? ":" + std::to_string(rd.line) : "");
        const auto it = row_of.find(rd.name);
        if (it == row_of.end()) {
            if (reported.insert("row " + rd.name).second)
                problems.push_back("`" + rd.name + "` is read by " + where +
                                   " but opens no row of docs/settings.md");
            continue;
        }
        const Row& row = *it->second;
        if (rd.fallback && !shows_default(row.fallback, *rd.fallback) &&
            reported.insert("default " + rd.name + " " + rd.fallback->shown()).second)
            problems.push_back("`" + rd.name + "`: the default column \"" + row.fallback +
                               "\" does not show the reader's default " + rd.fallback->shown() + " (" +
                               where + ")");
        if (!rd.implicit && !names_file(row.read_by, rd.file) &&
            reported.insert("by " + rd.name + rd.file).second)
            problems.push_back("`" + rd.name + "`: read by " + where +
                               ", which the row's \"read by\" column (" + row.read_by + ") does not name");
    }
    for (const auto& r : rows) {
        if (r.names.empty())
            problems.push_back("docs/settings.md line " + std::to_string(r.line) +
                               ": a row that names no variable");
        for (const auto& n : r.names) {
            if (!read_names.count(n))
                problems.push_back("`" + n + "` (docs/settings.md line " + std::to_string(r.line) +
                                   ") is read by no product source");
        }
    }
    return problems;
}

}  // namespace common::settings_doc
