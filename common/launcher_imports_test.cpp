// The build's own objects prove where programs start: a start spelled in any way imports a C library
// function, which nm lists whatever the text looked like.
#include "common/launcher_imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/scratch_build.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Compiles `code` into an object in `dir`; the object's path, or "" (the test fails) when it does not
// compile.
fs::path compile_scratch(const fs::path& dir, const std::string& name, const std::string& code) {
    // The name becomes the stem of both files, so two snippets given the same name in one
    // directory would overwrite each other's object.
    const fs::path src = dir / (name + ".cpp"), obj = dir / (name + ".o");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before g++ opens it.
    std::ofstream(src) << code;
    ProcessOptions o;
    o.timeout_s = 300;
    // With -c nothing is linked, so a snippet may call a function it merely declares, such as
    // g_spawn_command_line_async; the name stays undefined in the object, which is what nm is
    // asked about.
    const ProcessResult r = run(Sandbox::own, {"g++", "-std=c++20", "-O1", "-c", src.string(), "-o", obj.string()}, o);
    EXPECT_TRUE(r.ok()) << name << ": " << r.err;
    // A failed compile is recorded without stopping the test, and the empty path tells the caller
    // to leave this snippet out.
    return r.ok() ? obj : fs::path();
}

// Every spelling of a program start, an environment read or a thread start imports one of the names the
// build's objects are searched for, whatever the text looked like.
TEST(LauncherImportsTest, EverySpellingOfAStartOrAReadImportsItsSymbol) {
    testing::TempRoot root;
    struct Case {
        const char* name;
        std::string code;
        // The expected names must be in sorted order, as imports_among returns them, and a prefix
        // is written with its '*'.
        std::vector<std::string> starts, env, threads;
    };
    // Declaring a function or including its header imports nothing; an undefined symbol appears
    // once the code uses it. The same head can therefore precede snippets that expect different
    // names, and the case "none" shows that it adds none of them itself.
    const std::string head = "#include <unistd.h>\n#include <stdlib.h>\n#include <stdio.h>\n#include <dlfcn.h>\n"
                             "#include <spawn.h>\n#include <sys/syscall.h>\n#include <pthread.h>\n#include <future>\n"
                             "#include <thread>\nextern char** environ;\nextern \"C\" char** __environ;\n";
    const std::string started = "_ZNSt6thread15_M_start_thread*";
    // A case lists what it must import in all three groups, so an empty list is a claim too.
    // "spawn through a pointer" passes environ along and so expects a name in two groups. "fork
    // and system" calls vfork first but expects fork, system, vfork, the sorted order. The two
    // pool cases differ by one macro: header-only Asio puts pthread_create into the object, while
    // separate compilation leaves the pool's constructor undefined instead.
    const Case cases[] = {
        {"function pointer", head + "int (*volatile f)(const char*, char* const*) = execv;\n"
                                    "int go(char* const* a) { return f(a[0], a); }\n", {"execv"}, {}, {}},
        {"parenthesised name", head + "int go(char* const* a) { return (execvp)(a[0], a); }\n", {"execvp"}, {}, {}},
        {"macro-built popen", head + "#define JOIN(a, b) a##b\n"
                                     "FILE* go(const char* c) { return JOIN(po, pen)(c, \"r\"); }\n", {"popen"}, {}, {}},
        {"a name looked up at run time", head + "void* go() { return dlsym(RTLD_DEFAULT, \"system\"); }\n", {"dlsym"}, {}, {}},
        {"spawn through a pointer", head + "auto* volatile s = &posix_spawnp;\n"
                                           "int go(pid_t* p, char* const* a) { return s(p, a[0], nullptr, nullptr, a, environ); }\n",
         {"posix_spawnp"}, {"environ"}, {}},
        {"fork and system", head + "int go() { return vfork() == 0 ? system(\"x\") : fork(); }\n",
         {"fork", "system", "vfork"}, {}, {}},
        {"GLib's spawn", head + "extern \"C\" int g_spawn_command_line_async(const char*, void**);\n"
                                "int go(const char* c) { return g_spawn_command_line_async(c, nullptr); }\n",
         {"g_spawn_command_line_async"}, {}, {}},
        {"libarchive's filter program", head + "extern \"C\" int archive_read_support_filter_program(void*, const char*);\n"
                                               "int go(void* a) { return archive_read_support_filter_program(a, \"gzip -d\"); }\n",
         {"archive_read_support_filter_program"}, {}, {}},
        {"the launcher's internal spawn", head + "namespace common::process_detail { struct SpawnPlan; struct SpawnFailure;\n"
                                                 "int spawn(const SpawnPlan&, pid_t&, SpawnFailure*); }\n"
                                                 "int go(const common::process_detail::SpawnPlan& p, pid_t& pid) {\n"
                                                 "  return common::process_detail::spawn(p, pid, nullptr); }\n",
         {"_ZN6common14process_detail5spawnE*"}, {}, {}},
        {"getenv through a pointer", head + "char* (*volatile f)(const char*) = getenv;\nchar* go() { return f(\"A\"); }\n",
         {}, {"getenv"}, {}},
        {"a macro-built getenv", head + "#define JOIN(a, b) a##b\nchar* go() { return JOIN(get, env)(\"A\"); }\n", {}, {"getenv"}, {}},
        {"secure_getenv", head + "char* go() { return secure_getenv(\"A\"); }\n", {}, {"secure_getenv"}, {}},
        {"environ walked", head + "int go() { int n = 0; for (char** e = environ; *e; ++e) ++n; return n; }\n", {}, {"environ"}, {}},
        {"__environ", head + "char* go() { return __environ[0]; }\n", {}, {"__environ"}, {}},
        {"std::thread", head + "void go() { std::thread([] {}).join(); }\n", {}, {}, {started}},
        {"std::async", head + "int go() { return std::async(std::launch::async, [] { return 1; }).get(); }\n", {}, {}, {started}},
        {"pthread_create", head + "void* body(void*) { return nullptr; }\n"
                                  "int go() { pthread_t t; return pthread_create(&t, nullptr, body, nullptr); }\n", {}, {}, {"pthread_create"}},
        {"the network library's pool", "#include <utility>\n#include <boost/asio/thread_pool.hpp>\n"
                                       "void go() { boost::asio::thread_pool pool(2); pool.join(); }\n", {}, {}, {"pthread_create"}},
        {"the pool of the compiled network library", "#define BOOST_ASIO_SEPARATE_COMPILATION\n#include <utility>\n"
                                                     "#include <boost/asio/thread_pool.hpp>\n"
                                                     "void go() { boost::asio::thread_pool pool(2); pool.join(); }\n",
         {}, {}, {"_ZN5boost4asio11thread_poolC*"}},
        {"none", head + "int go(int x) { return x * 2 + static_cast<int>(getpid()); }\n", {}, {}, {}},
    };
    std::vector<fs::path> objects;
    // Grows in step with objects, so index i means the same snippet in both even after one failed
    // to compile and was skipped. The pointers stay valid because cases outlives them.
    std::vector<const Case*> compiled;
    for (const Case& c : cases) {
        // The distance from the start of the array gives the index, so the files are case0.cpp,
        // case1.cpp and so on; the readable names hold blanks and quotes. This needs c to be a
        // reference into the array, not a copy.
        const fs::path obj = compile_scratch(root.path(), std::string("case") + std::to_string(&c - cases), c.code);
        if (obj.empty()) continue;
        objects.push_back(obj);
        compiled.push_back(&c);
    }
    // Read by a few runs of nm together, each object keeps its own imports.
    const auto starts = launcher_imports::imports_among(objects, launcher_imports::start_symbols());
    const auto env = launcher_imports::imports_among(objects, launcher_imports::environment_symbols());
    const auto threads = launcher_imports::imports_among(objects, launcher_imports::thread_start_symbols());
    // The loop below indexes the results by object, so a result list of another length must stop
    // the test here.
    ASSERT_EQ(env.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // These are expectations, not assertions, so one wrong snippet does not hide the results
        // of those after it.
        EXPECT_EQ(starts[i], compiled[i]->starts) << compiled[i]->name;
        EXPECT_EQ(env[i], compiled[i]->env) << compiled[i]->name;
        EXPECT_EQ(threads[i], compiled[i]->threads) << compiled[i]->name;
    }
}

