// Every environment read of the product goes through the registry: the scan reads the sources and included
// files of every product target from the build's own export (common/build_export.h) and allows getenv,
// secure_getenv, environ, envp and /proc/self/environ only in the registry and the launcher. It runs on
// scratch CMake trees with the forms a text reader of CMake files would miss, and on this build.
// The "read by" of each declaration is held to the files that read it, the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/launcher_scan.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/settings_registry.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return common::read_text(p).value_or(""); }

bool may_touch_environment(const std::string& file) {
    return file == "common/settings_registry.cpp" || file.rfind("common/process_env", 0) == 0;
}

// Every direct read of the environment in a product file outside the registry and the launcher.
std::vector<std::string> raw_environment_reads(const build_export::Export& ex) {
    static const Regex RAW(R"re(\b(?:__)?(?:secure_)?getenv\b|\b__(?:libc_)?secure_getenv\b|\b_{0,2}environ\b|\benvp\b)re");
    std::vector<std::string> problems;
    for (const auto& file : ex.product_files()) {
        if (may_touch_environment(file)) continue;
        const std::string code = launcher_scan::code_of(slurp(ex.source_root / file), true);
        int line = 1;
        std::size_t start = 0;
        while (start <= code.size()) {
            const auto end = code.find('\n', start);
            const std::string text = code.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (auto m = RAW.search(text))
                problems.push_back(file + ":" + std::to_string(line) + ": reads the environment itself (`" + m->str(0) +
                                   "`): declare the setting in common/settings_table.h and read it with common::setting*");
            if (end == std::string::npos) break;
            start = end + 1;
            ++line;
        }
    }
    return problems;
}

// A clamp or fallback wrapped round a registry read: the declaration must carry it, so the page states it.
std::vector<std::string> bounds_after_reads(const build_export::Export& ex) {
    static const Regex AFTER(
        R"re(\b(?:std::)?(?:max|min|clamp)\s*(?:<[^>]*>)?\s*\([^;]*\bsetting_(?:int|number)\s*\(\s*"(\w+)"|\bsetting(?:_int|_number)?\s*\(\s*"(\w+)"\s*\)\s*\.value_or\b)re");
    std::vector<std::string> problems;
    for (const auto& file : ex.product_files()) {
        const std::string code = launcher_scan::code_of(slurp(ex.source_root / file), true);
        for (const auto& m : AFTER.finditer(code))
            problems.push_back(file + ": `" + m.str(1) + m.str(2) +
                               "` is bounded after the read; declare the bounds (.clamped/.valid) instead");
    }
    return problems;
}

bool covers(const std::string& entry, const std::string& file) {
    const std::string stem = (fs::path(file).parent_path() / fs::path(file).stem()).generic_string();
    return stem == entry || file.rfind(entry + "/", 0) == 0 || stem.rfind(entry + "_", 0) == 0;
}

// The files that read each declared name: a registry call (or the brain's injectable `env`) with the name,
// and in a file that reads by a run-time name, every declared name it spells.
std::map<std::string, std::set<std::string>> readers_of(const build_export::Export& ex,
                                                        std::span<const Setting> settings) {
    static const Regex CALL(R"re(\b(?:env|setting(?:_int|_number|_flag|_given|_named)?)\s*\(\s*"(\w+)")re");
    static const Regex LITERAL(R"re("(\w+)")re");
    std::set<std::string> declared;
    for (const auto& s : settings) declared.insert(std::string(s.name));
    std::map<std::string, std::set<std::string>> out;
    for (const auto& file : ex.product_files()) {
        if (file.rfind("common/settings_", 0) == 0) continue;  // the registry itself
        const std::string code = launcher_scan::code_of(slurp(ex.source_root / file), true);
        for (const auto& m : CALL.finditer(code))
            if (declared.count(m.str(1))) out[m.str(1)].insert(file);
        if (code.find("setting_named(") == std::string::npos) continue;
        for (const auto& m : LITERAL.finditer(code))
            if (declared.count(m.str(1))) out[m.str(1)].insert(file);
    }
    return out;
}

