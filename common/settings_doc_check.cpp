// The settings page's drift check: the build's lists of product sources, the page's tables, and the
// comparison of each row with the reads the sources make (name, default and readers, both ways).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "common/doc_build.h"
#include "common/regex.h"
#include "common/settings_doc_reads.h"
#include "common/settings_doc_scan.h"

namespace common::settings_doc {
namespace check_detail {

namespace fs = std::filesystem;

std::string trim_text(std::string_view s) {
    // The kept text is the half-open range [b, e); input of nothing but spaces ends with b equal
    // to e and gives an empty string. The casts below matter because isspace is undefined for
    // negative char values, which UTF-8 bytes can be.
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool is_cxx(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".cpp" || e == ".cc" || e == ".h" || e == ".hpp";
}

std::string relative_name(const fs::path& root, const fs::path& p) {
    // Both sides are resolved first, so a path through a link or ".." gets the same name as the
    // direct one. Names use forward slashes, the form the page's reader entries are compared with.
    return fs::weakly_canonical(p).lexically_relative(fs::weakly_canonical(root)).generic_string();
}

// ---- the page ----

struct Row {
    // One row may document several variables, each in backticks in its first cell.
    std::vector<std::string> names;
    // The remaining columns as trimmed cell text. fallback and read_by are parsed later, for each
    // reader, because what they state can depend on the reading file.
    std::string fallback, effect, read_by;
    // Counted from 1 over the whole page, for use in problem messages.
    std::size_t line = 0;
};

// Splits one table line at its bars: "| `A` | 30 | x |" gives "`A`", "30" and "x". The loop starts
// at 1 to skip the opening bar, and a cell is stored when its closing bar is met, so text after
// the last bar is dropped.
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
            // A line that does not open with a bar ends the table, so the next one needs its own
            // "name" heading before its rows count.
            in_table = false;
            continue;
        }
        const auto cells = cells_of(line);
        // A line holding a single bar has no cells, and the tests below read cells[0].
        if (cells.empty()) continue;
        if (cells[0] == "name") {
            in_table = true;
            continue;
        }
        // Rows of tables with another first heading are passed over here, as is the dashed line
        // under the heading.
        if (!in_table || cells[0].starts_with("---")) continue;
        Row r;
        r.line = number;
        for (const auto& m : NAME.finditer(cells[0])) r.names.push_back(m.str(1));
        // A short row is kept with its missing columns empty, so the later comparisons report it
        // instead of losing it.
        if (cells.size() > 1) r.fallback = cells[1];
        if (cells.size() > 2) r.effect = cells[2];
        if (cells.size() > 3) r.read_by = cells[3];
        rows.push_back(std::move(r));
    }
    return rows;
}

// The entries of a "read by" column: "velk/api, common/process (the secret list)" is velk/api and
// common/process; a remark in brackets belongs to the entry before it.
std::vector<std::string> read_by_entries(const std::string& column) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    auto flush = [&] {
        const std::string e = trim_text(cur);
        // Empty pieces, such as the one after a trailing comma, are dropped; an empty entry would
        // name no file.
        if (!e.empty()) out.push_back(e);
        cur.clear();
    };
    for (char c : column) {
        if (c == '(') ++depth;
        if (c == ')') {
            --depth;
            continue;
        }
        // Text in brackets is skipped before the comma test, so a comma inside a remark does not
        // split: "a (x, y), b" gives "a" and "b".
        if (depth > 0 || c == '(') continue;
        if (c == ',') {
            flush();
            continue;
        }
        cur += c;
    }
    flush();
    // entry_names_file expects the separator to follow the entry. Left as "velk/api/", an entry
    // would be compared at the "s" of "velk/api/server.cpp" and fail; stripped to "velk/api", it
    // finds the slash.
    for (auto& e : out) {
        while (!e.empty() && (e.back() == '/' || e.back() == '.')) e.pop_back();
    }
    return out;
}

// "velk/api" names velk/api/server.cpp, "tools/vision_providers" names tools/vision_providers_cloud.cpp.
bool entry_names_file(const std::string& entry, const std::string& file) {
    if (entry.empty() || !file.starts_with(entry)) return false;
    // A bare prefix is not enough: the file must end there or go on with a slash, dot or
    // underscore. "velk/ap" therefore does not name "velk/api/server.cpp", where the next
    // character is "i".
    return file.size() == entry.size() || std::string_view("/._").find(file[entry.size()]) != std::string_view::npos;
}

bool names_file(const std::string& read_by, const std::string& file) {
    for (const auto& e : read_by_entries(read_by)) {
        if (entry_names_file(e, file)) return true;
    }
    return false;
}

