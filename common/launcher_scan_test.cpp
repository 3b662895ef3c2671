// Every start of another program goes through the launcher: the scan (common/launcher_scan.h) runs here on
// small scratch CMake trees, one fault each, and once on this build.
#include "common/launcher_scan.h"
#include "common/scratch_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace common {
namespace {

namespace fs = std::filesystem;

// A scratch build with one library, demo_lib, and one test program. As written by the constructor
// it gives no problems, so whatever a test finds after changing a file comes from that change.
class LauncherScratchTree : public common::testing::ScratchTree {
  public:
    LauncherScratchTree() : ScratchTree("velk-launcher-scan") {
        // added.cpp is among the SOURCES from the start, so a test can change its text without
        // touching the CMake files.
        write("lib/CMakeLists.txt", R"(velk_library(demo_lib
  SOURCES
    clean.cpp
    added.cpp
  DEPS
    velk_common
)

velk_tests(demo_lib_tests
  SOURCES
    clean_test.cpp
  DEPS
    demo_lib
)
)");
        // The constant is declared further down, which a constructor's body may use because the
        // class is complete there. Its `forked_count` and `e.system_size()` hold forbidden names
        // as parts of longer words, which the patterns must let pass.
        write("lib/clean.cpp", LAUNCHER_CLEAN_SOURCE);
        write("lib/added.cpp", "int added() { return 0; }\n");
        // Tests start programs as they like; they are not the product.
        write("lib/clean_test.cpp", "#include <spawn.h>\nvoid t() { posix_spawn(0, 0, 0, 0, 0, 0); fork(); }\n");
    }

    // What a product source may say: starts through the launcher, and the names of the calls it must not
    // make only in comments and texts.
    static constexpr const char* LAUNCHER_CLEAN_SOURCE = R"src(#include "common/process.h"
// Never popen("x") or system("y") here: posix_spawn and fork() belong to the launcher.
const char* kHelp = "run fork() or execvp(...) yourself? no: popen( is refused";
const char* kRaw = R"(system("rm -rf /"); execl("/bin/sh", 0);)";
int forked_count = 0;
struct Ecosystem { int system_size(); };
void ok(const std::string& project_path) {
    common::run(common::Sandbox::project, {"ls"}, {});
    common::run(common::Sandbox::own, {"uname", "-m"});
    common::run_git(common::Sandbox::project, project_path, {"status"});
    Ecosystem e; e.system_size();
}
)src";
};

// Each problem goes on its own indented line below the assertion's message; an empty list gives
// empty text.
std::string joined_problems(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems) out += "\n  " + p;
    return out;
}

// Checks two things at once: the look-alikes in clean.cpp raise no report, and clean_test.cpp,
// which does call posix_spawn and fork, is not scanned as a product source.
TEST(LauncherScanTest, ACleanTreeHasNoProblems) {
    LauncherScratchTree tree;
    const auto problems = launcher_scan::check_process_starts(testing::configured_export(tree));
    EXPECT_TRUE(problems.empty()) << joined_problems(problems);
}

