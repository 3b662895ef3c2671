// The settings drift check on scratch trees: every shape of default the readers use is followed, a changed
// default of any shape is caught, and the classes beside the defaults (targets of any name, reads of the whole
// environment, "read by" both ways, reads by libraries, the check's own tables) hold with cases of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/settings_doc_reads.h"
#include "common/settings_doc_scan.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A small project on disk with one library, `demo_lib`, whose source list names only
// lib/reader.cpp. The constructor doesn't write that source, so a test puts its reader there
// before calling `check`. Files can be rewritten between calls, which lets one tree be checked
// before and after a change.
class DefaultsScratchTree : public common::testing::ScratchTree {
  public:
    DefaultsScratchTree() : ScratchTree("velk-settings-defaults") {
        // The source list names reader.cpp relative to lib/. A case that needs a second source in
        // the library has to replace this whole file, as the one with lib/other.cpp does.
        write("lib/CMakeLists.txt", "velk_library(demo_lib\n  SOURCES\n    reader.cpp\n  DEPS\n    velk_common\n)\n");
        // The readers include this header, so it exists even for shapes that declare nothing in
        // it.
        write("lib/names.h", "#pragma once\n");
    }
    // Writes the settings page from `rows` and returns the problems the check reports for the
    // tree, an empty vector meaning none. The page is written anew on each call, so no rows carry
    // over from an earlier one. By default only the library reads are given; the lists of
    // whole-environment readers and of computed defaults are empty, so a test that needs either
    // passes its own tables.
    std::vector<std::string> check(const std::vector<std::string>& rows,
                                   const settings_doc::CheckTables& tables = {settings_doc::library_reads(), {}, {}}) {
        std::string page = "# Settings\n\n| name | default | what it changes | read by |\n|---|---|---|---|\n";
        for (const auto& r : rows) page += r + "\n";
        write("docs/settings.md", page);
        return settings_doc::check_settings_page(path(), tables);
    }
};

// Puts each problem on an indented line of its own for a failure message. The leading line break
// lets it follow a colon directly, and an empty list adds nothing.
std::string defaults_joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

// True when at least one problem contains `text`. It is a plain substring search, so expectations
// can quote just the telling part of a message, and further problems beside the matching one don't
// make it false. With an empty list it is false whatever the text.
bool defaults_mention(const std::vector<std::string>& problems, const std::string& text) {
    for (const auto& p : problems) {
        if (p.find(text) != std::string::npos) return true;
    }
    return false;
}

// One way of writing a default, filled in by position in the table below, so the order of the
// fields matters. Equal `before` and `after` mark a shape that has no changed version to catch.
struct DefaultShape {
    const char* shape;
    std::string header;  // lib/names.h after its first line
    std::string before, after;  // lib/reader.cpp: the reader as the row describes it, then with its default changed
    std::string row;
};

