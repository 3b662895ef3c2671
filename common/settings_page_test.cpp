// docs/settings.md against the registry, both ways and by value: every declaration has exactly one row with
// its default, its readers and its "read once" label, every settings row has a declaration, and the computed
// defaults the page states as a path or another setting are what the declaration's function gives in a
// scratch root.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/settings_page.h"
#include "common/settings_registry.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string read_page(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value part of a default cell: without backticks and without a trailing " (explanation)".
std::string cell_value(std::string cell) {
    if (!cell.empty() && cell.back() == ')') {
        int depth = 0;
        for (std::size_t i = cell.size(); i-- > 0;) {
            if (cell[i] == ')') ++depth;
            if (cell[i] == '(' && --depth == 0) {
                if (i > 0 && cell[i - 1] == ' ') cell = cell.substr(0, i - 1);
                break;
            }
        }
    }
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' &&
        cell.find('`', 1) == cell.size() - 1)
        cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// Empty when the cell states the declaration's default; else what is wrong.
std::string default_problem(const Setting& s, const std::string& cell) {
    if (s.compute) {
        if (cell == s.shown) return "";
        return "the default column should say \"" + std::string(s.shown) + "\" (its declaration's text)";
    }
    const std::string v = cell_value(cell);
    if (s.fallback.empty()) return v == "—" ? "" : "the setting has no default: the column should say \"—\"";
    if (s.kind == SettingKind::integer || s.kind == SettingKind::number) {
        try {
            std::size_t pos = 0;
            const double stated = std::stod(v, &pos);
            if (pos == v.size() && stated == std::stod(std::string(s.fallback))) return "";
        } catch (...) {
        }
    } else if (v == s.fallback) {
        return "";
    }
    return "the default column states \"" + v + "\", the declaration " + std::string(s.fallback);
}

