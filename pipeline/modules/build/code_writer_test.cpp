#include "pipeline/modules/build/code_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as "", so a comparison with expected text fails in the normal
// way instead of throwing.
std::string writer_slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The writer against the fake coding-assistant tool and the fake memory program, in a fresh project folder.
class CodeWriterTest : public ::testing::Test {
  protected:
    // Everything a test touches lies under the temporary root. The log folder and the project
    // folder must exist before a test runs: prompts iterates over the first, and the tests write
    // reference files straight into the second.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The folder of fakes goes in front so that its tools win over installed ones of the same
        // name. The old PATH stays behind it for programs the folder does not hold, with a basic
        // default when PATH is unset.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        calls_ = root_.path() / "claude-calls";
        fs::create_directories(calls_);
        root_.set("FAKE_CLAUDE_LOG", calls_.string());
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        project_ = root_.path() / "proj";
        fs::create_directories(project_);
    }
    // The assembled prompt (the last argument) of every tool call, oldest first.
    std::vector<std::string> prompts() const {
        // Directory iteration has no promised order, so each prompt is paired with its file's
        // write time. Pairs compare by time first, which puts the calls in the order they were
        // made.
        std::vector<std::pair<fs::file_time_type, std::string>> found;
        for (const auto& dir : fs::directory_iterator(calls_)) {
            // Each call has its own folder with files arg1, arg2 and so on. The count climbs until
            // the next number is absent, so the numbering must have no gaps; the last file found
            // is the prompt.
            int n = 1;
            while (fs::exists(dir.path() / ("arg" + std::to_string(n + 1)))) ++n;
            const fs::path last = dir.path() / ("arg" + std::to_string(n));
            found.emplace_back(fs::last_write_time(last), writer_slurp(last));
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }
    common::Json context() const { return {{"project_path", project_.string()}}; }

    common::testing::TempRoot root_;
    fs::path calls_;
    fs::path project_;
};

// The description holds both "llm" and "pipeline", so a plainly named app/run.py gets both extra
// sections. Issues appear as a Python list in single quotes, whereas criteria and conventions
// appear as JSON in double quotes.
TEST(CodeWriterPrompt, SectionsFollowTheFileAndTask) {
    Task task{"t1", "Build the LLM pipeline", {}, {}, {}, {"works", "fast"}, 0};
    const std::string p = CodeWriter::build_prompt(task, "app/run.py", {{"style", "pep8"}}, {"a", "b"});
    // Cutting at the first extra heading leaves the general sections, which can then be compared
    // whole.
    EXPECT_EQ(p.substr(0, p.find("\n\n\n## Required")),
              "Task: Build the LLM pipeline\n\nFile to write: app/run.py\n\nAcceptance criteria: [\"works\", \"fast\"]"
              "\n\nFix these issues from previous attempt: ['a', 'b']\n\nFollow conventions: {\"style\": \"pep8\"}");
    const auto checkpoint = p.find("## Required: Checkpoint/Resume Pattern");
    const auto overflow = p.find("## Required: Context Overflow Protection");
    ASSERT_NE(checkpoint, std::string::npos);
    ASSERT_NE(overflow, std::string::npos);
    EXPECT_LT(checkpoint, overflow);
    // The opposite case: no keyword, no .py ending, and empty criteria, issues and conventions.
    // Only the three fixed parts remain.
    const std::string plain = CodeWriter::build_prompt({"t", "Add a page", {}, {}, {}, {}, 0}, "web/page.html", {}, {});
    EXPECT_EQ(plain, "Task: Add a page\n\nFile to write: web/page.html\n\nAcceptance criteria: []");
}