// This build's product objects: the launcher alone starts programs, the registry and the launcher alone read
// the environment, the thread start alone starts threads. Each of those objects must itself be seen
// importing what it does, so the proof looks where it says.
TEST(LauncherImportsTest, OnlyTheLauncherStartsTheRegistryReadsAndTheThreadStartStartsThreads) {
    const fs::path build_dir = VELK_TEST_BINARY_DIR;
    // Maps a source to the object made from it alone. An object built from several sources is left
    // out, because its imports could not be pinned on one of them.
    std::map<std::string, fs::path> own;
    for (const auto& b : build_export::read(build_dir).units)
        if (b.sources.size() == 1 && fs::exists(b.object)) own[b.sources.front()] = b.object;
    // Pairs a source that is allowed to import something with the list it must be seen importing
    // from.
    struct Own {
        const char* source;
        const std::vector<std::string>& symbols;
    };
    for (const Own& o : {Own{"common/process_spawn.cpp", launcher_imports::start_symbols()},
                         Own{"common/settings_registry.cpp", launcher_imports::environment_symbols()},
                         Own{"common/thread.cpp", launcher_imports::thread_start_symbols()}}) {
        // This has to stop the test: own[...] on a missing key would insert an empty path, and nm
        // would then be asked to read it.
        ASSERT_TRUE(own.count(o.source)) << o.source << " is not compiled alone";
        // The positive control for the checks below. If the search found nothing even in the
        // objects known to import these names, an empty list of problems would prove nothing.
        EXPECT_FALSE(launcher_imports::imports_among({own[o.source]}, o.symbols).front().empty()) << o.source;
    }
    // An exact match, stricter than the loop above: if the registry also read environ, say, the
    // list would hold two names and this would fail.
    EXPECT_EQ(launcher_imports::imports_among({own["common/settings_registry.cpp"]}, launcher_imports::environment_symbols()).front(),
              std::vector<std::string>{"getenv"});
    // The checks return one line per offending object, and an empty list is a pass. Each line
    // becomes a failure of its own, so one run shows them all.
    for (const auto& p : launcher_imports::check_start_imports(build_dir, VELK_TEST_SOURCE_DIR)) ADD_FAILURE() << p;
    for (const auto& p : launcher_imports::check_environment_imports(build_dir)) ADD_FAILURE() << p << ": reads the environment";
    for (const auto& p : launcher_imports::check_thread_imports(build_dir)) ADD_FAILURE() << p << ": starts a thread outside common::start_thread";
}

