// What the build's objects cannot show about the environment, read from the text of every product file (the
// build's own export), on scratch CMake trees with the forms a reader of CMake text would miss and on this
// build: the reads that import nothing, and a declared reader that no longer reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/launcher_imports.h"
#include "common/launcher_scan.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/scratch_build.h"
#include "common/settings_registry.h"
#include "common/test_support.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// The product files' code (comments blanked, literals kept), read once for two facts:
//   - the reads of the environment that import nothing, outside the registry and the launcher: main's third
//     parameter and the kernel's /proc/<pid>/environ (every other read imports getenv, secure_getenv or
//     environ, which the build's objects show: common/launcher_imports.h);
//   - every reader a declaration names spells the name as a literal in one of its files: a reader that
//     stopped reading leaves the row (that a file reads a setting only when its declaration names it is the
//     compiler's check: common/settings_registry.h).
std::vector<std::string> text_problems(const build_export::Export& ex, std::span<const Setting> settings) {
    static const Regex RAW(R"re(\bmain\s*\([^)]*,[^)]*,[^)]*\)|/environ\b)re");
    static const Regex LITERAL(R"re("(\w+)")re");
    std::map<std::string, std::set<std::string>> spellers;  // a declared name -> the files that spell it
    for (const auto& s : settings) spellers[std::string(s.name)];
    std::vector<std::string> problems;
    for (const auto& file : ex.product_files()) {
        const std::string code = launcher_scan::code_of(read_text(ex.source_root / file).value_or(""), true);
        if (!file.starts_with("common/settings_")) {  // the registry itself
            for (const auto& m : LITERAL.finditer(code))
                if (auto it = spellers.find(m.str(1)); it != spellers.end()) it->second.insert(file);
        }
        if (file == "common/settings_registry.cpp" || file.starts_with("common/process_env")) continue;
        const std::vector<std::string> lines = split(code, "\n");
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (auto m = RAW.search(lines[i]))
                problems.push_back(file + ":" + std::to_string(i + 1) + ": reads the environment itself (`" + m->str(0) +
                                   "`): declare the setting in common/settings_table.h and read it with common::setting*");
    }
    for (const auto& s : settings) {
        const auto& files = spellers[std::string(s.name)];
        for (const auto& e : split(s.readers, ", ")) {
            const bool reads = e.empty() || e.starts_with("common/settings") ||
                               std::any_of(files.begin(), files.end(),
                                           [&](const auto& f) { return file_is_of(f, e); });
            if (!reads) problems.push_back("`" + std::string(s.name) + "`: its readers name " + e + ", which reads it nowhere");
        }
    }
    return problems;
}

TEST(SettingsSourcesTest, NoProductSourceReadsTheEnvironmentButTheRegistryAndEachDeclaredReaderReadsIt) {
    const auto ex = build_export::read(testing::this_build_dir());
    const auto files = ex.product_files();
    // The export must see the product as the build compiles it: sources, included headers, C files too.
    for (const char* f : {"common/settings_registry.cpp", "common/settings_table.h", "apps/velk_node/main.cpp",
                          "velk/api/server.cpp"})
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f)) << f << " is missing from the product files";
    for (const auto& f : files) EXPECT_NE(f.rfind("tests/", 0), 0u) << f << " is test code, not product";
    const auto problems = text_problems(ex, all_settings());
    EXPECT_TRUE(problems.empty()) << testing::joined_lines(problems);
    // A reader named beside the real one that reads the setting nowhere.
    static constexpr Setting stale[] = {text("VELK_HOST", "", "apps/velk_node, velk/chain")};
    EXPECT_EQ(text_problems(ex, stale),
              std::vector<std::string>{"`VELK_HOST`: its readers name velk/chain, which reads it nowhere"});
}