// Each row goes through one branch. In a.py, self is excused and x is annotated, so only y is
// reported; Foo comes last because docstrings are checked after hints. In b.py the leading
// underscores excuse both names. The word "function" in f.html has no effect, as that rule is for
// script files.
TEST(CodeWriterCheck, IssuesByKindOfFile) {
    struct Row {
        std::string file, code;
        std::vector<std::string> issues;
    };
    const std::vector<Row> rows = {
        {"a.py", "class Foo:\n    pass\n\ndef f(self, x: int, y):\n    \"\"\"Doc.\"\"\"\n    return x\n",
         {"Function 'f' missing return type hint", "Parameter 'y' in 'f' missing type hint", "'Foo' missing docstring"}},
        {"b.py", "class _P:\n    def __init__(self) -> None:\n        pass\n", {}},
        {"c.py", "def f(:\n", {"Syntax error at line 1: invalid syntax"}},
        {"d.ts", "function f() {}\n", {"Consider using exports for module functions"}},
        {"e.ts", "export function f() {}\n", {}},
        {"f.html", "<p>function</p>", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(CodeWriter::check_code(row.file, row.code), row.issues) << row.file;
}

// The first expectation needs a working black on the PATH, since without one the code would come
// back as "x=1".
TEST(CodeWriterFormat, BlackFormatsAndAMissingBlackLeavesTheCode) {
    EXPECT_EQ(CodeWriter::format_code("a.py", "x=1\n"), "x = 1\n");
    EXPECT_EQ(CodeWriter::format_code("a.py", "def f(:\n"), "def f(:\n");  // black refuses: kept
    common::testing::TempRoot root;
    // This folder is not created, so no program can be found through the PATH and format_code has
    // to return its input.
    root.set("PATH", (root.path() / "empty").string());
    EXPECT_EQ(CodeWriter::format_code("a.py", "x=1\n"), "x=1\n");
}

// The name alone, through "llm" and "pipeline", brings in both comment blocks; "Run it" matches
// nothing. The title and the closing line use the stem without folder or extension.
TEST(CodeWriterStub, GoldenForAnAiPipelineFile) {
    EXPECT_EQ(CodeWriter::stub("app/llm_pipeline.py", "Run it"),
              "\"\"\"Stub for llm_pipeline\n\nTask: Run it\nTODO: Implement this module.\n\"\"\"\n\n"
              "# SAFETY: Auto-included by Anvilrun — context overflow + checkpoint protection\n"
              "# from app.core.ai_safety import (\n#     MAX_PROMPT_CHARS,\n#     MAX_CONTEXT_FILE_CHARS,\n"
              "#     _truncate_content,\n#     guard_prompt,\n#     estimate_tokens,\n# )\n\n"
              "# SAFETY: Auto-included by Anvilrun — context overflow + checkpoint protection\n"
              "# Checkpoint pattern: save state after each task/stage\n"
              "# from app.core.checkpoint import CheckpointManager\n# cp = CheckpointManager(\".\")\n"
              "# cp.save(task_id, \"completed\")\n\n# TODO: Implement llm_pipeline\n");
}

// One writer handles two tasks, which shows the lists carrying over: the second answer names the
// files of both calls.
TEST_F(CodeWriterTest, WithoutClientWritesStubsAndSkipsPathsOutsideTheProject) {
    CodeWriter writer;
    auto first = writer.write({"t1", "Make a", {"a.py", "../etc/x", "/tmp/abs"}, {"../secret"}, {}, {}, 0}, context());
    auto second = writer.write({"t2", "Make b", {"pkg/b.txt"}, {}, {}, {}, 0}, context());
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(second["files"], (common::Json{(project_ / "a.py").string(), (project_ / "pkg/b.txt").string()}));
    EXPECT_EQ(second["dependencies_added"], common::Json::array());
    // The reference file comes first although it is listed after the outputs, because
    // build_context runs before the loop over output files.
    EXPECT_EQ(first["notes"], (common::Json{"Path outside project: ../secret", "Path outside project: ../etc/x",
                                            "Path outside project: /tmp/abs"}));
    // "../etc/x" would land beside the project folder, so that is where the test looks.
    EXPECT_FALSE(fs::exists(root_.path() / "etc"));
    EXPECT_NE(writer_slurp(project_ / "a.py").find("Stub for a"), std::string::npos);
    const std::string zumo = writer_slurp(root_.path() / "zumo.log");
    // The record for t1 has the name relative to the project, unlike the full paths in the
    // returned list.
    EXPECT_NE(zumo.find("addsrc\ncode_writer:t1\n{\"task_id\": \"t1\", \"task_description\": \"Make a\", "
                        "\"files_written\": [\"a.py\"], \"dependencies_added\": [], \"notes\": ["),
              std::string::npos);
}

TEST_F(CodeWriterTest, NoOutputFileGoesIntoTheProjectsGitFolderOrTheRunnersFiles) {
    // git runs what .git/config and the hooks name: a model may not write there, by any spelling; nor over the
    // runner's own state, nor under a name that reads otherwise than it is (each refusal says why).
    CodeWriter writer;
    // Five refused names come before ok.py, so the last one being written shows that a refusal
    // only skips its own file. U+202E makes the text after it display from right to left; the
    // expected note spells it out as a code point.
    const auto out = writer.write({"t1",
                                   "Make a",
                                   {".git/config", "backend/.git/hooks/pre-commit", ".Git./info/attributes",
                                    ".pipeline_state.json", "app/\u202egpj.py", "ok.py"},
                                   {},
                                   {},
                                   {},
                                   0},
                                  context());
    EXPECT_EQ(out["files"], (common::Json{(project_ / "ok.py").string()}));
    EXPECT_EQ(out["notes"], (common::Json{"Refused a file inside the project's .git: .git/config",
                                          "Refused a file inside the project's .git: backend/.git/hooks/pre-commit",
                                          "Refused a file inside the project's .git: .Git./info/attributes",
                                          "Refused .pipeline_state.json: .pipeline_state.json is the runner's own file",
                                          "Refused the file header \"app/U+202Egpj.py\": it holds the format character "
                                          "U+202E"}));
    // Neither folder may appear, not even empty, so a name has to be refused before its parent
    // folders are made.
    EXPECT_FALSE(fs::exists(project_ / ".git"));
    EXPECT_FALSE(fs::exists(project_ / "backend"));
}

// The fake gives the same answer each time, so the issues are still there after the repeat.
// Exactly two prompts and a written file show that the writer asks once more and then keeps what
// it has.
TEST_F(CodeWriterTest, FencedAnswerIsCheckedRegeneratedOnceAndFormatted) {
    root_.set("FAKE_CLAUDE_ANSWER", "Here:\n```python\nclass Foo:\n    pass\n```\ntext\n```\ndef f(x: int):\n    return x\n```\n");
    ai_client::ClaudeCLI client;
    CodeWriter writer(&client);
    auto out = writer.write({"t1", "Make foo", {"app/foo.py"}, {}, {}, {}, 0}, context());
    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].find("Fix these issues"), std::string::npos);
    // The issues are built from both fenced blocks, since Foo is in one and f in the other. The
    // entries are in double quotes because their text contains single quotes, as Python's repr
    // would do it.
    EXPECT_NE(sent[1].find("Fix these issues from previous attempt: [\"Function 'f' missing return type hint\", "
                           "\"'Foo' missing docstring\", \"'f' missing docstring\"]"),
              std::string::npos)
        << sent[1].substr(0, 600);
    // Both blocks joined, then through black.
    EXPECT_EQ(writer_slurp(project_ / "app/foo.py"), "class Foo:\n    pass\n\n\ndef f(x: int):\n    return x\n");
    EXPECT_EQ(out["files"].size(), 1u);
}

