// The build's own objects prove where programs start: a start spelled in any way imports a C library
// function, which nm lists whatever the text looked like.
#include "common/launcher_imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_build.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Compiles `code` into an object in `dir`; the object's path, or "" when the compiler is missing.
fs::path compile_scratch(const fs::path& dir, const std::string& name, const std::string& code) {
    const fs::path src = dir / (name + ".cpp"), obj = dir / (name + ".o");
    std::ofstream(src) << code;
    ProcessOptions o;
    o.timeout_s = 300;
    const ProcessResult r = run(Sandbox::own, {"g++", "-std=c++20", "-O1", "-c", src.string(), "-o", obj.string()}, o);
    EXPECT_TRUE(r.ok()) << name << ": " << r.err;
    return r.ok() ? obj : fs::path();
}

TEST(LauncherImportsTest, EverySpellingOfAStartImportsAStartSymbol) {
    if (find_program("g++").empty() || find_program("nm").empty()) GTEST_SKIP() << "g++ or nm is not installed";
    testing::TempRoot root;
    struct Case {
        const char* name;
        std::string code;
        std::vector<std::string> expected;
    };
    const std::string head = "#include <unistd.h>\n#include <stdlib.h>\n#include <stdio.h>\n#include <dlfcn.h>\n"
                             "#include <spawn.h>\n#include <sys/syscall.h>\nextern char** environ;\n";
    const Case cases[] = {
        {"function pointer", head + "int (*volatile f)(const char*, char* const*) = execv;\n"
                                    "int go(char* const* a) { return f(a[0], a); }\n", {"execv"}},
        {"parenthesised name", head + "int go(char* const* a) { return (execvp)(a[0], a); }\n", {"execvp"}},
        {"macro-built popen", head + "#define JOIN(a, b) a##b\n"
                                     "FILE* go(const char* c) { return JOIN(po, pen)(c, \"r\"); }\n", {"popen"}},
        {"a name looked up at run time", head + "void* go() { return dlsym(RTLD_DEFAULT, \"system\"); }\n", {"dlsym"}},
        {"spawn through a pointer", head + "auto* volatile s = &posix_spawnp;\n"
                                           "int go(pid_t* p, char* const* a) { return s(p, a[0], nullptr, nullptr, a, environ); }\n",
         {"posix_spawnp"}},
        {"fork and system", head + "int go() { return vfork() == 0 ? system(\"x\") : fork(); }\n",
         {"fork", "system", "vfork"}},
        {"no start", head + "int go(int x) { return x * 2 + static_cast<int>(getpid()); }\n", {}},
        {"GLib's spawn", head + "extern \"C\" int g_spawn_command_line_async(const char*, void**);\n"
                                "int go(const char* c) { return g_spawn_command_line_async(c, nullptr); }\n",
         {"g_spawn_command_line_async"}},
        {"libarchive's filter program", head + "extern \"C\" int archive_read_support_filter_program(void*, const char*);\n"
                                               "int go(void* a) { return archive_read_support_filter_program(a, \"gzip -d\"); }\n",
         {"archive_read_support_filter_program"}},
        {"the launcher's internal spawn", head + "namespace common::process_detail { struct SpawnPlan; struct SpawnFailure;\n"
                                                 "int spawn(const SpawnPlan&, pid_t&, SpawnFailure*); }\n"
                                                 "int go(const common::process_detail::SpawnPlan& p, pid_t& pid) {\n"
                                                 "  return common::process_detail::spawn(p, pid, nullptr); }\n",
         {"common::process_detail::spawn"}},
    };
    std::vector<fs::path> objects;
    std::vector<const Case*> compiled;
    for (const Case& c : cases) {
        const fs::path obj = compile_scratch(root.path(), std::string("case") + std::to_string(&c - cases), c.code);
        if (obj.empty()) continue;
        objects.push_back(obj);
        compiled.push_back(&c);
        EXPECT_EQ(launcher_imports::start_imports_of(obj), c.expected) << c.name << ", read alone";
    }
    // Read by one nm together, each object keeps its own imports.
    const auto together = launcher_imports::start_imports_of(objects);
    ASSERT_EQ(together.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(together[i], compiled[i]->expected) << compiled[i]->name;
}

TEST(LauncherImportsTest, OnlyTheLaunchersObjectsImportAStart) {
    const fs::path build_dir = VELK_TEST_BINARY_DIR;
    if (!fs::exists(build_dir / "build.ninja")) GTEST_SKIP() << "the build in " << build_dir << " is not a Ninja build";
    if (find_program("nm").empty()) GTEST_SKIP() << "nm is not installed";
    // The launcher itself is an object of its own, and imports what it needs to start programs.
    bool saw_launcher = false;
    for (const auto& b : launcher_imports::build_objects(build_dir, VELK_TEST_SOURCE_DIR)) {
        if (b.sources == std::vector<std::string>{"common/process_spawn.cpp"} && fs::exists(b.object)) {
            saw_launcher = true;
            EXPECT_FALSE(launcher_imports::start_imports_of(b.object).empty());
        }
    }
    EXPECT_TRUE(saw_launcher) << "common/process_spawn.cpp is not compiled alone";
    for (const auto& p : launcher_imports::check_start_imports(build_dir, VELK_TEST_SOURCE_DIR)) ADD_FAILURE() << p;
}

TEST(LauncherImportsTest, AnObjectTheBuildListsButHasNotMadeFails) {
    if (find_program("cmake").empty() || find_program("ninja").empty()) GTEST_SKIP() << "cmake or ninja is not installed";
    // Configured, never built: no object shows what it imports, so none passes.
    testing::ScratchTree tree("velk-launcher-imports");
    tree.write("lib/CMakeLists.txt", "velk_library(demo_lib\n  SOURCES\n    a.cpp\n)\n");
    tree.write("lib/a.cpp", "int a() { return 1; }\n");
    testing::configured_export(tree);
    const auto problems = launcher_imports::check_start_imports(tree.path() / "build", tree.path());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("(lib/a.cpp): not built"), std::string::npos) << problems[0];
}