// Each shape once as the row says and once with only its default changed: the first passes, the second is named.
TEST(SettingsDocDefaultsTest, EveryShapeOfDefaultIsFollowedAndAChangeIsCaught) {
    // Goes in front of both versions of each reader. `binding_of` looks in the reader's own file
    // first, then in the headers it includes, so this line leads it to names.h before the other
    // sources when a default is a named constant or a field.
    const std::string inc = "#include \"lib/names.h\"\n";
    const std::vector<DefaultShape> shapes = {
        {"a number given to the reader", "",
         "int demo_a() { return common::env_int(\"DEMO_VAR\", 8090); }\n",
         "int demo_a() { return common::env_int(\"DEMO_VAR\", 8091); }\n", "| `DEMO_VAR` | 8090 | x | lib/reader |"},
        {"a text cut to a part of the row's text", "",
         "std::string demo_b() { return common::env_or(\"DEMO_VAR\", \"http://a.example\"); }\n",
         "std::string demo_b() { return common::env_or(\"DEMO_VAR\", \"http://a.exam\"); }\n",
         "| `DEMO_VAR` | `http://a.example` | x | lib/reader |"},
        {"an empty placeholder replaced after the read", "",
         "std::string demo_c() {\n    std::string u = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (u.empty()) u = \"fallback-c\";\n    return u;\n}\n",
         "std::string demo_c() {\n    std::string u = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (u.empty()) u = \"fallback-d\";\n    return u;\n}\n",
         "| `DEMO_VAR` | `fallback-c` | x | lib/reader |"},
        {"an empty placeholder in a field, replaced after the read", "struct DemoCfg {\n    std::string url;\n};\n",
         "DemoCfg demo_n() {\n    DemoCfg c;\n    c.url = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (c.url.empty()) c.url = \"https://n.example\";\n    return c;\n}\n",
         "DemoCfg demo_n() {\n    DemoCfg c;\n    c.url = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (c.url.empty()) c.url = \"https://m.example\";\n    return c;\n}\n",
         "| `DEMO_VAR` | `https://n.example` | x | lib/reader |"},
        {"a constant", "inline constexpr int DEMO_D_DEFAULT = 30;\n",
         "int demo_d() { return common::env_int(\"DEMO_VAR\", DEMO_D_DEFAULT); }\n",
         "int demo_d() { return common::env_int(\"DEMO_VAR\", DEMO_D_DEFAULT + 1); }\n",
         "| `DEMO_VAR` | 30 (s) | x | lib/reader |"},
        {"an expression of numbers", "",
         "long demo_e() { return common::env_int(\"DEMO_VAR\", 2 * 1024 * 1024); }\n",
         "long demo_e() { return common::env_int(\"DEMO_VAR\", 4 * 1024 * 1024); }\n",
         "| `DEMO_VAR` | 2097152 (2 MiB) | x | lib/reader |"},
        {"a constant of a header through value_or", "inline constexpr double DEMO_F_CAP = 30.0;\n",
         "double demo_f() { return parse(common::env(\"DEMO_VAR\")).value_or(DEMO_F_CAP); }\n",
         "double demo_f() { return parse(common::env(\"DEMO_VAR\")).value_or(DEMO_F_CAP * 1.5); }\n",
         "| `DEMO_VAR` | 30 (%) | x | lib/reader |"},
        {"a conditional after getenv", "",
         "const char* demo_g() {\n    const char* v = std::getenv(\"DEMO_VAR\");\n"
         "    return v && *v ? v : \"https://g.example\";\n}\n",
         "const char* demo_g() {\n    const char* v = std::getenv(\"DEMO_VAR\");\n"
         "    return v && *v ? v : \"https://h.example\";\n}\n",
         "| `DEMO_VAR` | `https://g.example` | x | lib/reader |"},
        {"a getter that returns the value when set, else its default", "",
         "std::string demo_h() {\n    if (auto v = common::env(\"DEMO_VAR\"); v && !v->empty()) return *v;\n"
         "    return \"h-default\";\n}\n",
         "std::string demo_h() {\n    if (auto v = common::env(\"DEMO_VAR\"); v && !v->empty()) return *v;\n"
         "    return \"h-other\";\n}\n",
         "| `DEMO_VAR` | `h-default` | x | lib/reader |"},
        {"a field's initial value kept when unset", "struct DemoOpts {\n    std::size_t cap = 128;\n};\n",
         "void demo_i(DemoOpts& o) {\n    const std::string s = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (!s.empty()) {\n        o.cap = std::stoul(s);\n    }\n}\n",
         "void demo_i(DemoOpts& o) {\n    const std::string s = common::env_or(\"DEMO_VAR\", \"\");\n"
         "    if (!s.empty()) {\n        o.cap = std::stoul(s);\n    }\n}\n",
         "| `DEMO_VAR` | 128 (four times that for a proxy) | x | lib/reader |"},
        {"a wrapper's second argument", "",
         "bool demo_j() { return is_on(common::env(\"DEMO_VAR\"), false); }\n",
         "bool demo_j() { return is_on(common::env(\"DEMO_VAR\"), true); }\n", "| `DEMO_VAR` | off | x | lib/reader |"},
        {"a number the row shows elsewhere in its column", "",
         "int demo_k() { return common::env_int(\"DEMO_VAR\", 8090); }\n",
         "int demo_k() { return common::env_int(\"DEMO_VAR\", 3); }\n",
         "| `DEMO_VAR` | 8090 (3 retries) | x | lib/reader |"},
        {"a function of ours that applies the default to its parameter", "",
         "std::string demo_path_of(const char* p) { return p ? p : \"/usr/bin:/bin\"; }\n"
         "std::string demo_l() { return demo_path_of(std::getenv(\"DEMO_VAR\")); }\n",
         "std::string demo_path_of(const char* p) { return p ? p : \"/usr/local/bin\"; }\n"
         "std::string demo_l() { return demo_path_of(std::getenv(\"DEMO_VAR\")); }\n",
         "| `DEMO_VAR` | `/usr/bin:/bin` | x | lib/reader |"},
        {"no default at all under a row that states one", "",
         "std::optional<std::string> demo_m() { return common::env(\"DEMO_VAR\"); }\n",
         "std::optional<std::string> demo_m() { return common::env(\"DEMO_VAR\"); }\n",
         "| `DEMO_VAR` | — | x | lib/reader |"},
    };
    for (const auto& s : shapes) {
        // A new tree for each shape keeps one shape's header and reader from supplying a
        // declaration to the next.
        DefaultsScratchTree tree;
        // This replaces the header the constructor wrote, so the first line has to be given again.
        tree.write("lib/names.h", "#pragma once\n" + s.header);
        tree.write("lib/reader.cpp", inc + s.before);
        const auto clean = tree.check({s.row});
        // Stricter than the check on the changed version: any problem fails it, also one that has
        // nothing to do with the default.
        EXPECT_TRUE(clean.empty()) << s.shape << ", as the row says:" << defaults_joined(clean);
        if (s.before == s.after) continue;  // a shape that only has to pass
        tree.write("lib/reader.cpp", inc + s.after);
        // The row stays as it was and only the code differs, so a new complaint about the default
        // column comes from the reader's change.
        const auto changed = tree.check({s.row});
        EXPECT_TRUE(defaults_mention(changed, "`DEMO_VAR` (docs/settings.md line 5): the default column"))
            << s.shape << ", with its default changed:" << defaults_joined(changed);
    }
    // The field's initial value itself changed, and a reader that applies none under a row that states one.
    DefaultsScratchTree tree;
    // The reader stays as in shape 9 and only the header moves away from the row's 128. The body
    // of `if (!s.empty())` assigns `o.cap`, so the fallback is the initial value of `cap`, which
    // `binding_of` now finds as 64.
    tree.write("lib/names.h", "#pragma once\nstruct DemoOpts {\n    std::size_t cap = 64;\n};\n");
    tree.write("lib/reader.cpp", inc + shapes[9].before);
    EXPECT_TRUE(defaults_mention(tree.check({shapes[9].row}), "defaults to 64"));
    // Shape 13 returns the optional as it is: no default argument, no `value_or` and no variable
    // to follow, so the fallback stays `none`. Its own row has a dash and passes; a row that says
    // 5 must not.
    tree.write("lib/reader.cpp", inc + shapes[13].before);
    EXPECT_TRUE(defaults_mention(tree.check({"| `DEMO_VAR` | 5 | x | lib/reader |"}), "applies no default"));
}