// What a default column states for a reader in `file`: its leading value ("`x`" gives x, "30 (%)" gives 30,
// "—" gives —), or that of a later "; <reader>: `x`" part naming the reader.
std::string stated_default(const std::string& column, const std::string& file) {
    std::vector<std::string> parts;
    std::string cur;
    bool ticked = false;
    // Semicolons split the column only outside backticks, so a value that contains one stays
    // whole.
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (column[i] == '`') ticked = !ticked;
        if (!ticked && column[i] == ';') {
            parts.push_back(trim_text(cur));
            cur.clear();
            continue;
        }
        cur += column[i];
    }
    parts.push_back(trim_text(cur));
    // The first part is the general default. With "`5`; tools/x: `7`", a reader in tools/x.cpp
    // gets "`7`" and other readers get "`5`". When several parts name the file, the first of them
    // wins.
    std::string chosen = parts[0];
    static const Regex FOR_READER(R"re(^([A-Za-z0-9_./-]+):\s*(.*)$)re");
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const auto m = FOR_READER.search(parts[k]);
        if (m && entry_names_file(m->str(1), file)) {
            chosen = m->str(2);
            break;
        }
    }
    return chosen;
}

// The leading value of one stated alternative.
std::string leading_value(const std::string& text) {
    const std::string chosen = trim_text(text);
    if (chosen.starts_with("`")) {
        const std::size_t close = chosen.find('`', 1);
        // The value is what stands between the first pair of backticks, and any remark after it is
        // ignored. An unclosed backtick leaves the text as it is, so it will not equal the bare
        // value.
        return close == std::string::npos ? chosen : chosen.substr(1, close - 1);
    }
    if (chosen.starts_with("—")) return "—";
    // Without a bracketed remark find gives npos, and substr then keeps the whole text.
    return trim_text(chosen.substr(0, chosen.find(" (")));
}

// The values a default column states for a reader: one, or alternatives joined by " or " (two reads of one
// file that differ).
std::vector<std::string> stated_values(const std::string& column, const std::string& file) {
    const std::string chosen = stated_default(column, file);
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at = chosen.find(" or "); at != std::string::npos; at = chosen.find(" or ", at + 4)) {
        // An odd number of backticks before the match means that " or " lies inside a quoted
        // value. "`a` or `b`" has two before it and splits into "a" and "b"; "`x or y`" has one
        // and stays a single value.
        if (std::count(chosen.begin(), chosen.begin() + static_cast<long>(at), '`') % 2 != 0) continue;
        out.push_back(leading_value(chosen.substr(from, at - from)));
        from = at + 4;
    }
    // The piece after the last split is added unconditionally, so the result has at least one
    // element and default_problem may call front() on it.
    out.push_back(leading_value(chosen.substr(from)));
    return out;
}

// Is the stated text exactly the reader's value?
bool states(const std::string& stated, const DefaultValue& v) {
    // An empty text default must be shown as a dash, because an empty cell would look the same as
    // a forgotten one.
    if (v.kind == DefaultValue::text) return v.str.empty() ? stated == "—" : stated == v.str;
    if (v.kind == DefaultValue::number) {
        // Thousands separators are removed first, so a stated "1,000" compares equal to 1000.
        std::string digits;
        for (char c : stated) {
            if (c != ',') digits += c;
        }
        static const Regex NUMBER(R"re(^-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?$)re");
        // stod throws on text that is no number and accepts trailing characters, so the whole text
        // has to match first. "30s" is refused here rather than read as 30.
        if (!NUMBER.test(digits)) return false;
        // The tolerance is relative above 1 and absolute below it: 1e-6 for a value of 1000, 1e-9
        // for 0.5.
        return std::fabs(std::stod(digits) - v.num) < 1e-9 * std::max(1.0, std::fabs(v.num));
    }
    std::string word;
    for (char c : stated) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> ON = {"on", "true", "yes", "1"};
    static const std::set<std::string> OFF = {"off", "false", "no", "0", "—"};
    // A flag may be written in several ways, compared in lower case; a dash counts as off.
    return (v.flag ? ON : OFF).count(word) > 0;
}