// The other builds the Makefile makes: each `cmake -S . -B <dir> ...` of its rules but the test build's
// ($(BUILD)), with the compilers its line names. A rule's text is split as the shell would (double quotes).
struct MakefileBuild {
    // The directory as the rule writes it, such as build-release; it also serves as the label in
    // problem messages.
    std::string dir;
    // Assignments standing in the command line, such as CC=clang, handed to cmake as its
    // environment.
    std::map<std::string, std::string> env;
    // The -D options and the generator in the order written, with the shell's quotes already
    // removed.
    std::vector<std::string> args;
};

// Works line by line and keeps no state between lines, so a configure command has to stand whole
// on one line to be read in full.
std::vector<MakefileBuild> makefile_builds(const std::string& makefile) {
    std::vector<MakefileBuild> out;
    std::istringstream lines(makefile);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("cmake -S . -B ");
        if (at == std::string::npos) continue;
        // The cut is at the first ';' after the cmake command, which drops whatever the rule runs
        // next. The text before the command is kept, because the compilers are named there, as in
        // "CC=clang CXX=clang++ cmake ...".
        const std::vector<std::string> words = testing::shell_words(line.substr(0, line.find(';', at)));
        MakefileBuild b;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // The order of these branches matters. -B consumes its directory at once, and -D is
            // tested before '=', so -DVELK_FUZZ=ON is an argument and not a variable. The word
            // after -G is recognised by -G being the last argument stored. An assignment holding
            // '$' or '(', such as CC=$(TEST_CC), is dropped because its value is known only to
            // make. Other words, such as "test" and "-f", match nothing and are ignored.
            if (words[i] == "-B" && i + 1 < words.size()) b.dir = words[++i];
            else if (words[i].starts_with("-D") || words[i] == "-G") b.args.push_back(words[i]);
            else if (!b.args.empty() && b.args.back() == "-G") b.args.push_back(words[i]);
            else if (const auto eq = words[i].find('='); eq != std::string::npos && words[i].find_first_of("$(") == std::string::npos)
                b.env[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
        // A '$' in the directory means a make variable, as in $(BUILD), so that build is left out.
        // When two rules configure the same directory, the first one found is kept.
        if (!b.dir.empty() && b.dir.find('$') == std::string::npos &&
            std::none_of(out.begin(), out.end(), [&](const MakefileBuild& o) { return o.dir == b.dir; }))
            out.push_back(std::move(b));
    }
    return out;
}