// Follows a default that can't be reduced to a text or number. The list of computed defaults ties
// the code's expression to the text the row shows, and the test breaks each link in turn: no
// entry, a wrong row, and changed code.
TEST(SettingsDocDefaultsTest, AComputedDefaultIsListedAsTheCodeHasIt) {
    // The empty text given to `env_or` sends the search on to `v`, and `v.empty()` holds when the
    // variable is unset, so the first branch is the fallback. `home_dir() / "demo-data"` has a
    // quoted text but is no plain cast or constructor around it, so `evaluate` gives up and the
    // fallback is reported as computed, with its source text.
    const std::string getter = "#include \"lib/names.h\"\nstd::string demo_home() {\n"
                               "    const std::string v = common::env_or(\"DEMO_DIR\", \"\");\n"
                               "    return v.empty() ? home_dir() / \"EXPR\" : v;\n}\n";
    // Swaps the four characters of the placeholder for `leaf`. The quotes around it stay, so
    // `leaf` is given without any. The placeholder must occur in the getter, or `replace` throws.
    auto reader = [&](const std::string& leaf) {
        std::string code = getter;
        code.replace(code.find("EXPR"), 4, leaf);
        return code;
    };
    // The expression has to be written as the code has it, with runs of white space collapsed to
    // one blank, because that is the form `fallback_from` records.
    const std::vector<settings_doc::ComputedDefault> listed = {
        {"DEMO_DIR", "lib/reader.cpp", "home_dir() / \"demo-data\"", "~/demo-data"}};
    const settings_doc::CheckTables tables{settings_doc::library_reads(), {}, listed};
    const std::string row = "| `DEMO_DIR` | `~/demo-data` | x | lib/reader |";
    DefaultsScratchTree tree;
    tree.write("lib/reader.cpp", reader("demo-data"));
    const auto clean = tree.check({row}, tables);
    EXPECT_TRUE(clean.empty()) << defaults_joined(clean);
    // Unlisted, the check says what to list.
    EXPECT_TRUE(defaults_mention(tree.check({row}), "falls back to `home_dir() / \"demo-data\"`, which the check cannot evaluate"));
    // The row drifts from the list.
    EXPECT_TRUE(defaults_mention(tree.check({"| `DEMO_DIR` | `~/other` | x | lib/reader |"}, tables),
                                 "should say \"~/demo-data\""));
    // The code's computed default changes: the entry no longer matches, and says so.
    tree.write("lib/reader.cpp", reader("other-data"));
    // Row and list are unchanged, so the mismatch shows from both sides: the read computes
    // something the entry doesn't say, and the entry describes something no read computes.
    const auto changed = tree.check({row}, tables);
    EXPECT_TRUE(defaults_mention(changed, "lists another expression for it")) << defaults_joined(changed);
    EXPECT_TRUE(defaults_mention(changed, "which no read there computes any more")) << defaults_joined(changed);
}

