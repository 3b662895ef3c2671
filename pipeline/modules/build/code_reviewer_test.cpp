/*
 * Pins the numbers and texts of the code review, both without a client and with one. The static
 * tests feed small sources through the whole review and compare scores, status, issues and
 * suggestions. The AI tests call the answer reader and the prompt builder directly, and run one
 * full review with a client whose environment is set up by the test. The expected scores follow
 * from the checklist weights, so changing a weight, a penalty or the default score means working
 * them out again.
 */
#include "pipeline/modules/build/code_reviewer.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

// Fully typed and documented: __init__ needs neither a return type nor a docstring, so both the
// type hint share and the docstring share come to 10.
const std::string kCleanPy =
    "\"\"\"Module.\"\"\"\n\n\nclass Shop:\n    \"\"\"A shop.\"\"\"\n\n    def __init__(self, name: str):\n"
    "        self.name = name\n\n    def total(self, n: int) -> int:\n        \"\"\"Sum.\"\"\"\n        return n\n";
const std::string kBareExceptPy = kCleanPy + "\n\ndef _load() -> None:\n    try:\n        pass\n    except:\n        pass\n";

TEST(CodeReviewerStatic, GoldenScoresWithoutAi) {
    struct Row {
        const char* name;
        SourceFiles files;
        double score;
        std::string status;
        common::Json suggestions;
    };
    // Unscored dimensions count 5. Clean Python: (8*10 + 10*8 + 10*7 + 5*22) / 47 = 340 / 47 =
    // 7.23. The bare except takes 2*8 off: 324 / 47 = 6.89, just under the threshold. Scripts
    // alone score only code_quality: (10*7 + 5*40) / 47 = 270 / 47 = 5.74. Where no check applies,
    // the score is 5.0 and there are no suggestions.
    const std::vector<Row> rows = {
        {"clean python", {{"app/shop.py", kCleanPy}}, 7.23, "PASS", common::Json::array()},
        {"bare except", {{"app/shop.py", kBareExceptPy}}, 6.89, "FAIL",
         {"Specify exception type, e.g., 'except Exception:'"}},
        {"scripts only", {{"src/a.ts", "export const a = 1;\n"}, {"src/b.jsx", "// console.log(x)\n"}}, 5.74, "FAIL",
         common::Json::array()},
        {"other files", {{"index.html", "<p>var x</p>"}, {"s.css", "p {}"}}, 5.0, "FAIL", common::Json::array()},
        {"no files", {}, 5.0, "FAIL", common::Json::array()},
    };
    CodeReviewer reviewer;
    for (const auto& row : rows) {
        const auto out = reviewer.review(row.files, "task");
        EXPECT_EQ(out["score"].get<double>(), row.score) << row.name;
        EXPECT_EQ(out["status"], row.status) << row.name;
        EXPECT_EQ(out["suggestions"], row.suggestions) << row.name;
    }
    const auto bare = reviewer.review({{"app/shop.py", kBareExceptPy}}, "task");
    // Just the three dimensions the Python checks score are listed; the defaulted ones are absent.
    EXPECT_EQ(bare["dimension_scores"], (common::Json{{"correctness", 8.0}, {"code_quality", 10.0}, {"error_handling", 8.0}}));
    EXPECT_EQ(bare["issues"], (common::Json::array({{{"category", "error_handling"}, {"severity", "major"},
                                                     {"file", "app/shop.py"}, {"line", 18},
                                                     {"message", "Bare 'except:' clause found"},
                                                     {"suggestion", "Specify exception type, e.g., 'except Exception:'"}}})));
}

TEST(CodeReviewerStatic, FindingsOfEachCheck) {
    CodeReviewer reviewer;
    // A syntax error is critical: FAIL whatever the rest scores.
    const auto broken = reviewer.review({{"ok.py", kCleanPy}, {"bad.py", "def f(:\n"}}, "task");
    // ok.py yields no issues, so the syntax error of bad.py is the first entry although its file
    // comes second.
    EXPECT_EQ(broken["status"], "FAIL");
    EXPECT_EQ(broken["issues"][0]["severity"], "critical");
    EXPECT_EQ(broken["dimension_scores"]["correctness"], 2.0);

    // Type hint issues come before docstring issues, and the class is checked for a docstring too.
    // The annotated b and the self parameter are not reported.
    const auto untyped = reviewer.review({{"m.py", "class A:\n    def go(self, a, b: int):\n        pass\n"}}, "task");
    std::vector<std::string> messages;
    for (const auto& i : untyped["issues"]) messages.push_back(i["message"]);
    EXPECT_EQ(messages, (std::vector<std::string>{"Function 'go' missing: return type, parameter types (a)",
                                                  "Public ClassDef 'A' lacks a docstring",
                                                  "Public FunctionDef 'go' lacks a docstring"}));
    EXPECT_EQ(untyped["dimension_scores"]["code_quality"], 3.0 / 2);  // max(3, 0) and 0 of 2 documented
    EXPECT_EQ(untyped["suggestions"].back(),
              "Improve code_quality (score: 1.5): Clean code, proper naming, type hints, docstrings, DRY");

    const auto js = reviewer.review({{"a.js", "console.log(1)\n  var x = 2;\n// console.log(3)\n"}}, "task");
    ASSERT_EQ(js["issues"].size(), 2u);
    EXPECT_EQ(js["issues"][0]["line"], 1);
    EXPECT_EQ(js["issues"][1]["line"], 2);
    EXPECT_EQ(js["dimension_scores"]["code_quality"], 9.0);

    // One character over the limit takes the truncation path. No static check covers .txt, so the
    // score stays at the default 5.0.
    const auto big = reviewer.review({{"big.txt", std::string(20001, 'x')}}, "task");
    EXPECT_EQ(big["status"], "FAIL");
}