// Each case asks for one problem that holds the expected text, and others may come with it: the
// `syscall(SYS_clone3, ...)` source matches both the clone pattern and the raw system call
// pattern.
TEST(LauncherScanTest, AStartAddedOutsideTheLauncherIsCaught) {
    struct Case {
        const char* fault;
        const char* source;
        const char* expected;
    };
    // Where the expected text begins with added.cpp and a number, the line is checked too: the
    // popen call stands after two newlines, so it must be reported at 3.
    const Case cases[] = {
        {"posix_spawn", "#include <spawn.h>\nvoid f() { ::posix_spawnp(nullptr, \"x\", nullptr, nullptr, nullptr, nullptr); }\n",
         "added.cpp:1: <spawn.h> outside the launcher"},
        {"popen", "#include <cstdio>\nvoid f() {\n  FILE* p = popen(\"ls\", \"r\");\n}\n", "added.cpp:3: popen outside"},
        {"std::system", "void f() { std::system(\"make\"); }\n", "added.cpp:1: system() outside"},
        {"bare system", "void f() {\n\n  system(cmd.c_str());\n}\n", "added.cpp:3: system() outside"},
        {"execvp", "void f() { execvp(argv[0], argv); }\n", "added.cpp:1: exec outside"},
        {"fork", "void f() { if (::fork() == 0) {} }\n", "added.cpp:1: fork outside"},
        {"vfork", "void f() { vfork(); }\n", "added.cpp:1: fork outside"},
        {"clone by system call", "void f() { syscall(SYS_clone3, &args, sizeof args); }\n", "clone outside"},
        {"boost::process", "#include <boost/process.hpp>\n", "boost::process outside"},
        {"wordexp", "void f() { wordexp(\"$(id)\", &w, 0); }\n", "wordexp"},
        {"the form set by hand", "void f() { common::ProcessOptions o; o.sandbox = common::Sandbox::code; }\n",
         "sets ProcessOptions::sandbox"},
        {"no form", "void f() { common::run(common::Sandbox::none, {\"ls\"}); }\n", "names Sandbox::none"},
        {"git without its helper", "void f() { common::run(common::Sandbox::project, {\"git\", \"status\"}, o); }\n",
         "runs git without common::run_git"},
        {"the own form over a project", "void f() { common::run(common::Sandbox::own, {\"cat\", project_ / \"a\"}); }\n",
         "the own form is handed a project path"},
        {"the own form in a project folder",
         "void f() { run_command({\"df\"}, project_path_, 5, common::Sandbox::own, \"t\"); }\n",
         "the own form is handed a project path"},
        {"a system call by its number", "void f() { ::syscall(59, path, argv, envp); }\n",
         "added.cpp:1: a raw system call outside the launcher"},
        {"the system call function by pointer", "auto* volatile s = &syscall;\n", "a raw system call outside"},
        {"an inline system call", "void f() {\n  __asm__ __volatile__(\"syscall\" : : : \"memory\");\n}\n",
         "added.cpp:2: an inline instruction outside the launcher"},
        {"GLib's spawn", "void f() { g_spawn_command_line_async(\"make\", nullptr); }\n",
         "a library call that starts a program outside the launcher"},
        {"libarchive's filter program", "void f(archive* a) { archive_read_support_filter_program(a, \"gzip -d\"); }\n",
         "a library call that starts a program outside the launcher"},
        {"the launcher's internal spawn", "#include \"common/process_spawn.h\"\n"
                                          "void f() { common::process_detail::SpawnPlan p; pid_t pid; common::process_detail::spawn(p, pid); }\n",
         "added.cpp:1: the launcher's internal spawn outside the launcher"},
    };
    // The cases change what added.cpp says, not what the build compiles: one configured tree serves them all.
    LauncherScratchTree tree;
    const auto ex = testing::configured_export(tree);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        tree.write("lib/added.cpp", c.source);
        // The sources are read from disk on each call, so the text just written is what gets
        // scanned, although `ex` was made before the loop.
        const auto problems = launcher_scan::check_process_starts(ex);
        bool found = false;
        // A substring test, because the full line begins with lib/ and its message may go on past
        // the expected words.
        for (const auto& p : problems) found = found || p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << "expected a problem holding \"" << c.expected << "\", got:" << joined_problems(problems);
    }
}

// Covers both ends of the file list: a header that no CMake file names is reached through its
// include, and a file at the launcher's exact path may start programs unreported.
TEST(LauncherScanTest, AHeaderAProductSourceIncludesIsScannedAndALauncherFileIsNot) {
    LauncherScratchTree tree;
    tree.write("lib/added.cpp", "#include \"lib/spawner.h\"\n");
    tree.write("lib/spawner.h", "#pragma once\ninline void spawn_it() { ::execv(\"/bin/x\", nullptr); }\n");
    // The launcher itself may call the system.
    tree.write("common/CMakeLists.txt", "velk_library(velk_common\n  SOURCES\n    process.cpp\n)\n");
    // The path has to be one of LAUNCHER_FILES; the same text in added.cpp would give two
    // problems.
    tree.write("common/process.cpp", "void spawn() { posix_spawn(0, 0, 0, 0, 0, 0); fork(); }\n");
    const auto problems = launcher_scan::check_process_starts(testing::configured_export(tree));
    // ASSERT and not EXPECT, because problems[0] below needs an element. A count of one also shows
    // that the include line itself and process.cpp drew no report.
    ASSERT_EQ(problems.size(), 1u) << joined_problems(problems);
    EXPECT_EQ(problems[0], "lib/spawner.h:2: exec outside the launcher");
}

TEST(LauncherScanTest, CommentsAndTextsAreNotCode) {
    // Each forbidden name sits in a different kind of text: a line comment, an ordinary string, a
    // block comment over two lines and a raw string with a delimiter.
    const std::string src = "a(); // fork()\nb(\"popen(\"); /* system(\n */ c(R\"x(execv()x\");\n";
    const std::string code = launcher_scan::code_of(src, false);
    EXPECT_EQ(code.find("fork"), std::string::npos);
    EXPECT_EQ(code.find("popen"), std::string::npos);
    EXPECT_EQ(code.find("system"), std::string::npos);
    EXPECT_EQ(code.find("execv"), std::string::npos);
    // These are the newline after the line comment, the one inside the block comment and the last
    // one. Losing the middle one would shift the line numbers of all that follows.
    EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 3);
    // Here the string's contents survive, which the rule about git relies on.
    EXPECT_NE(launcher_scan::code_of(src, true).find("popen("), std::string::npos);
}

TEST(LauncherScanTest, TheProductStartsProgramsOnlyThroughTheLauncher) {
    // Runs on the real build, so a start added to a product source fails here and the message
    // lists its place.
    const auto problems = launcher_scan::check_process_starts(build_export::read(testing::this_build_dir()));
    EXPECT_TRUE(problems.empty()) << problems.size() << " starts outside the launcher:" << joined_problems(problems);
}

}  // namespace
}  // namespace common