// What `other` compiles or links for a product target beyond what this build does: objects this build's
// proof never read.
std::vector<std::string> beyond(const build_export::Export& other, const build_export::Export& self, const std::string& label) {
    // The comparison runs one way: what this build has and the other lacks is no problem, since it
    // leaves nothing unproven.
    std::vector<std::string> problems;
    for (const auto& t : other.targets) {
        if (!t.product) continue;
        // With no product target of that name here there are no lists to compare with, so one line
        // reports the whole target and its files are not listed.
        const auto* mine = self.find(t.name);
        if (!mine || !mine->product) {
            problems.push_back(label + ": " + t.name + " is product only there");
            continue;
        }
        // Appends a line for each entry of theirs that ours lacks, for example "build-release:
        // tray compiles velk/tray/x.cpp only there".
        auto only_there = [&](const std::vector<std::string>& theirs, const std::vector<std::string>& ours,
                              const std::string& what) {
            // CMake writes the unity_ files itself to bundle sources in a unity build, so their
            // presence depends on how a build groups its sources; they are passed over.
            for (const auto& f : theirs)
                if (f.find("/Unity/unity_") == std::string::npos &&
                    std::find(ours.begin(), ours.end(), f) == ours.end())
                    problems.push_back(label + ": " + t.name + " " + what + f + " only there");
        };
        only_there(t.sources, mine->sources, "compiles ");
        only_there(t.generated, mine->generated, "compiles the generated ");
        only_there(t.deps, mine->deps, "links ");
    }
    return problems;
}

// Every build the Makefile makes is proven: configured here, each compiles and links for its product
// nothing this build's objects do not show; a built one of them (make run's) is read object by object.
TEST(LauncherImportsTest, EveryBuildOfTheMakefileCompilesNoProductThisBuildDoesNotProve) {
    const fs::path build_dir = VELK_TEST_BINARY_DIR, source = VELK_TEST_SOURCE_DIR;
    // An unreadable Makefile becomes empty text and yields no builds, so the assertion below fails
    // instead of the loop passing with nothing to do.
    const auto builds = makefile_builds(read_text(source / "Makefile").value_or(""));
    ASSERT_TRUE(std::any_of(builds.begin(), builds.end(), [](const auto& b) { return b.dir == "build-release"; }))
        << "the Makefile configures no build-release";
    const auto self = build_export::read(build_dir, false);
    testing::TempRoot root;
    for (const auto& b : builds) {
        // Configuring happens under the temporary root, so a real build-release in the source tree
        // is not touched.
        const fs::path scratch = root.path() / b.dir;
        // CMake answers a file API query while it generates, so the request must be in place
        // before cmake runs; otherwise there would be no reply to read afterwards.
        build_export::request_codemodel(scratch);
        std::vector<std::string> argv = {"-S", source.string(), "-B", scratch.string()};
        // The rule's own -B directory is kept apart in dir and is not among these arguments, so it
        // cannot override the scratch directory given above.
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        const ProcessResult r = testing::run_cmake(argv, b.env);
        // Stops the whole test, since a build that did not configure has no export to compare.
        ASSERT_TRUE(r.ok()) << b.dir << ": " << r.out << r.err;
        for (const auto& p : beyond(build_export::read(scratch, false), self, b.dir)) ADD_FAILURE() << p;
        // The build that ships is also read object by object where it has been built here; the other builds
        // (sanitizers, fuzzing, benchmarks) are built target by target and ship nothing.
        if (b.dir == "build-release" && fs::exists(source / b.dir / "build.ninja") &&
            fs::exists(source / b.dir / ".cmake" / "api" / "v1" / "reply")) {
            // These read the real directory in the source tree, not the scratch one, which was
            // configured but never built and so holds no objects. The conditions above make sure
            // there is a build with a CMake reply to read.
            for (const auto& p : launcher_imports::check_environment_imports(source / b.dir)) ADD_FAILURE() << p << ": reads the environment";
            for (const auto& p : launcher_imports::check_thread_imports(source / b.dir)) ADD_FAILURE() << p << ": starts a thread";
        }
    }
}

TEST(LauncherImportsTest, TheMakefilesBuildsAreReadAsTheShellWould) {
    const auto builds = makefile_builds(
        "run:\n\t@test -f build-release/build.ninja || cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "
        "-DCMAKE_CXX_FLAGS_RELEASE=\"-O2 -DNDEBUG\" -DVELK_TESTS=OFF\n"
        "fuzz:\n\t@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELK_FUZZ=ON; x\n"
        "test:\n\t  CC=$(TEST_CC) cmake -S . -B $(BUILD) -G Ninja\n");
    // Three rules go in and two builds come out: the last one's directory is $(BUILD), which is
    // left out. The lines below index the result, so a wrong count must stop here.
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0].dir, "build-release");
    // The quoted flags stay one argument, blank included and quotes gone, so -DNDEBUG does not
    // become an option of its own.
    EXPECT_EQ(builds[0].args, (std::vector<std::string>{"-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                                        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DVELK_TESTS=OFF"}));
    EXPECT_TRUE(builds[0].env.empty());
    // The assignments come from in front of the cmake command and after "||", which shows that the
    // words before the match are read as well.
    EXPECT_EQ(builds[1].env, (std::map<std::string, std::string>{{"CC", "clang"}, {"CXX", "clang++"}}));
    // The rule ends in "ON; x"; the cut at ';' leaves ON clean and drops x.
    EXPECT_EQ(builds[1].args, (std::vector<std::string>{"-G", "Ninja", "-DVELK_FUZZ=ON"}));
}

