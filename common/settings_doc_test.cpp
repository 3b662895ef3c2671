// docs/settings.md is the one list of the environment settings. The check (common/settings_doc_scan.h) runs
// here on small scratch trees, one fault each, and once on the real tree.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/regex.h"
#include "common/settings_doc_reads.h"
#include "common/settings_doc_scan.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A source tree in the temporary folder, removed again at the end of the test.
class SettingsScratchTree : public common::testing::ScratchTree {
  public:
    SettingsScratchTree() : ScratchTree("velk-settings-doc") {}
};

const char* const SCRATCH_BUILD = R"(# a library and its tests
velk_library(demo_lib
  SOURCES
    reader.cpp
    browser_tester_probe.cpp
  DEPS
    velk_common
)

velk_tests(demo_lib_tests
  SOURCES
    reader_test.cpp
  DEPS
    demo_lib
)
)";

const char* const SCRATCH_READER = R"(#include "lib/names.h"
// The port, read with common::env_int("DEMO_COMMENTED", 1) in older code.
int demo_port() { return static_cast<int>(common::env_int("DEMO_PORT", 8090)); }
)";

const char* const SCRATCH_PROBE = "void demo_probe() { common::env(\"DEMO_PROBE\"); }\n";

const std::vector<std::string> SCRATCH_ROWS = {
    "| `DEMO_PORT` | 8090 | the port | lib/reader |",
    "| `DEMO_PROBE` | — | the probe's switch | lib/browser_tester_probe |",
};

std::string scratch_page(const std::vector<std::string>& rows, const std::string& prose = "") {
    std::string page =
        "# Settings\n\n" + prose + "\n\n| name | default | what it changes | read by |\n|---|---|---|---|\n";
    for (const auto& r : rows) page += r + "\n";
    return page;
}

struct SettingsDocCase {
    const char* fault;
    std::map<std::string, std::string> files;  // written over the clean tree
    std::optional<std::vector<std::string>> rows;
    std::string expected;  // a text one of the problems holds; empty: the check finds nothing
};