std::vector<std::string> reader_problems(const build_export::Export& ex, std::span<const Setting> settings) {
    const auto readers = readers_of(ex, settings);
    std::vector<std::string> problems;
    for (const auto& s : settings) {
        std::vector<std::string> entries;
        std::string_view rest = s.readers;
        while (!rest.empty()) {
            const auto comma = rest.find(", ");
            entries.emplace_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        }
        const auto it = readers.find(std::string(s.name));
        const std::set<std::string> files = it == readers.end() ? std::set<std::string>() : it->second;
        for (const auto& f : files) {
            bool named = false;
            for (const auto& e : entries) named = named || covers(e, f);
            if (!named)
                problems.push_back("`" + std::string(s.name) + "`: read in " + f + ", which its readers (\"" +
                                   std::string(s.readers) + "\") leave out");
        }
        for (const auto& e : entries) {
            bool reads = false;
            for (const auto& f : files) reads = reads || covers(e, f);
            if (!reads) problems.push_back("`" + std::string(s.name) + "`: its readers name " + e + ", which reads it nowhere");
        }
    }
    return problems;
}

std::string lines_of(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

fs::path this_build() {
    if (const char* dir = std::getenv("VELK_TEST_BINARY_DIR"); dir && *dir) return dir;
    return VELK_TEST_BUILD_DIR;
}

TEST(SettingsSourcesTest, NoProductSourceReadsTheEnvironmentButTheRegistry) {
    const auto ex = build_export::read(this_build());
    const auto files = ex.product_files();
    // The export must see the product as the build compiles it: sources, included headers, C files too.
    for (const char* f : {"common/settings_registry.cpp", "common/settings_table.h", "apps/velk_node/main.cpp",
                          "velk/api/server.cpp"})
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f)) << f << " is missing from the product files";
    for (const auto& f : files) EXPECT_NE(f.rfind("tests/", 0), 0u) << f << " is test code, not product";
    const auto problems = raw_environment_reads(ex);
    EXPECT_TRUE(problems.empty()) << lines_of(problems);
    const auto bounded = bounds_after_reads(ex);
    EXPECT_TRUE(bounded.empty()) << lines_of(bounded);
}

TEST(SettingsSourcesTest, EveryDeclaredReaderReadsItAndEveryReaderIsDeclared) {
    const auto ex = build_export::read(this_build());
    const auto problems = reader_problems(ex, all_settings());
    EXPECT_TRUE(problems.empty()) << lines_of(problems);
}

TEST(SettingsSourcesTest, TheLinkGraphIsTheBuildsOwn) {
    const auto ex = build_export::read(this_build());
    const auto* node = ex.find("velk_node_app");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, "EXECUTABLE");
    EXPECT_TRUE(node->product);
    const auto closure = ex.dependency_closure("velk_node_app");
    EXPECT_TRUE(closure.count("velk_common")) << "velk_common reached only through other libraries";
    EXPECT_TRUE(closure.count("velk_api"));
    const auto* tests = ex.find("velk_common_tests");
    ASSERT_NE(tests, nullptr);
    EXPECT_FALSE(tests->product) << "linked with the test framework";
}