// One scratch tree and the outcome expected for it. `files` maps paths to contents that are added
// to the basic tree or replace its files, and `expected` is a part of one problem's text.
struct ClassCase {
    const char* fault;
    std::map<std::string, std::string> files;
    std::vector<std::string> rows;
    std::string expected;  // empty: no problem at all
    // The default lets cases that list no reader of the whole environment leave this field out.
    std::vector<settings_doc::WholeEnvironmentReader> whole = {};
};

// The cases come partly in opposing pairs, so that a rule can't be loosened or tightened
// unnoticed: a target under `if(VELK_TESTS OR VELK_BENCH)` needs no row while one under `if(NOT
// VELK_TESTS)` does, and `environ` is a problem unless its reader is listed, while a listing
// without such a read is one too.
TEST(SettingsDocDefaultsTest, EachClassBesideTheDefaultsHolds) {
    const std::string port = "int demo_port() { return common::env_int(\"DEMO_PORT\", 8090); }\n";
    // Matches the read in `port`. Each case has this row or a variant of it first, so DEMO_PORT
    // itself doesn't raise a missing-row problem that would spoil the cases expecting none.
    const std::string port_row = "| `DEMO_PORT` | 8090 | x | lib/reader |";
    const std::vector<ClassCase> cases = {
        // Product targets whatever their names.
        {"a program whose name holds \"test\"",
         {{"apps/demo_selftest/CMakeLists.txt", "velk_executable(demo_self_test\n  SOURCES\n    main.cpp\n)\n"},
          {"apps/demo_selftest/main.cpp", "int main() { return std::getenv(\"DEMO_SELF\") ? 0 : 1; }\n"}},
         {port_row},
         "`DEMO_SELF` is read by apps/demo_selftest/main.cpp:1 but opens no row"},
        {"a library whose name holds \"bench\" and \"fuzz\"",
         {{"tools/CMakeLists.txt", "velk_library(tools_bench_fuzz_probe\n  SOURCES\n    probe.cpp\n)\n"},
          {"tools/probe.cpp", "void demo_probe() { common::env(\"DEMO_PROBE\"); }\n"}},
         {port_row},
         "`DEMO_PROBE` is read by tools/probe.cpp:1 but opens no row"},
        {"test support declared only for test builds, in tests/ and by the test helper",
         {{"tools/CMakeLists.txt", "if(VELK_TESTS OR VELK_BENCH)\n  velk_library(demo_images\n    SOURCES\n      img.cpp\n"
                                   "  )\nendif()\nvelk_tests(demo_tool_tests\n  SOURCES\n    t.cpp\n)\n"},
          {"tools/img.cpp", "void demo_img() { common::env(\"DEMO_IMG\"); }\n"},
          {"tools/t.cpp", "void demo_t() { common::env(\"DEMO_T\"); }\n"},
          {"tests/fakes/CMakeLists.txt", "add_executable(fake_thing fake.cpp)\n"},
          {"tests/fakes/fake.cpp", "int main() { return std::getenv(\"DEMO_FAKE\") != nullptr; }\n"}},
         {port_row},
         ""},
        {"a target built unless tests are on is product code",
         {{"tools/CMakeLists.txt", "if(NOT VELK_TESTS)\n  velk_library(demo_release\n    SOURCES\n      rel.cpp\n  )\nendif()\n"},
          {"tools/rel.cpp", "void demo_rel() { common::env(\"DEMO_REL\"); }\n"}},
         {port_row},
         "`DEMO_REL` is read by tools/rel.cpp:1 but opens no row"},
        // Reads the check cannot follow.
        {"the whole environment through environ",
         {{"lib/reader.cpp", port + "extern char** environ;\nint demo_count() {\n    int n = 0;\n"
                                    "    for (char** e = environ; *e; ++e) ++n;\n    return n;\n}\n"}},
         {port_row},
         "lib/reader.cpp:2: reads the whole environment through `environ`"},
        {"the whole environment through __environ",
         {{"lib/reader.cpp", port + "extern char** __environ;\nchar** demo_env() { return __environ; }\n"}},
         {port_row},
         "reads the whole environment through `__environ`"},
        {"a listed reader of the whole environment passes",
         {{"lib/reader.cpp", port + "extern char** environ;\nchar** demo_env() { return environ; }\n"}},
         {port_row},
         "",
         {{"lib/reader.cpp", "hands the environment on"}}},
        {"a listed reader that no longer reads it",
         {},
         {port_row},
         "lists lib/reader.cpp, which no longer reads `environ`",
         {{"lib/reader.cpp", "hands the environment on"}}},
        {"a name taken from a variable the check cannot trace",
         {{"lib/reader.cpp", port + "std::string demo_any(const Config& c) { return common::env_or(c.names[2], \"\"); }\n"}},
         {port_row},
         "cannot follow the argument"},
        // "read by" both ways.
        {"an entry that reads nothing of the name",
         {{"lib/CMakeLists.txt", "velk_library(demo_lib\n  SOURCES\n    reader.cpp\n    other.cpp\n)\n"},
          {"lib/other.cpp", "int demo_other() { return 1; }\n"}},
         {"| `DEMO_PORT` | 8090 | x | lib/reader, lib/other |"},
         "`DEMO_PORT` (docs/settings.md line 5): the \"read by\" column names lib/other, which does not read it"},
        {"an entry naming a folder that does not exist",
         {},
         {"| `DEMO_PORT` | 8090 | x | lib/reader, tools/nowhere (the old reader) |"},
         "names tools/nowhere, which does not read it"},
        {"a remark in brackets is no entry",
         {},
         {"| `DEMO_PORT` | 8090 | x | lib/reader (its port, also read by tools/x) |"},
         ""},
        // Reads by libraries on our calls.
        {"local time read through the C library",
         {{"lib/reader.cpp", port + "void demo_t(std::time_t t, std::tm* out) { localtime_r(&t, out); }\n"}},
         {port_row},
         "`TZ` is read by lib/reader.cpp:2 (through a library or a table) but opens no row"},
        {"libcurl's proxy variables, with the row naming another reader",
         {{"lib/reader.cpp", port + "void* demo_curl() { return curl_easy_init(); }\n"}},
         {port_row, "| `http_proxy`, `https_proxy`, `HTTPS_PROXY`, `all_proxy`, `ALL_PROXY`, `no_proxy`, `NO_PROXY` | — "
                    "| x | common/http_client (libcurl) |"},
         "`no_proxy` (docs/settings.md line 6): read by lib/reader.cpp:2 (through a library or a table), which the "
         "row's \"read by\" column (common/http_client (libcurl)) does not name"},
        {"a library opened by its name",
         {{"lib/reader.cpp", port + "void* demo_open() { return dlopen(\"libdemo.so.1\", 0); }\n"}},
         {port_row},
         "`LD_LIBRARY_PATH` is read by lib/reader.cpp:2"},
    };
    for (const auto& c : cases) {
        DefaultsScratchTree tree;
        // Written before the case's files, so a case that brings its own lib/reader.cpp replaces
        // this one. The other way round its code would be lost.
        tree.write("lib/reader.cpp", port);
        for (const auto& [rel, text] : c.files) tree.write(rel, text);
        const auto problems = tree.check(c.rows, {settings_doc::library_reads(), c.whole, {}});
        // An empty text needs this branch of its own: it is found in any string, so
        // `defaults_mention` would be true as soon as there is some problem and false when there
        // is none, the reverse of what these cases mean.
        if (c.expected.empty()) {
            EXPECT_TRUE(problems.empty()) << c.fault << ":" << defaults_joined(problems);
        } else {
            // Only the expected problem has to be there. Others may come with it, as a library
            // call can stand for several variables and so lead to several messages.
            EXPECT_TRUE(defaults_mention(problems, c.expected))
                << c.fault << ": expected \"" << c.expected << "\", got:" << defaults_joined(problems);
        }
    }
}

}  // namespace
}  // namespace common