std::vector<std::string> check_scratch(const SettingsDocCase& c) {
    SettingsScratchTree tree;
    tree.write("lib/CMakeLists.txt", SCRATCH_BUILD);
    tree.write("lib/names.h", "#pragma once\n");
    tree.write("lib/reader.cpp", SCRATCH_READER);
    tree.write("lib/browser_tester_probe.cpp", SCRATCH_PROBE);
    tree.write("lib/reader_test.cpp",
               "void demo_t() { setenv(\"DEMO_TEST_KNOB\", \"1\", 1); getenv(\"DEMO_TEST_KNOB\"); }\n");
    tree.write("docs/settings.md", scratch_page(c.rows.value_or(SCRATCH_ROWS)));
    for (const auto& [rel, text] : c.files) tree.write(rel, text);
    // The real tree's tables of whole-environment readers and computed defaults name files this tree lacks.
    return settings_doc::check_settings_page(tree.path(), {settings_doc::library_reads(), {}, {}});
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

TEST(SettingsDocTest, EachKindOfDriftIsNamed) {
    const std::string reader = SCRATCH_READER;
    const std::vector<SettingsDocCase> cases = {
        {"the clean tree (a getenv in a test source and one in a comment do not count)",
         {},
         std::nullopt,
         ""},
        {"a product source whose file name holds \"_test\"",
         {},
         std::vector<std::string>{SCRATCH_ROWS[0]},
         "`DEMO_PROBE` is read by lib/browser_tester_probe.cpp:1 but opens no row"},
        {"a row deleted while its name still appears in backticks",
         {{"docs/settings.md", scratch_page({SCRATCH_ROWS[1]}, "Set `DEMO_PORT` first.")}},
         std::nullopt,
         "`DEMO_PORT` is read by lib/reader.cpp:3 but opens no row"},
        {"a name in a constant not named *_SETTING",
         {{"lib/reader.cpp", reader +
                                 "constexpr const char* TOKEN_VAR = \"DEMO_TOKEN\";\n"
                                 "std::string demo_token() { return common::env_or(TOKEN_VAR, \"\"); }\n"}},
         std::nullopt,
         "`DEMO_TOKEN` is read by lib/reader.cpp:5"},
        {"a name in a field of a configuration",
         {{"lib/names.h", "#pragma once\nstruct DemoAlert {\n    std::string token_env;\n};\n"},
          {"lib/reader.cpp",
           reader + "DemoAlert demo_alert() {\n    DemoAlert a;\n    a.token_env = \"DEMO_ALERT_TOKEN\";\n"
                    "    return a;\n}\nconst char* demo_alert_token(const DemoAlert& a) {\n"
                    "    return std::getenv(a.token_env.c_str());\n}\n"}},
         std::nullopt,
         "`DEMO_ALERT_TOKEN` is read by lib/reader.cpp:10"},
        {"names in a table a loop runs over",
         {{"lib/reader.cpp",
           reader + "const char* const DEMO_COPIED[] = {\"DEMO_LANG\", \"DEMO_TZ\"};\n"
                    "void demo_copy() {\n    for (const char* n : DEMO_COPIED) std::getenv(n);\n}\n"}},
         std::nullopt,
         "`DEMO_TZ` is read by lib/reader.cpp:6"},
        {"names in a braced list a loop runs over",
         {{"lib/reader.cpp",
           reader + "void demo_copy() {\n    for (const char* n : {\"DEMO_HOME\", \"DEMO_LOCALE\"}) {\n"
                    "        if (const char* v = std::getenv(n)) (void)v;\n    }\n}\n"}},
         std::nullopt,
         "`DEMO_LOCALE` is read by lib/reader.cpp:6"},
        {"a name handed through a function of our own",
         {{"lib/reader.cpp",
           reader + "std::string demo_url_of(const std::string& name, const std::string& fallback) {\n"
                    "    return common::env_or(name, fallback);\n}\n"
                    "std::string demo_url() { return demo_url_of(\"DEMO_URL\", \"http://a.example\"); }\n"}},
         std::nullopt,
         "`DEMO_URL` is read by lib/reader.cpp:7"},
        {"a wrapper's literal default the row does not show",
         {{"lib/reader.cpp",
           reader + "std::string demo_url_of(const std::string& name, const std::string& fallback) {\n"
                    "    return common::env_or(name, fallback);\n}\n"
                    "std::string demo_url() { return demo_url_of(\"DEMO_URL\", \"http://a.example\"); }\n"}},
         std::vector<std::string>{SCRATCH_ROWS[0], SCRATCH_ROWS[1],
                                  "| `DEMO_URL` | `http://b.example` | x | lib/reader |"},
         "the default column \"`http://b.example`\" states \"http://b.example\", but the reader at lib/reader.cpp:7 "
         "defaults to \"http://a.example\""},
        {"a number the row words as \"the built-in port\"",
         {},
         std::vector<std::string>{"| `DEMO_PORT` | the built-in port | the port | lib/reader |",
                                  SCRATCH_ROWS[1]},
         "`DEMO_PORT` (docs/settings.md line 7): the default column \"the built-in port\" states \"the built-in "
         "port\", but the reader at lib/reader.cpp:3 defaults to 8090"},
        {"a constant default given through value_or",
         {{"lib/names.h", "#pragma once\ninline constexpr double DEMO_DEFAULT_CAP = 30.0;  // percent\n"},
          {"lib/reader.cpp", reader + "double demo_cap() { return "
                                      "parse(common::env(\"DEMO_CAP\")).value_or(DEMO_DEFAULT_CAP); }\n"}},
         std::vector<std::string>{SCRATCH_ROWS[0], SCRATCH_ROWS[1],
                                  "| `DEMO_CAP` | the built-in cap | x | lib/reader |"},
         "`DEMO_CAP` (docs/settings.md line 9): the default column \"the built-in cap\" states \"the built-in "
         "cap\", but the reader at lib/reader.cpp:4 defaults to 30.0"},
        {"a second reader with a default of its own (a field's initial value)",
         {{"lib/names.h",
           "#pragma once\nstruct DemoOptions {\n    std::string memory_url = "
           "\"http://localhost:7711\";\n};\n"},
          {"lib/reader.cpp", reader + "std::string demo_mem() { return common::env_or(\"DEMO_MEMORY_URL\", "
                                      "\"http://127.0.0.1:7711\"); }\n"},
          {"lib/browser_tester_probe.cpp",
           "#include \"lib/names.h\"\n" + std::string(SCRATCH_PROBE) +
               "void demo_more(DemoOptions& o) {\n"
               "    o.memory_url = common::env_or(\"DEMO_MEMORY_URL\", o.memory_url);\n}\n"}},
         std::vector<std::string>{
             SCRATCH_ROWS[0], SCRATCH_ROWS[1],
             "| `DEMO_MEMORY_URL` | `http://127.0.0.1:7711` | x | lib/reader, lib/browser_tester_probe |"},
         "but the reader at lib/browser_tester_probe.cpp:4 defaults to \"http://localhost:7711\""},
        {"a switch whose row says the opposite",
         {{"lib/reader.cpp",
           reader + "bool demo_on() { return common::env_bool(\"DEMO_SWITCH\", false); }\n"}},
         std::vector<std::string>{SCRATCH_ROWS[0], SCRATCH_ROWS[1],
                                  "| `DEMO_SWITCH` | on | x | lib/reader |"},
         "`DEMO_SWITCH` (docs/settings.md line 9): the default column \"on\" states \"on\", but the reader at "
         "lib/reader.cpp:4 defaults to false"},
        {"a row nothing reads",
         {},
         std::vector<std::string>{SCRATCH_ROWS[0], SCRATCH_ROWS[1], "| `DEMO_GONE` | — | x | lib/reader |"},
         "`DEMO_GONE` (docs/settings.md line 9) is read by no product source"},
        {"a row whose \"read by\" column names another module",
         {},
         std::vector<std::string>{"| `DEMO_PORT` | 8090 | the port | lib/other |", SCRATCH_ROWS[1]},
         "`DEMO_PORT` (docs/settings.md line 7): read by lib/reader.cpp:3, which the row's \"read by\" column "
         "(lib/other) does not name"},
        {"a name that opens two rows",
         {},
         std::vector<std::string>{SCRATCH_ROWS[0], SCRATCH_ROWS[1],
                                  "| `DEMO_PORT`, `DEMO_PROBE` | — | x | lib/reader |"},
         "`DEMO_PORT` opens two rows of docs/settings.md (lines 7 and 9)"},
        {"a name put together at run time",
         {{"lib/reader.cpp", reader + "std::string demo_part(const std::string& s) { return "
                                      "common::env_or(std::string(\"DEMO_\") + s, \"\"); }\n"}},
         std::nullopt,
         "lib/reader.cpp:4: cannot follow the argument"},
        {"a name handed to a lambda",
         {{"lib/reader.cpp",
           reader + "std::string demo_via_lambda() {\n"
                    "    auto read = [](const std::string& name) { return std::getenv(name.c_str()); };\n"
                    "    return read(\"DEMO_LAMBDA\");\n}\n"}},
         std::nullopt,
         "lib/reader.cpp:5: cannot follow the argument `name.c_str()` of getenv()"},
        {"a reader in a header a product source includes",
         {{"lib/names.h",
           "#pragma once\ninline std::string demo_inline() { return common::env_or(\"DEMO_INLINE\", \"x\"); "
           "}\n"}},
         std::nullopt,
         "`DEMO_INLINE` is read by lib/names.h:2 but opens no row"},
        {"a variable the standard library reads for us",
         {{"lib/reader.cpp",
           reader + "std::string demo_tmp() { return std::filesystem::temp_directory_path(); }\n"}},
         std::nullopt,
         "`TMPDIR` is read by lib/reader.cpp:4 (through a library or a table) but opens no row"},
        {"a program's own sources",
         {{"apps/demo_tool/CMakeLists.txt",
           "velk_executable(demo_tool\n  SOURCES\n    main.cpp\n  DEPS\n    demo_lib\n)\n"},
          {"apps/demo_tool/main.cpp", "int main() { return std::getenv(\"DEMO_APP\") ? 0 : 1; }\n"}},
         std::nullopt,
         "`DEMO_APP` is read by apps/demo_tool/main.cpp:1 but opens no row"},
        {"test support, fakes and a source the build does not list are not product code",
         {{"tests/fakes/CMakeLists.txt", "velk_library(tests_fakes_demo\n  SOURCES\n    fake.cpp\n)\n"},
          {"tests/fakes/fake.cpp", "void demo_fake() { std::getenv(\"DEMO_FAKE_PORT\"); }\n"},
          {"lib/old_reader.cpp", "void demo_old() { std::getenv(\"DEMO_UNBUILT\"); }\n"}},
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        const auto problems = check_scratch(c);
        if (c.expected.empty()) {
            EXPECT_TRUE(problems.empty()) << c.fault << ":" << joined(problems);
            continue;
        }
        bool found = false;
        for (const auto& p : problems) found = found || p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.fault << ": expected a problem holding \"" << c.expected
                           << "\", got:" << joined(problems);
    }
}

TEST(SettingsDocTest, TheProductSourcesAreTheBuildsOwn) {
    const auto sources = settings_doc::product_sources(VELK_TEST_SOURCE_DIR);
    const std::set<std::string> have(sources.begin(), sources.end());
    for (const char* product : {"common/settings.cpp", "common/settings.h", "apps/velk_node/main.cpp",
                                "pipeline/modules/quality/browser_tester.cpp", "velk/tray/tray_app.cpp",
                                "apps/brain_benchmark/main.cpp"})
        EXPECT_TRUE(have.count(product)) << product << " is missing from the product sources";
    for (const char* other : {"common/settings_doc_test.cpp", "common/test_support.h",
                              "tests/fakes/fake_http_server.cpp", "common/settings_doc_scan.cpp"})
        EXPECT_FALSE(have.count(other)) << other << " is not a product source";
}

TEST(SettingsDocTest, ThePageMatchesTheCode) {
    const auto problems = settings_doc::check_settings_page(VELK_TEST_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << problems.size()
                                  << " rows of docs/settings.md drift from the code:" << joined(problems);
}

std::string read_doc_page(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of one "## " section of a page, without its heading.
std::string doc_section(const std::string& page, const std::string& heading) {
    const std::size_t at = page.find("\n## " + heading + "\n");
    if (at == std::string::npos) return "";
    const std::size_t from = at + heading.size() + 5, to = page.find("\n## ", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(SettingsDocTest, TheReadmeMapNamesEveryFolderAndProgramOnce) {
    const fs::path root = VELK_TEST_SOURCE_DIR;
    const std::string map = doc_section(read_doc_page(root / "README.md"), "Map of the tree");
    ASSERT_FALSE(map.empty()) << "README.md has no map of the tree";
    // A row opens with four spaces and its paths, then two spaces or more before the description.
    std::map<std::string, std::string> rows;
    std::istringstream lines(map);
    std::string key;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 4 && line.starts_with("    ") && line[4] != ' ') {
            key = line.substr(
                4, line.find("  ", 4) == std::string::npos ? std::string::npos : line.find("  ", 4) - 4);
            EXPECT_FALSE(rows.count(key)) << "the map has two rows for " << key;
            rows[key] = line;
        } else if (!key.empty()) {
            rows[key] += " " + line;
        }
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name == ".git" || (name.starts_with(".") && name != ".ci") ||
            fs::exists(entry.path() / "CMakeCache.txt"))
            continue;
        bool named = false;
        for (const auto& [k, _] : rows)
            named = named || k.starts_with(name + "/") || k.find(", " + name + "/") != std::string::npos;
        EXPECT_TRUE(named) << "no row of the README's map opens with " << name << "/";
    }
    ASSERT_TRUE(rows.count("apps/")) << "the map has no row for apps/";
    for (const auto& entry : fs::directory_iterator(root / "apps")) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string() + "/";
        const std::string& text = rows["apps/"];
        std::size_t count = 0;
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1))
            count +=
                at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        EXPECT_EQ(count, 1u) << "the README's apps/ row names " << folder << " " << count << " times";
    }
}