// Compares one read with the row of its name and returns a problem message, or an empty string
// when they agree. Entries of the computed list that still fit the code are added to used, which
// check_settings_page needs afterwards to find the stale ones. The list is tried first, so an
// entry can state a default that is applied elsewhere than at the read.
std::string default_problem(const std::string& name, const Row& row, const Read& rd, const CheckTables& tables,
                            std::vector<const ComputedDefault*>& used) {
    const std::string where = rd.file + ":" + std::to_string(rd.line);
    const std::vector<std::string> values = stated_values(row.fallback, rd.file);
    const std::string stated = values.front();
    auto states_any = [&](auto&& pred) { return std::any_of(values.begin(), values.end(), pred); };
    const std::string head = "`" + name + "` (docs/settings.md line " + std::to_string(row.line) + "): ";
    const Fallback& f = rd.fallback;
    // A listed computed default: the code must still compute it that way, and the row must say what the list says.
    for (const auto& c : tables.computed) {
        if (c.name != name || c.file != rd.file) continue;
        // An empty text fallback counts as no default, the same as a read that passes none.
        const bool applies_none = f.kind == Fallback::none ||
                                  (f.kind == Fallback::known && f.value.kind == DefaultValue::text && f.value.str.empty());
        // An entry without an expression stands for a read that applies no default; one with an
        // expression must match the code's text exactly. A mismatch moves on to the next entry and
        // leaves this one out of used.
        if (c.expression.empty() ? !applies_none : (f.kind != Fallback::computed || c.expression != f.expression))
            continue;
        // Marked before the row is compared: the entry still fits the code even when the page is
        // wrong, so one mistake does not also report the entry as stale.
        used.push_back(&c);
        if (!states_any([&](const std::string& v) { return v == c.shown; }))
            return head + "the default column \"" + row.fallback + "\" should say \"" + std::string(c.shown) +
                   "\", what the code computes at " + where + (f.expression.empty() ? "" : " (`" + f.expression + "`)");
        return "";
    }
    if (f.kind == Fallback::known) {
        // One matching alternative is enough, since a file may read the same name twice with
        // different defaults and each read is checked by itself.
        if (states_any([&](const std::string& v) { return states(v, f.value); })) return "";
        return head + "the default column \"" + row.fallback + "\" states " +
               (stated.empty() ? std::string("nothing") : "\"" + stated + "\"") + ", but the reader at " + where +
               " defaults to " + (f.value.kind == DefaultValue::text && f.value.str.empty() ? "nothing (—)" : f.value.shown());
    }
    if (f.kind == Fallback::none) {
        if (states_any([](const std::string& v) { return v == "—"; })) return "";
        return head + "the reader at " + where + " applies no default (unset leaves it empty or off), but the "
               "default column says \"" + row.fallback + "\"; say \"—\", or list the default the code computes "
               "elsewhere in computed_defaults() (common/settings_doc_tables.cpp)";
    }
    bool listed = false;
    // Reached only for a computed fallback that no entry matched. An entry found here for the same
    // name and file thus holds a different expression, and the message asks to mend it instead of
    // adding one.
    for (const auto& c : tables.computed) listed = listed || (c.name == name && c.file == rd.file);
    return head + "the reader at " + where + " falls back to `" + f.expression + "`, which the check cannot evaluate" +
           (listed ? "; computed_defaults() (common/settings_doc_tables.cpp) lists another expression for it: "
                     "mend the entry to this code and the row to what it gives"
                   : "; list it in computed_defaults() (common/settings_doc_tables.cpp) with what the row must say");
}

}  // namespace check_detail