// A scratch CMake project whose environment reads hide where a reader of CMake text does not look. Each
// file named in `expected` must be reported; the test target and the registry's own file must not be.
TEST(SettingsSourcesTest, ScratchBuildsShowEveryHiddenRead) {
    testing::ScratchTree tree("velk-settings-sources");
    tree.write("CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(scratch C CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
file(WRITE "${CMAKE_BINARY_DIR}/.cmake/api/v1/query/codemodel-v2" "")
set(LISTED listed/by_variable.cpp)
set(LIBNAME named_by_variable)
file(GLOB GLOBBED globbed/*.cpp)
add_library(core STATIC ${LISTED} ${GLOBBED} clean.cpp angle_user.cpp clamp.cpp)
target_include_directories(core PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_library(${LIBNAME} STATIC lib_by_var.cpp)
add_library(cpart STATIC cfile.c)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE core)
add_subdirectory(other)
add_subdirectory(tests)
add_library(registry STATIC common/settings_registry.cpp)
)");
    tree.write("other/CMakeLists.txt", "target_sources(core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/from_other.cpp)\n");
    tree.write("tests/CMakeLists.txt", "add_library(scratch_gtest STATIC gtest_stub.cpp)\nadd_executable(t t.cpp)\n"
                                       "target_link_libraries(t PRIVATE scratch_gtest)\n");
    tree.write("tests/gtest_stub.cpp", "int stub() { return 0; }\n");
    tree.write("tests/t.cpp", "#include <cstdlib>\nint main() { return std::getenv(\"T\") ? 0 : 1; }\n");
    tree.write("listed/by_variable.cpp", "#include <cstdlib>\nconst char* a() { return std::getenv(\"A\"); }\n");
    tree.write("globbed/g.cpp", "#include <stdlib.h>\nconst char* g() { return secure_getenv(\"G\"); }\n");
    tree.write("clean.cpp", "// getenv(\"IN_A_COMMENT\") is no read\nint clean() { return 1; }\n");
    tree.write("include/hidden/reader.h", "#pragma once\n#include <cstdlib>\ninline const char* h() { return ::getenv(\"H\"); }\n");
    tree.write("angle_user.cpp", "#include <hidden/reader.h>\nconst char* u() { return h(); }\n");
    tree.write("lib_by_var.cpp", "extern char** environ;\nchar** v() { return ::environ; }\n");
    tree.write("cfile.c", "#include <stdlib.h>\nconst char* c(void) { return getenv(\"C\"); }\n");
    tree.write("main.cpp", "int main(int, char**, char** envp) { return envp ? 0 : 1; }\n");
    tree.write("other/from_other.cpp",
               "#include <fstream>\nstd::ifstream o() { return std::ifstream(\"/proc/self/environ\"); }\n");
    tree.write("clamp.cpp", "#include <algorithm>\nnamespace common { inline long setting_int(const char*) { return 3; } }\n"
                            "long tasks() { return std::max<long>(4, common::setting_int(\"VELK_MAX_TASKS\")); }\n");
    tree.write("common/settings_registry.cpp", "#include <cstdlib>\nconst char* r() { return std::getenv(\"R\"); }\n");

    const fs::path build = tree.path() / "build";
    build_export::request_codemodel(build);
    ProcessOptions o;
    o.timeout_s = 600;
    const auto conf = run(Sandbox::own, {"cmake", "-S", tree.path().string(), "-B", build.string(), "-G", "Ninja"}, o);
    ASSERT_TRUE(conf.ok()) << conf.out << conf.err;
    const auto made = run(Sandbox::own, {"cmake", "--build", build.string(), "-j", "2"}, o);
    ASSERT_TRUE(made.ok()) << made.out << made.err;

    const auto ex = build_export::read(build);
    const std::string found = lines_of(raw_environment_reads(ex));
    for (const char* expected : {"listed/by_variable.cpp:2", "globbed/g.cpp:2", "include/hidden/reader.h:3",
                                 "lib_by_var.cpp:1", "lib_by_var.cpp:2", "cfile.c:2", "main.cpp:1",
                                 "other/from_other.cpp:2"})
        EXPECT_NE(found.find(std::string("\n  ") + expected + ":"), std::string::npos) << expected << " not reported:" << found;
    for (const char* clean : {"tests/t.cpp", "clean.cpp", "common/settings_registry.cpp"})
        EXPECT_EQ(found.find(std::string("\n  ") + clean), std::string::npos) << clean << " reported:" << found;

    const std::string bounded = lines_of(bounds_after_reads(ex));
    EXPECT_NE(bounded.find("clamp.cpp: `VELK_MAX_TASKS` is bounded after the read"), std::string::npos) << bounded;

    // Without the compiler's dependency log the preprocessor gives the same headers.
    fs::remove(build / ".ninja_deps");
    const auto again = build_export::read(build);
    EXPECT_EQ(again.product_files(), ex.product_files());
}

}  // namespace
}  // namespace common