TEST(LauncherImportsTest, ALookupSiteNamesOnlyLiteralsThatStartNothing) {
    if (find_program("cmake").empty() || find_program("ninja").empty() || find_program("nm").empty())
        GTEST_SKIP() << "cmake, ninja or nm is not installed";
    struct Case {
        const char* name;
        const char* lookup;
        const char* expected;  // "" when the site passes
    };
    const Case cases[] = {
        {"a literal that starts nothing", "dlsym(h, \"app_indicator_new\")", ""},
        {"a blank before the parenthesis", "dlsym (h, n)", "a dlsym lookup by a name that is not a literal"},
        {"a name held in a variable", "::dlsym(h, n)", "a dlsym lookup by a name that is not a literal"},
        {"a literal naming a start", "dlsym (h, \"system\")", "dlsym looks up system"},
        {"a library's start", "dlsym(h, \"g_spawn_command_line_async\")", "dlsym looks up g_spawn_command_line_async"},
    };
    testing::ScratchTree tree("velk-launcher-dlsym");
    tree.write("velk/tray/CMakeLists.txt", "velk_library(tray\n  SOURCES\n    node_host.cpp\n)\n");
    tree.write("velk/tray/node_host.cpp", "#include <dlfcn.h>\nvoid* f(void* h, const char* n) { return nullptr; }\n");
    testing::configured_export(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("velk/tray/node_host.cpp", std::string("#include <dlfcn.h>\nvoid* f(void* h, const char* n) {\n  (void)n;\n  return ") +
                                                  c.lookup + ";\n}\n");
        ProcessOptions o;
        o.timeout_s = 300;
        const ProcessResult built = run(Sandbox::own, {"cmake", "--build", (tree.path() / "build").string()}, o);
        ASSERT_TRUE(built.ok()) << built.out << built.err;
        const auto problems = launcher_imports::check_start_imports(tree.path() / "build", tree.path());
        if (*c.expected == '\0') {
            EXPECT_TRUE(problems.empty()) << problems.front();
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
    }
}

}  // namespace
}  // namespace common