// Starts from the C++ sources of the product targets and follows their quoted includes until
// nothing new turns up. The result is sorted and free of duplicates, because it is copied out of a
// set.
std::vector<std::string> product_sources(const std::filesystem::path& root) {
    using namespace check_detail;
    std::vector<fs::path> queue;
    for (const auto& t : build_targets(root)) {
        if (!t.product) continue;
        for (const auto& f : t.sources) {
            // Listed sources that are not C++ or not present on disk are left out, so the loop
            // below reads existing files.
            if (is_cxx(f) && fs::is_regular_file(root / f)) queue.push_back(root / f);
        }
    }
    // The project headers a product source includes are product code too (inline readers, constants).
    static const Regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re", RE_MULTILINE);
    std::set<std::string> seen;
    while (!queue.empty()) {
        const fs::path f = queue.back();
        queue.pop_back();
        // Names are marked as seen when taken from the queue, so a header queued several times is
        // read once and headers that include each other do not loop forever.
        if (!seen.insert(relative_name(root, f)).second) continue;
        for (const auto& m : INCLUDE.finditer(read_text_file(f))) {
            // The root is tried before the including file's folder and the first hit wins. An
            // include found in neither place is skipped.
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
    return check_settings_page(root, real_tables());
}

// Returns the problems found, so an empty list means that page and code agree. The first pass goes
// from the reads to the rows, the second from the rows back to the reads, and the last looks for
// computed entries that no read used.
std::vector<std::string> check_settings_page(const std::filesystem::path& root, const CheckTables& tables) {
    using namespace check_detail;
    std::vector<std::string> problems;
    const std::string page = read_text_file(root / "docs" / "settings.md");
    if (page.empty()) return {"docs/settings.md is missing or empty"};
    std::vector<SourceFile> files;
    for (const auto& rel : product_sources(root)) files.push_back({rel, read_text_file(root / rel)});
    const std::vector<Read> reads = find_reads(files, problems, tables);

    // row_of and reads_of keep pointers into rows and reads; both vectors are const, so nothing
    // can reallocate them while the maps are in use.
    std::map<std::string, const Row*> row_of;
    const std::vector<Row> rows = rows_of(page);
    for (const auto& r : rows) {
        for (const auto& n : r.names) {
            // emplace keeps the first row of a name, so the reads are compared with that row and a
            // later duplicate is reported here.
            if (auto [it, fresh] = row_of.emplace(n, &r); !fresh)
                problems.push_back("`" + n + "` opens two rows of docs/settings.md (lines " +
                                   std::to_string(it->second->line) + " and " + std::to_string(r.line) + ")");
        }
    }
    std::map<std::string, std::vector<const Read*>> reads_of;
    // Holds what has been reported already: "row " or "by " keys for those two kinds, and the
    // message itself for defaults. A variable without a row that is read in five places gives one
    // problem, naming the first place.
    std::set<std::string> reported;
    std::vector<const ComputedDefault*> used;
    for (const auto& rd : reads) {
        reads_of[rd.name].push_back(&rd);
        const std::string where = rd.file + (rd.line ? ":" + std::to_string(rd.line) : "");
        const auto it = row_of.find(rd.name);
        if (it == row_of.end()) {
            if (reported.insert("row " + rd.name).second)
                problems.push_back("`" + rd.name + "` is read by " + where +
                                   (rd.implicit ? " (through a library or a table)" : "") +
                                   " but opens no row of docs/settings.md");
            continue;
        }
        const Row& row = *it->second;
        // An implicit read comes through a library or a table and its default is not compared, but
        // it still needs a row and a "read by" entry.
        if (!rd.implicit) {
            const std::string p = default_problem(rd.name, row, rd, tables, used);
            if (!p.empty() && reported.insert(p).second) problems.push_back(p);
        }
        // Secret list reads need not be named in the column. They are still in reads_of, so an
        // entry that does name their file is accepted in the second pass.
        if (!rd.secret_list && !names_file(row.read_by, rd.file) && reported.insert("by " + rd.name + rd.file).second)
            problems.push_back("`" + rd.name + "` (docs/settings.md line " + std::to_string(row.line) +
                               "): read by " + where + (rd.implicit ? " (through a library or a table)" : "") +
                               ", which the row's \"read by\" column (" + row.read_by + ") does not name");
    }
    for (const auto& r : rows) {
        if (r.names.empty())
            problems.push_back("docs/settings.md line " + std::to_string(r.line) + ": a row that names no variable");
        for (const auto& n : r.names) {
            const auto found = reads_of.find(n);
            // Without a read, each "read by" entry would fail as well; skipping them leaves one
            // problem for the name.
            if (found == reads_of.end()) {
                problems.push_back("`" + n + "` (docs/settings.md line " + std::to_string(r.line) +
                                   ") is read by no product source");
                continue;
            }
            // The other way: every entry of "read by" reads this name.
            for (const auto& e : read_by_entries(r.read_by)) {
                bool reads_it = false;
                for (const Read* rd : found->second) reads_it = reads_it || entry_names_file(e, rd->file);
                // The secret list names its variables without reading them; "common/process" stands for it.
                if (!reads_it)
                    problems.push_back("`" + n + "` (docs/settings.md line " + std::to_string(r.line) +
                                       "): the \"read by\" column names " + e + ", which does not read it");
            }
        }
    }
    for (const auto& c : tables.computed) {
        // Entries are compared by address, which works because used points into this same tables
        // object.
        if (std::find(used.begin(), used.end(), &c) == used.end())
            problems.push_back("computed_defaults() (common/settings_doc_tables.cpp) lists `" + std::string(c.name) +
                               "` in " + std::string(c.file) +
                               (c.expression.empty() ? std::string(" as a read that applies no default itself")
                                                     : " computed by `" + std::string(c.expression) + "`") +
                               ", which no read there " + (c.expression.empty() ? "is" : "computes") +
                               " any more: mend or remove the entry");
    }
    return problems;
}

}  // namespace common::settings_doc