// The README's first screen: after its two commands, one line each for the dashboard, the pipeline runner on a
// brief and a toolkit program; and every `make <target>` it names is a target of the Makefile.
TEST(SettingsDocTest, TheReadmeFirstScreenSaysWhereToGoWithTargetsThatExist) {
    const fs::path root = VELK_TEST_SOURCE_DIR;
    const std::string readme = read_doc_page(root / "README.md");
    const std::string commands = doc_section(readme, "Commands");
    const std::size_t test_line = commands.find("    make test");
    ASSERT_NE(test_line, std::string::npos) << "the README's Commands section lost `make test`";
    std::vector<std::string> next;
    std::istringstream after(commands.substr(commands.find('\n', test_line) + 1));
    for (std::string line; next.size() < 3 && std::getline(after, line);) {
        if (!strip(line).empty()) next.push_back(line);
    }
    ASSERT_EQ(next.size(), 3u);
    EXPECT_NE(next[0].find("dashboard"), std::string::npos) << next[0];
    EXPECT_NE(next[0].find("http://localhost:8090/ "), std::string::npos) << next[0];
    EXPECT_NE(next[1].find("apps/anvilrun/anvilrun \""), std::string::npos) << next[1];
    EXPECT_NE(next[2].find("toolkit"), std::string::npos) << next[2];
    const std::string makefile = read_doc_page(root / "Makefile");
    static const Regex MAKE_TARGET(R"re(`make ([a-z]+)`|^    make ([a-z]+) )re", RE_MULTILINE);
    std::set<std::string> named;
    for (const auto& m : MAKE_TARGET.finditer(readme)) named.insert(m.str(1).empty() ? m.str(2) : m.str(1));
    EXPECT_TRUE(named.count("programs")) << "the README names no `make programs`";
    for (const auto& target : named) {
        const Regex rule("^" + target + ":", RE_MULTILINE);
        EXPECT_TRUE(rule.test(makefile)) << "the README names `make " << target << "`, which the Makefile lacks";
    }
    // The target the first screen names builds the runner and the toolkit's programs.
    const std::size_t at = makefile.find("\nprograms:");
    ASSERT_NE(at, std::string::npos);
    const std::string rule = makefile.substr(at, makefile.find("\n\n", at) - at);
    EXPECT_NE(rule.find("--target anvilrun $(TOOLKIT)"), std::string::npos) << rule;
    for (const auto& entry : fs::directory_iterator(root / "apps")) {
        const std::string program = entry.path().filename().string();
        if (fs::exists(entry.path() / "main.cpp") &&
            read_doc_page(entry.path() / "CMakeLists.txt").find("pipeline_orchestrator_cli") != std::string::npos) {
            EXPECT_NE(makefile.find(" " + program), std::string::npos) << "make programs does not build " << program;
        }
    }
}

