/*
 * Pins the exact findings of the refactor engine, on text in memory and on a small project on
 * disk. Detector tests go through run_detector, which runs one pattern over a string and flattens
 * each suggestion to a line of text, so one comparison covers pattern, line range, message and
 * order. The last test writes files through a QualityFixture and runs a whole RefactorEngine over
 * them, checking file choice, counts, summary and untouched contents.
 */
#include "pipeline/modules/maintain/refactor_engine.h"

#include <gtest/gtest.h>

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::maintain {
namespace {

using testing::QualityFixture;

// File, severity, code excerpts and confidence are left out of the line, so a change to those does
// not fail a comparison made through it.
std::vector<std::string> refactor_lines(const std::vector<RefactorSuggestion>& found) {
    std::vector<std::string> out;
    for (const auto& s : found)
        out.push_back(s.pattern + " " + std::to_string(s.line_start) + "-" + std::to_string(s.line_end) + " " +
                      s.description);
    return out;
}

// The file name is only a label here: Python handling follows the `python` argument, as the table
// test shows by passing false with m.py.
std::vector<std::string> run_detector(const std::string& pattern, const std::string& text, bool python = true) {
    return refactor_lines(detect_refactors(text, "m.py", {pattern}, python));
}

// `lines` counts the def line too: the loop starts at 1, so function_of(30) gives one def and 29
// assignments, exactly at the limit of 30.
std::string function_of(int lines) {
    std::string text = "def work(a):\n";
    for (int i = 1; i < lines; ++i) text += "    total = " + std::to_string(i) + "\n";
    return text;
}

TEST(RefactorEngineTest, LongFunctionsAndDeepNesting) {
    EXPECT_TRUE(run_detector("extract_function", function_of(30)).empty());
    EXPECT_EQ(run_detector("extract_function", function_of(31) + "def other():\n    pass\n"),
              (std::vector<std::string>{"extract_function 1-31 Function 'work' is 31 lines long (max: 30). "
                                        "Consider extracting sub-functions."}));
    // Nesting is measured from the enclosing definition's indentation; comments and blank lines never count.
    const std::string nested = "class A:\n    def go(self):\n" + std::string(21, ' ') + "deep()\n" +
                               std::string(20, ' ') + "ok()\n" + std::string(30, ' ') + "# note\n" +
                               std::string(17, ' ') + "top_level_too_deep\n";
    EXPECT_EQ(run_detector("extract_function", std::string(17, ' ') + "x\n" + nested),
              (std::vector<std::string>{"extract_function 1-1 Deep nesting detected at line 1. Consider extracting "
                                        "inner logic.",
                                        "extract_function 4-4 Deep nesting detected at line 4. Consider extracting "
                                        "inner logic."}));
}

TEST(RefactorEngineTest, DuplicateBlocksReportEveryRepeatedWindow) {
    const std::string block = "alpha = load()\nbeta = parse(alpha)\ngamma = check(beta)\nstore(gamma)\nlog(gamma)\n";
    std::string text = block;
    for (int i = 0; i < 35; ++i) text += "line_" + std::to_string(i) + "()\n";
    text += block;  // starts 40 lines after the first copy
    EXPECT_EQ(run_detector("remove_duplication", text),
              (std::vector<std::string>{"remove_duplication 41-45 Duplicate code block found (first at line 1, "
                                        "repeated at line 41). Extract to a shared function."}));
    // A blank line does not break a block (lines 1-5 and 2-6 both hold four calls), and a long repeated
    // region reports every window position.
    const auto repeated = detect_refactors("call_me()\n\ncall_me()\ncall_me()\ncall_me()\ncall_me()\ncall_me()\n"
                                           "call_me()\n",
                                           "m.py", {"remove_duplication"}, true);
    // Eight lines hold four windows of five: those at 1 and 2 contain the blank line and four
    // calls, those at 3 and 4 five calls. That makes two pairs, hence two findings.
    ASSERT_EQ(repeated.size(), 2u);
    EXPECT_EQ(repeated[0].description,
              "Duplicate code block found (first at line 1, repeated at line 2). Extract to a shared function.");
    EXPECT_EQ(repeated[1].description,
              "Duplicate code block found (first at line 3, repeated at line 4). Extract to a shared function.");
    // Blocks shorter than 20 characters are ignored.
    EXPECT_TRUE(run_detector("remove_duplication", "a()\na()\na()\na()\na()\na()\n").empty());
}

TEST(RefactorEngineTest, LineDetectorsTable) {
    struct Case {
        std::string pattern;
        std::string line;
        std::vector<std::string> want;
    };
    // Rows with an empty list mark what a detector must let pass, such as three conditions where
    // four are reported, operators outside an `if`, an upper-case constant, a quoted number, a
    // comment or a loop letter.
    const std::vector<Case> cases = {
        {"simplify_conditional", "if a and b or c and d:",
         {"simplify_conditional 1-1 Complex conditional with 4 conditions at line 1. Consider extracting to a "
          "descriptive function or using early returns."}},
        {"simplify_conditional", "if a and b or c:", {}},
        {"simplify_conditional", "x = a and b and c and d", {}},
        {"add_type_hints", "def load(path, retries=3) -> X:",
         {"add_type_hints 1-1 Function 'load' has params without type hints: path, retries"}},
        {"add_type_hints", "    async def fetch(self, url: str, n: int = 2):",
         {"add_type_hints 1-1 Function 'fetch' has missing return type hint"}},
        {"add_type_hints", "def __init__(self, a):", {}},
        {"add_type_hints", "def run(cls, *args) :",
         {"add_type_hints 1-1 Function 'run' has params without type hints: *args; missing return type hint"}},
        {"extract_config", "TIMEOUT = 3000", {}},
        {"extract_config", "timeout = 3000", {"extract_config 1-1 Hardcoded magic number at line 1. Extract to configuration."}},
        {"extract_config", "base = 'http://localhost:8080/api'",
         {"extract_config 1-1 Hardcoded URL at line 1. Extract to configuration."}},
        {"extract_config", "bind(':8080 ')", {"extract_config 1-1 Hardcoded port number at line 1. Extract to configuration."}},
        {"extract_config", "host = 'localhost'", {"extract_config 1-1 Hardcoded hardcoded host at line 1. Extract to configuration."}},
        {"extract_config", "code = '404'", {}},
        {"extract_config", "# see https://example.org", {}},
        {"improve_naming", "a = 1", {"improve_naming 1-1 Single-letter variable 'a' at line 1. Use a descriptive name."}},
        {"improve_naming", "i = 1", {}},
        {"improve_naming", "total = q == 2; b= 3",
         {"improve_naming 1-1 Single-letter variable 'q' at line 1. Use a descriptive name.",
          "improve_naming 1-1 Single-letter variable 'b' at line 1. Use a descriptive name."}},
        {"improve_naming", "n = [v for v in items]", {}},
        {"improve_naming", "def go(): m = 1",
         {"improve_naming 1-1 Single-letter variable 'm' at line 1. Use a descriptive name.",
          "improve_naming 1-1 Short function name 'go' at line 1. Use a more descriptive name."}},
        {"improve_naming", "def _p():", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_detector(c.pattern, c.line + "\n"), c.want) << c.pattern << ": " << c.line;
    // Type hints are read from Python sources only.
    EXPECT_TRUE(run_detector("add_type_hints", "def load(path):\n", false).empty());
}

TEST(RefactorEngineTest, ScansSourceFilesInsideTheProjectAndAppliesNothing) {
    QualityFixture fx;
    // The root itself lies below a folder named projects, a skipped name, yet its files are found:
    // the skip list bears on folders inside the root, as projects/old.py shows.
    const auto project = fx.project() / "projects" / "shop";
    QualityFixture::write_file(project / "app.py", "def go(path):\n    a = 1\n");
    QualityFixture::write_file(project / "web" / "x.ts", "let q = 2\n");
    QualityFixture::write_file(project / "notes.md", "a = 1\n");
    QualityFixture::write_file(project / "projects" / "old.py", "a = 1\n");
    QualityFixture::write_file(project / "node_modules" / "lib.js", "a = 1\n");
    const RefactorEngine engine(project);
    EXPECT_EQ(engine.source_files(), (std::vector<std::string>{"app.py", "web/x.ts"}));
    const RefactorReport report = engine.refactor(std::nullopt, std::nullopt, true);
    EXPECT_EQ(report.files_scanned, 2);
    EXPECT_EQ(report.applied, 0);
    EXPECT_EQ(report.summary(),
              "=== Refactor Report ===\n"
              "  Files scanned: 2\n"
              "  Patterns checked: extract_function, remove_duplication, simplify_conditional, add_type_hints, "
              "extract_config, improve_naming\n"
              "  Suggestions: 4\n"
              "    - add_type_hints: 1\n"
              "    - improve_naming: 3");
    EXPECT_EQ(QualityFixture::read_file(project / "app.py"), "def go(path):\n    a = 1\n");

    // Given files are taken as they are; missing ones and names leading out of the project are dropped.
    QualityFixture::write_file(fx.project() / "outside.py", "b = 2\n");
    // outside.py exists two levels above the root, so it is dropped for its place and not for
    // being absent. gone.py is the missing one, and notes.md is read although a walk would leave
    // out its extension.
    const RefactorReport given = engine.refactor(std::vector<std::string>{"improve_naming"},
                                                 std::vector<std::string>{"notes.md", "gone.py", "../../outside.py"});
    EXPECT_EQ(given.files_scanned, 1);
    EXPECT_EQ(refactor_lines(given.suggestions),
              (std::vector<std::string>{"improve_naming 1-1 Single-letter variable 'a' at line 1. Use a descriptive name."}));
}

}  // namespace
}  // namespace pipeline::modules::maintain