// A scratch CMake project whose environment reads hide where a reader of CMake text does not look. Each
// file named in `expected` must be reported, by the objects or (what imports nothing) by the text; the test
// target, a library no program links and the registry's own file must not be.
TEST(SettingsSourcesTest, ScratchBuildsShowEveryHiddenRead) {
    testing::ScratchTree tree("velk-settings-sources");
    tree.write("CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(scratch C CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(LISTED listed/by_variable.cpp)
set(LIBNAME named_by_variable)
file(GLOB GLOBBED globbed/*.cpp)
configure_file(made.cpp.in ${CMAKE_BINARY_DIR}/made.cpp)
add_library(core STATIC ${LISTED} ${GLOBBED} clean.cpp angle_user.cpp ${CMAKE_BINARY_DIR}/made.cpp cli_plain.cpp cli_named.cpp)
target_include_directories(core PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_library(${LIBNAME} STATIC lib_by_var.cpp)
add_library(cpart STATIC cfile.c)
add_library(unlinked STATIC unlinked.cpp)
add_subdirectory(tests)
add_library(registry STATIC common/settings_registry.cpp)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE core ${LIBNAME} cpart registry scratch_gtest)
set_property(TARGET app PROPERTY FOLDER programs)
add_subdirectory(other)
)");
    tree.write("other/CMakeLists.txt", "target_sources(core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/from_other.cpp)\n");
    tree.write("tests/CMakeLists.txt", "add_library(scratch_gtest STATIC gtest_stub.cpp)\nadd_executable(t t.cpp)\n"
                                       "target_link_libraries(t PRIVATE scratch_gtest)\n");
    // A test helper the program links is product code, whatever its folder or name.
    tree.write("tests/gtest_stub.cpp", "#include <cstdlib>\nconst char* stub() { return std::getenv(\"S\"); }\n");
    tree.write("tests/t.cpp", "#include <cstdlib>\nint main() { return std::getenv(\"T\") ? 0 : 1; }\n");
    tree.write("listed/by_variable.cpp", "#include <cstdlib>\nconst char* a() { return std::getenv(\"A\"); }\n");
    tree.write("globbed/g.cpp", "#include <stdlib.h>\nconst char* g() { return secure_getenv(\"G\"); }\n");
    tree.write("clean.cpp", "// getenv(\"IN_A_COMMENT\") is no read\nint clean() { return 1; }\n");
    tree.write("include/hidden/reader.h", "#pragma once\n#include <cstdlib>\ninline const char* h() { return ::getenv(\"H\"); }\n");
    tree.write("angle_user.cpp", "#include <hidden/reader.h>\nconst char* u() { return h(); }\n");
    tree.write("made.cpp.in", "#include <cstdlib>\n#define JOIN(a, b) a##b\nconst char* m() { return JOIN(get, env)(\"M\"); }\n");
    // CLI11 reads the variable an option names with envname(): harmless while no option names one.
    auto cli = [](const std::string& name) {
        return "#include <CLI/CLI.hpp>\nint " + name + "(int argc, char** argv) {\n  CLI::App app;\n  std::string v;\n";
    };
    tree.write("cli_plain.cpp", cli("plain") + "  app.add_option(\"--v\", v);\n  CLI11_PARSE(app, argc, argv);\n  return 0;\n}\n");
    tree.write("cli_named.cpp", cli("named") + "  app.add_option(\"--v\", v)->envname(\"V\");\n  CLI11_PARSE(app, argc, argv);\n  return 0;\n}\n");
    tree.write("lib_by_var.cpp", "extern char** environ;\nchar** v() { return ::environ; }\n");
    tree.write("cfile.c", "#include <stdlib.h>\nconst char* c(void) { return getenv(\"C\"); }\n");
    tree.write("unlinked.cpp", "#include <cstdlib>\nconst char* n() { return std::getenv(\"N\"); }\n");
    tree.write("main.cpp", "int main(int, char**, char** env) { return env ? 0 : 1; }\n");
    tree.write("other/from_other.cpp",
               "#include <fstream>\nstd::ifstream o() { return std::ifstream(\"/proc/self/environ\"); }\n");
    tree.write("common/settings_registry.cpp", "#include <cstdlib>\nconst char* r() { return std::getenv(\"R\"); }\n");

    const fs::path build = tree.path() / "build";
    build_export::request_codemodel(build);
    const auto conf = testing::run_cmake({"-S", tree.path().string(), "-B", build.string(), "-G", "Ninja"});
    ASSERT_TRUE(conf.ok()) << conf.out << conf.err;
    const auto made = testing::run_cmake({"--build", build.string(), "-j", "2"});
    ASSERT_TRUE(made.ok()) << made.out << made.err;

    const auto ex = build_export::read(build);
    // A source configure_file makes is no project source, but is among what its target compiles.
    EXPECT_EQ(ex.find("core")->generated, std::vector<std::string>{"made.cpp"});
    const std::string by_text = testing::joined_lines(text_problems(ex, {}));
    for (const char* expected : {"main.cpp:1", "other/from_other.cpp:2"})
        EXPECT_NE(by_text.find(std::string("\n  ") + expected + ":"), std::string::npos) << expected << " not reported:" << by_text;
    const std::string by_objects = testing::joined_lines(launcher_imports::check_environment_imports(build));
    for (const char* expected : {"listed/by_variable.cpp", "globbed/g.cpp", "angle_user.cpp", "build/made.cpp",
                                 "lib_by_var.cpp", "cfile.c", "tests/gtest_stub.cpp", "cli_named.cpp"})
        EXPECT_NE(by_objects.find(expected), std::string::npos) << expected << " not reported:" << by_objects;
    for (const char* clean : {"tests/t.cpp", "clean.cpp", "unlinked.cpp", "common/settings_registry.cpp", "cli_plain.cpp"}) {
        EXPECT_EQ(by_text.find(clean), std::string::npos) << clean << " reported:" << by_text;
        EXPECT_EQ(by_objects.find(std::string(" ") + clean), std::string::npos) << clean << " reported:" << by_objects;
    }

    // Without the compiler's dependency log the preprocessor gives the same headers.
    fs::remove(build / ".ninja_deps");
    const auto again = build_export::read(build);
    EXPECT_EQ(again.product_files(), ex.product_files());
}

}  // namespace
}  // namespace common