// Every problem of the page against the declarations, one line each.
std::vector<std::string> page_problems(const std::string& page, std::span<const Setting> settings) {
    std::vector<std::string> problems;
    std::map<std::string, int> rows_of;
    for (const auto& row : settings_page::rows(page)) {
        if (row.section == settings_page::LIBRARY_SECTION || row.section == settings_page::KEPT_SECTION) {
            for (const auto& n : row.names)
                for (const Setting& s : settings)
                    if (s.name == n)
                        problems.push_back("`" + n + "` (line " + std::to_string(row.line) + "): declared in the "
                                           "registry, so its row belongs to a settings table, not \"" + row.section + "\"");
            continue;
        }
        const std::string at = " (line " + std::to_string(row.line) + ")";
        if (row.names.size() != 1 || row.cells.size() != 4) {
            problems.push_back("line " + std::to_string(row.line) + ": a settings row names one variable in four cells");
            continue;
        }
        const std::string& name = row.names.front();
        const Setting* decl = nullptr;
        for (const Setting& s : settings)
            if (s.name == name) decl = &s;
        if (!decl) {
            problems.push_back("`" + name + "`" + at + ": no declaration in common/settings_table.h reads it");
            continue;
        }
        ++rows_of[name];
        if (auto p = default_problem(*decl, row.cells[1]); !p.empty()) problems.push_back("`" + name + "`" + at + ": " + p);
        const bool labelled = row.cells[2].find("*read once*") != std::string::npos;
        const bool once = decl->read == SettingRead::once;
        if (labelled != once)
            problems.push_back("`" + name + "`" + at + (once ? ": read once, but the row does not say *read once*"
                                                            : ": the row says *read once*, but it is read each time"));
        if (row.cells[3] != decl->readers)
            problems.push_back("`" + name + "`" + at + ": \"read by\" says \"" + row.cells[3] + "\", the declaration \"" +
                               std::string(decl->readers) + "\"");
    }
    for (const Setting& s : settings) {
        const int n = rows_of[std::string(s.name)];
        if (n != 1)
            problems.push_back("`" + std::string(s.name) + "`: " + (n == 0 ? "declared, but no row of the page" : "two rows"));
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

TEST(SettingsPageTest, ThePageStatesEveryDeclarationAsDeclared) {
    const std::string page = read_page(fs::path(VELK_TEST_SOURCE_DIR) / "docs" / "settings.md");
    ASSERT_FALSE(page.empty());
    const auto problems = page_problems(page, all_settings());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(SettingsPageTest, EachKindOfDriftIsNamed) {
    static constexpr Setting demo[] = {
        integer("DEMO_PORT", "8090", "demo/app"),
        text("DEMO_URL", "http://a.example", "demo/app, demo/lib").once(),
        text("DEMO_NONE", "", "demo/app"),
        flag("DEMO_FLAG", false, "demo/app"),
        text("DEMO_PATH", "", "demo/app").computed(&default_postmortem_storage, "`$VELK_ROOT/data/postmortems.jsonl`"),
    };
    const std::string good =
        "## Demo\n\n| name | default | what it changes | read by |\n|---|---|---|---|\n"
        "| `DEMO_PORT` | 8090 (the HTTP port) | x | demo/app |\n"
        "| `DEMO_URL` | `http://a.example` | x; *read once* | demo/app, demo/lib |\n"
        "| `DEMO_NONE` | — (nothing) | x | demo/app |\n"
        "| `DEMO_FLAG` | false | x | demo/app |\n"
        "| `DEMO_PATH` | `$VELK_ROOT/data/postmortems.jsonl` | x | demo/app |\n"
        "\n## Library reads\n\n| names | read by | what the node does |\n|---|---|---|\n| `TZ` | libc | kept |\n";
    ASSERT_TRUE(page_problems(good, demo).empty()) << joined(page_problems(good, demo));
    struct Case {
        const char* what;
        std::string from, to, expected;
    };
    const Case cases[] = {
        {"another default", "8090 (the", "8091 (the", "`DEMO_PORT` (line 5): the default column states \"8091\""},
        {"a default on a setting with none", "— (nothing)", "`x`", "`DEMO_NONE` (line 7): the setting has no default"},
        {"a lost read-once label", "x; *read once*", "x", "`DEMO_URL` (line 6): read once, but the row"},
        {"a false read-once label", "| 8090 (the HTTP port) | x |", "| 8090 (the HTTP port) | x; *read once* |",
         "`DEMO_PORT` (line 5): the row says *read once*"},
        {"a reader left out", "| demo/app, demo/lib |", "| demo/app |", "`DEMO_URL` (line 6): \"read by\" says"},
        {"a computed default stated otherwise", "`$VELK_ROOT/data/postmortems.jsonl` |", "`$VELK_ROOT/postmortems.jsonl` |",
         "`DEMO_PATH` (line 9): the default column should say"},
        {"a row nothing declares", "| `DEMO_FLAG` |", "| `DEMO_FLAGS` |", "`DEMO_FLAGS` (line 8): no declaration"},
        {"a declaration without a row", "| `DEMO_FLAG` | false | x | demo/app |\n", "", "`DEMO_FLAG`: declared, but no row"},
        {"a declared name in the library table", "| `TZ` | libc |", "| `DEMO_NONE` | libc |", "`DEMO_NONE` (line 15): declared"},
    };
    for (const auto& c : cases) {
        std::string page = good;
        const auto at = page.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        page.replace(at, c.from.size(), c.to);
        const std::string found = joined(page_problems(page, demo));
        EXPECT_NE(found.find(c.expected), std::string::npos) << c.what << ":" << found;
    }
}

// `text` with every $NAME (a declared setting or root) and a leading ~ replaced by its value now.
std::string expand(std::string text) {
    if (text.rfind("~/", 0) == 0) text = setting("HOME") + text.substr(1);
    for (std::size_t a = text.find('$'); a != std::string::npos; a = text.find('$', a + 1)) {
        std::size_t b = a + 1;
        while (b < text.size() && (std::isalnum(static_cast<unsigned char>(text[b])) || text[b] == '_')) ++b;
        const std::string value = setting_named(text.substr(a + 1, b - a - 1));
        text.replace(a, b - a, value);
    }
    return text;
}

TEST(SettingsPageTest, ComputedDefaultsGiveWhatThePageSaysInAScratchRoot) {
    testing::TempRoot root;
    // Planted values for the settings a default may follow, so that following the wrong one shows.
    root.set("VELK_WEB_SITE_URL", "https://site.test");
    root.set("VELK_DEFAULT_BOOTSTRAP_URL", "http://boot.test:8090");
    int compared = 0;
    for (const Setting& s : all_settings()) {
        if (!s.compute) continue;
        const std::string name(s.name);
        root.unset(name);
        const std::string value = setting_default(s);
        EXPECT_FALSE(value.empty()) << name << ": its computed default is empty in a scratch root";
        EXPECT_EQ(setting_named(name), value) << name << ": the read does not give the declared default";
        const std::string shown(s.shown);
        // A page text that is one `template` (a path below a root, another setting) must give the same value.
        if (shown.size() > 2 && shown.front() == '`' && shown.back() == '`' && shown.find('`', 1) == shown.size() - 1) {
            std::string tmpl = shown.substr(1, shown.size() - 2);
            if (tmpl.find('$') == std::string::npos && tmpl.find('/') == std::string::npos) tmpl = "$" + tmpl;
            EXPECT_EQ(value, expand(tmpl)) << name << ": the page says " << shown;
            ++compared;
        }
    }
    EXPECT_GE(compared, 6) << "the computed defaults the page states as a template";
}

}  // namespace
}  // namespace common