// HTML has neither a coding check nor a formatter here, so one call is enough and the final
// newline is the only change.
TEST_F(CodeWriterTest, AnswerWithoutFenceIsUsedWhole) {
    root_.set("FAKE_CLAUDE_ANSWER", "<h1>Hi</h1>");
    ai_client::ClaudeCLI client;
    CodeWriter writer(&client);
    writer.write({"t1", "Page", {"index.html"}, {}, {}, {}, 0}, context());
    // Written with its final newline, as every file the pipeline writes.
    EXPECT_EQ(writer_slurp(project_ / "index.html"), "<h1>Hi</h1>\n");
    EXPECT_EQ(prompts().size(), 1u);
}

// build_context is called directly and needs no client. The bytes in bad.txt can't occur in valid
// UTF-8, and missing.txt is never created, so both must be absent from the result, not present as
// empty entries.
TEST_F(CodeWriterTest, ReferenceFilesAreCutAndUnreadableOnesLeftOut) {
    std::ofstream(project_ / "big.txt") << std::string(40000, 'r');
    std::ofstream(project_ / "bad.txt") << "\xff\xfe";
    std::ofstream(project_ / "ok.txt") << "fine";
    CodeWriter writer;
    common::Json ctx = context();
    // One character over the limit, the smallest text that gets cut.
    ctx["existing_code"] = {{"x.py", std::string(30001, 'x')}};
    const auto built = writer.build_context({"t1", "Page", {}, {"big.txt", "bad.txt", "missing.txt", "ok.txt"}, {}, {}, 0}, ctx);
    EXPECT_EQ(built["readonly_contents"],
              (common::Json{{"big.txt", std::string(30000, 'r') + "\n\n... [TRUNCATED — original 40000 chars] ..."},
                            {"ok.txt", "fine"}}));
    EXPECT_EQ(built["related_code"]["x.py"], std::string(30000, 'x') + "\n\n... [TRUNCATED — original 30001 chars] ...");
    EXPECT_EQ(built["stack"], common::Json::object());
}

