// The build's own objects prove where programs start: a start spelled in any way imports a C library
// function, which nm lists whatever the text looked like.
#include "common/launcher_imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"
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

}  // namespace
}  // namespace common