TEST(LauncherImportsTest, AnObjectTheBuildListsButHasNotMadeFails) {
    // Configured, never built: no object shows what it imports, so none passes.
    testing::ScratchTree tree("velk-launcher-imports");
    // The smallest tree with a library target: one source, so its object can be recognised by name
    // below.
    tree.write("lib/CMakeLists.txt", "velk_library(demo_lib\n  SOURCES\n    a.cpp\n)\n");
    tree.write("lib/a.cpp", "int a() { return 1; }\n");
    testing::configured_export(tree);
    const auto problems = launcher_imports::check_start_imports(tree.path() / "build", tree.path());
    // The library's object, and the program's generated one beside it.
    bool library = false;
    for (const auto& p : problems) {
        // Nothing has been compiled, so a complaint about an import would be wrong here; every
        // line must be of the "not built" kind.
        EXPECT_NE(p.find("): not built"), std::string::npos) << p;
        // The text begins at the colon after the target and ends past the closing parenthesis, so
        // it matches an object whose sole listed source is lib/a.cpp.
        library = library || p.find(": lib/a.cpp): not built") != std::string::npos;
    }
    // Without this the loop above would also pass on an empty list, the very result the test must
    // rule out.
    EXPECT_TRUE(library) << "lib/a.cpp's object is not named";
}

TEST(LauncherImportsTest, ALookupSiteNamesOnlyLiteralsThatStartNothing) {
    struct Case {
        const char* name;
        // The expression placed after "return" in the scratch source, so it must compile there
        // with h and n in scope.
        const char* lookup;
        const char* expected;  // "" when the site passes
    };
    // The cases vary the spelling of the call (a blank before the parenthesis, a leading "::") as
    // well as its argument, since a lookup has to be recognised in the source text before its name
    // can be judged.
    const Case cases[] = {
        {"a literal that starts nothing", "dlsym(h, \"app_indicator_new\")", ""},
        {"a blank before the parenthesis", "dlsym (h, n)", "a dlsym lookup by a name that is not a literal"},
        {"a name held in a variable", "::dlsym(h, n)", "a dlsym lookup by a name that is not a literal"},
        {"a literal naming a start", "dlsym (h, \"system\")", "dlsym looks up system"},
        {"a library's start", "dlsym(h, \"g_spawn_command_line_async\")", "dlsym looks up g_spawn_command_line_async"},
    };
    testing::ScratchTree tree("velk-launcher-dlsym");
    tree.write("velk/tray/CMakeLists.txt", "velk_library(tray\n  SOURCES\n    node_host.cpp\n)\n");
    // A placeholder without a lookup: CMake needs the source to exist when it configures, and the
    // loop replaces it for each case.
    tree.write("velk/tray/node_host.cpp", "#include <dlfcn.h>\nvoid* f(void* h, const char* n) { return nullptr; }\n");
    testing::configured_export(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast to void uses n in the cases that look up a literal, so that they raise no
        // warning about an unused parameter.
        tree.write("velk/tray/node_host.cpp", std::string("#include <dlfcn.h>\nvoid* f(void* h, const char* n) {\n  (void)n;\n  return ") +
                                                  c.lookup + ";\n}\n");
        // The build must follow each rewrite, so that the object matches the source just written.
        // It also makes all the tree's objects, as one not built would be reported as a problem of
        // its own.
        const ProcessResult built = testing::run_cmake({"--build", (tree.path() / "build").string()});
        ASSERT_TRUE(built.ok()) << built.out << built.err;
        const auto problems = launcher_imports::check_start_imports(tree.path() / "build", tree.path());
        if (*c.expected == '\0') {
            // The message is evaluated when the expectation fails, and then the list is not empty,
            // so front() is not called on an empty vector.
            EXPECT_TRUE(problems.empty()) << problems.front();
            continue;
        }
        // Exactly one line is expected: the tree has one offending object, and a second line would
        // mean something else is being reported too.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
    }
}

}  // namespace
}  // namespace common