TEST(CodeWriterBudget, TrimsEveryLongTextToAnEvenShare) {
    common::Json ctx = {{"readonly_contents", common::Json::object()}, {"related_code", common::Json::object()}};
    // 8 texts of 29000 make 232000 characters, which is over the limit although each is under the
    // per-file limit. Each has its own letter, so m2 is made of 'c'.
    for (int i = 0; i < 8; ++i) ctx["related_code"]["m" + std::to_string(i)] = std::string(29000, 'a' + i);
    ctx["readonly_contents"]["small"] = "keep";
    common::Json under = ctx;
    CodeWriter::trim_to_budget("p", under);
    // 9 files share 200000: 22222 each.
    EXPECT_EQ(under["related_code"]["m2"], std::string(22222, 'c') + "\n\n... [BUDGET TRUNCATED] ...");
    EXPECT_EQ(under["readonly_contents"]["small"], "keep");
    // 100000 for the text and 99000 for the prompt leave room for the JSON punctuation below
    // 200000, so nothing may change. It also shows that the prompt is part of the sum.
    common::Json fits = {{"readonly_contents", {{"a", std::string(100000, 'a')}}}, {"related_code", common::Json::object()}};
    const common::Json before = fits;
    CodeWriter::trim_to_budget(std::string(99000, 'p'), fits);
    EXPECT_EQ(fits, before);
    common::Json many = {{"readonly_contents", common::Json::object()}, {"related_code", common::Json::object()}};
    // 50 texts of 6000 make 300000, enough to start trimming, and each is longer than the floor,
    // so the floor decides the cut.
    for (int i = 0; i < 50; ++i) many["related_code"]["f" + std::to_string(i)] = std::string(6000, 'z');
    CodeWriter::trim_to_budget("p", many);  // 200000 / 50 = 4000, raised to the 5000 floor
    EXPECT_EQ(many["related_code"]["f0"], std::string(5000, 'z') + "\n\n... [BUDGET TRUNCATED] ...");
}

}  // namespace
}  // namespace pipeline::modules::build
