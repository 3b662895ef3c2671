/*
 * Checks where the two Python modules are placed, that existing files and linked targets stay as
 * they were, and that the module texts behave as promised when run. The C++ tests build a small
 * project in a temporary folder, call inject_safety_files and read the files back. The last test
 * hands a script to a real Python interpreter, so it needs one on the machine.
 */
#include "pipeline/runner/safety_modules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;

std::string safety_test_slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SafetyModulesTest, TargetFolderIsSrcThenAppThenLibElseTheRoot) {
    struct Case {
        std::vector<std::string> folders;
        std::string prefix;
    };
    // The folders are listed out of order on purpose: "app" before "src" must still give "src/",
    // so the fixed preference decides. Folders with other names leave the files in the project
    // root, hence the empty prefix.
    const Case cases[] = {
        {{"app", "src"}, "src/"},
        {{"lib", "app"}, "app/"},
        {{"lib"}, "lib/"},
        {{"backend", "frontend"}, ""},
    };
    for (const auto& c : cases) {
        common::testing::TempRoot root;
        const fs::path project = root.path() / "proj";
        for (const auto& f : c.folders) fs::create_directories(project / f);
        const auto created = inject_safety_files(project);
        EXPECT_EQ(created, (std::vector<std::string>{c.prefix + "ai_safety.py", c.prefix + "checkpoint.py"}))
            << c.prefix;
        EXPECT_EQ(safety_test_slurp(project / (c.prefix + "ai_safety.py")), AI_SAFETY_PY);
        // The second call finds both files in place, so it creates nothing and answers an empty
        // list.
        EXPECT_TRUE(inject_safety_files(project).empty());
    }
}

TEST(SafetyModulesTest, ExistingModuleIsNeverOverwritten) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    fs::create_directories(project);
    std::ofstream(project / "checkpoint.py") << "# mine\n";
    // Only the module that was missing is reported; the one already there is neither rewritten nor
    // listed.
    EXPECT_EQ(inject_safety_files(project), std::vector<std::string>{"ai_safety.py"});
    EXPECT_EQ(safety_test_slurp(project / "checkpoint.py"), "# mine\n");
}

TEST(SafetyModulesTest, ALinkOutOfTheProjectIsNeverWrittenThrough) {
    // A src/ (or app/) linked to a folder outside, and a module name linked to a file outside.
    const struct {
        const char* folder;
        bool file_link;
    } cases[] = {{"src", false}, {"app", false}, {"src", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.file_link ? " with a linked module" : " linked out"));
        common::testing::TempRoot root;
        const fs::path project = root.path() / "proj", outside = root.path() / "outside";
        fs::create_directories(project);
        fs::create_directories(outside);
        std::ofstream(outside / "ai_safety.py") << "# outside\n";
        // Either the module name alone is a link inside a real folder, or the whole target folder
        // is a link. The two need separate cases because the link sits at a different level of the
        // path.
        if (c.file_link) {
            fs::create_directories(project / c.folder);
            fs::create_symlink(outside / "ai_safety.py", project / c.folder / "ai_safety.py");
        } else {
            fs::create_directory_symlink(outside, project / c.folder);
        }
        // The answer is not looked at: a refusal is logged rather than thrown, so the call must
        // return normally and the outside folder shows the result.
        inject_safety_files(project);
        EXPECT_EQ(safety_test_slurp(outside / "ai_safety.py"), "# outside\n");
        // The outside folder began without this file, so its presence would mean that a new file
        // had been created through the link.
        EXPECT_FALSE(fs::exists(outside / "checkpoint.py"));
    }
}

// The generated modules run under the system's Python: the guard keeps a prompt at the limit, cuts one past
// it to 60 % + notice + 35 %, and a checkpoint survives a reload.
TEST(SafetyModulesTest, GeneratedModulesWorkUnderPython) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    fs::create_directories(project);
    inject_safety_files(project);
    // The long prompt has 120000 + 10001 + 70000 = 200001 characters, one past the limit of
    // 200000. Its first 60 % (120000) and last 35 % (70000) are kept, so exactly the 10001 "c"
    // letters give way to the notice. On the checkpoint side, a failed task is offered again
    // before an untouched one, a 600-character error is stored as 500, and a state file with
    // broken JSON reads as an empty state.
    const std::string script = R"PY(
import json, os
from ai_safety import guard_prompt, guard_context, estimate_tokens, MAX_PROMPT_CHARS, MAX_CONTEXT_CHARS
notice = "\n\n... [context reduced — overflow protection] ...\n\n"
p = "a" * 200000
assert guard_prompt(p) == p
q = "b" * 120000 + "c" * 10001 + "d" * 70000
cut = guard_prompt(q)
assert cut == "b" * 120000 + notice + "d" * 70000, len(cut)
assert guard_context("x" * 100001) == "x" * 100000 + "\n\n... [context truncated] ..."
assert estimate_tokens("") == 1 and estimate_tokens("abcdefghi") == 2
assert (MAX_PROMPT_CHARS, MAX_CONTEXT_CHARS) == (200000, 100000)
from checkpoint import Checkpoint
c = Checkpoint("state")
c.mark_started("t1")
c.mark_completed("t1", {"files": ["ไฟล์.py"]})
c.mark_started("t2")
c.mark_failed("t2", "e" * 600)
d = Checkpoint("state")
assert d.get_completed_tasks() == ["t1"], d.state
assert d.is_completed("t1") and not d.is_completed("t2")
assert d.get_next_task(["t1", "t2", "t3"]) == "t2"
assert d.state["current_task"] == "t2" and len(d.state["tasks"]["t2"]["error"]) == 500
assert "ไฟล์" in open(os.path.join("state", "pipeline_checkpoint.json"), encoding="utf-8").read()
d.reset()
assert Checkpoint("state").state["tasks"] == {}
open(os.path.join("state", "pipeline_checkpoint.json"), "w").write("{broken")
assert Checkpoint("state").state["tasks"] == {}
print("ok")
)PY";
    common::ProcessOptions options;
    // Given "-", Python reads the program from standard input and looks for imports in the working
    // directory, so the project folder must be that directory for the two modules to be found.
    options.cwd = project;
    options.stdin_data = script;
    const auto result = common::testing::run_from_test({common::python_interpreter(), "-"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // "ok" is printed after the last assert, so this also shows that the script ran to its end.
    EXPECT_EQ(result.out, "ok\n");
}

}  // namespace
}  // namespace pipeline::runner