TEST(CodeReviewerAi, OnlyOneJsonObjectCounts) {
    struct Row {
        const char* answer;
        std::size_t scores, issues;
    };
    // The counts show what survives. A code fence or text around the object voids the whole
    // answer, while a wrong type or an out-of-range number drops only the entry concerned. The
    // bounds 0 and 10 are themselves accepted, and so are names outside the checklist.
    const std::vector<Row> rows = {
        {R"({"scores": {"security": 9, "style": 8}, "issues": [{"message": "m"}]})", 2, 1},
        {"```json\n{\"scores\": {\"security\": 9}}\n```", 0, 0},
        {"Here: {\"scores\": {\"security\": 9}}", 0, 0},
        {"[1, 2]", 0, 0},
        {R"({"scores": [9], "issues": {"a": 1}})", 0, 0},
        {R"({"scores": {"security": "high", "performance": 6}, "issues": [1, {"line": "x"}, {"line": 3}]})", 1, 1},
        {R"({"scores": {"security": 100, "style": -5, "performance": "NaN", "testing": 10, "docs": 0}})", 2, 0},
        {R"({"scores": {"security": 1e400, "style": 10.5}})", 0, 0},
    };
    for (const auto& row : rows) {
        std::vector<ReviewIssue> issues;
        std::vector<std::pair<std::string, double>> scores;
        CodeReviewer::read_ai_answer(row.answer, issues, scores);
        EXPECT_EQ(scores.size(), row.scores) << row.answer;
        EXPECT_EQ(issues.size(), row.issues) << row.answer;
    }
    std::vector<ReviewIssue> issues;
    std::vector<std::pair<std::string, double>> scores;
    // An issue with nothing but a message is kept, and the other fields take their fallbacks.
    CodeReviewer::read_ai_answer(R"({"issues": [{"message": "m"}]})", issues, scores);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].category, "general");
    EXPECT_EQ(issues[0].severity, "info");
    EXPECT_EQ(issues[0].file, "unknown");
    EXPECT_FALSE(issues[0].line);
}

// Ten files fill the first batch exactly and the other two form the second, which holds both bare
// excepts.
TEST(CodeReviewerAi, TwelveFilesInTwoBatchesAndMeanScores) {
    common::testing::TempRoot root;
    const char* path = std::getenv("PATH");
    // The test directory goes in front of PATH, so a command there is found before an installed
    // one of the same name.
    root.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    const fs::path calls = root.path() / "calls";
    fs::create_directories(calls);
    root.set("FAKE_CLAUDE_LOG", calls.string());
    root.set("FAKE_CLAUDE_ANSWER", R"({"scores": {"security": 9, "performance": 4}, "issues": []})");
    SourceFiles files;
    for (int i = 0; i < 10; ++i) files.emplace_back("f" + std::to_string(i) + ".py", kCleanPy);
    files.emplace_back("f10.py", kBareExceptPy);
    files.emplace_back("f11.py", kBareExceptPy);
    ai_client::ClaudeCLI client;
    const auto out = CodeReviewer(&client).review(files, "task", {{"stack", {{"backend", "x"}}}});
    // One entry in the log directory per request: two batches, two calls.
    EXPECT_EQ(std::distance(fs::directory_iterator(calls), fs::directory_iterator()), 2);
    // error_handling: 10 in the first batch, 10 - 2 * 2 = 6 in the second.
    EXPECT_EQ(out["dimension_scores"]["error_handling"], 8.0);
    // The static checks do not score security, so it is the mean of two equal AI scores.
    EXPECT_EQ(out["dimension_scores"]["security"], 9.0);
    // (8*10 + 9*9 + 8*8 + 10*7 + 4*5 + 5*8) / 47 = 355 / 47
    EXPECT_EQ(out["score"], 7.55);
    // Performance is the only dimension under 7, and weak dimensions come after the suggestions
    // taken from issues, so it is last.
    EXPECT_EQ(out["suggestions"].back(), "Improve performance (score: 4.0): No obvious performance issues, efficient algorithms");
}

TEST(CodeReviewerAi, PromptListsTheChecklistAndFiles) {
    const std::string p = CodeReviewer::review_prompt("Build it", {{"a.py", "x = 1"}});
    // Compares only the part before the answer instruction, so that instruction can be reworded
    // without touching this test.
    EXPECT_EQ(p.substr(0, p.find("\n\nAnswer with")),
              "Review this code for the task: Build it\n\nRate each dimension from 0-10:\n"
              "- correctness: Code correctly implements the task requirements\n"
              "- security: No security vulnerabilities, injection risks, or exposed secrets\n"
              "- error_handling: Proper error handling, no bare excepts, meaningful messages\n"
              "- code_quality: Clean code, proper naming, type hints, docstrings, DRY\n"
              "- performance: No obvious performance issues, efficient algorithms\n"
              "- compatibility: Compatible with project stack, follows conventions\n\nCode to review:\n\n--- a.py ---\nx = 1");
}

}  // namespace
}  // namespace pipeline::modules::build