// The names the page marks *secret*: every name of a row whose "what it changes" starts with the mark, and a
// name followed by the mark inside that column ("(`SMTP_PASS` *secret*)").
std::set<std::string> names_marked_secret(const std::string& doc) {
    static const Regex NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)`)re");
    static const Regex MARKED_NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)` \*secret\*)re");
    std::set<std::string> marked;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        const std::vector<std::string> cols = split(line, "|");
        if (cols.size() < 5) continue;
        const std::string what = strip(cols[3]);
        if (what.starts_with("*secret*")) {
            for (const auto& m : NAME.finditer(cols[1])) marked.insert(m.str(1));
        }
        for (const auto& m : MARKED_NAME.finditer(what)) marked.insert(m.str(1));
    }
    return marked;
}

TEST(SettingsDocTest, TheSecretListIsExactlyWhatThePageMarksSecret) {
    const std::string doc = read_doc_page(fs::path(VELK_TEST_SOURCE_DIR) / "docs" / "settings.md");
    const std::set<std::string> marked = names_marked_secret(doc);
    ASSERT_TRUE(marked.count("ANTHROPIC_API_KEY") && marked.count("SMTP_PASS")) << "the page scan found no marks";
    std::set<std::string> listed;
    for (const auto name : secret_env_names()) listed.insert(std::string(name));
    std::string unlisted, unmarked;
    for (const auto& name : marked)
        if (!listed.count(name)) unlisted += " " + name;
    for (const auto& name : listed)
        if (!marked.count(name)) unmarked += " " + name;
    EXPECT_TRUE(unlisted.empty()) << "marked *secret* on docs/settings.md but not in secret_env_names():" << unlisted;
    EXPECT_TRUE(unmarked.empty()) << "in secret_env_names() but not marked *secret* on docs/settings.md:" << unmarked;
}

}  // namespace
}  // namespace common
