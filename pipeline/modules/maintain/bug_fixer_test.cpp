/*
 * Tests that drive the bug fixer from error text to finished report: classification, stack trace
 * reading, patch checks, patch application and the whole fix run with and without an assistant.
 * Each test works in a temporary project folder, with fake `zumo` and `claude` programs placed
 * first on PATH. Those fakes leave logs under the temporary root, and the tests read them to see
 * what was sent out. Bugs needed by a full run are first filed through the fixer's own tracker,
 * while analysis alone takes a report built in memory.
 */
#include "pipeline/modules/maintain/bug_fixer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "common/launch_test_support.h"

namespace pipeline::modules::maintain {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Creates missing parent folders first, so tests can name nested files directly. Binary mode keeps
// line ends exactly as given, and the temporary stream closes at the end of the statement, so the
// file is complete before the next line runs.
void fixer_write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An absent file reads as "<missing>", which makes a failed comparison show the cause instead of
// an empty string.
std::string fixer_read(const fs::path& file) { return common::read_text(file).value_or("<missing>"); }

// Shared setup: the environment is prepared in the constructor, before a test body creates a
// fixer, so programs started later already see the fakes and their log paths.
class BugFixerTest : public ::testing::Test {
  protected:
    BugFixerTest() : project_(root_.path() / "shop") {
        const char* path = std::getenv("PATH");
        // The fakes' folder goes in front of the existing PATH, so a really installed program of
        // the same name is not picked up. A fixed PATH stands in when the variable is unset, since
        // adding a null pointer to a string is undefined.
        root_.set("PATH",
                  std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("FAKE_CLAUDE_LOG", (root_.path() / "claude").string());
        fs::create_directories(project_);
    }
    // Builds a report without filing it; nothing reaches the `.bugs` folder, so it suits analyze()
    // but not a lookup by id.
    BugReport make_bug(const std::string& message, const std::string& trace = "") {
        BugReport b;
        b.id = "BUG-0A1B2C3D";
        b.error_message = message;
        b.stack_trace = trace;
        return b;
    }

    // Must stay declared before project_, whose initializer calls root_.path(); members are
    // initialized in declaration order.
    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(BugFixerTest, CategoriesInTableOrder) {
    BugFixer fixer(project_);
    struct Case {
        std::string message;
        std::string category;
        double confidence;
    };
    // Letter case does not count: "no module named requests" has to hit the pattern "No module
    // named". A hit without further evidence gives 0.7, no hit gives 0.3.
    const Case cases[] = {
        {"KeyError: 'user_id'", "key_error", 0.7},
        {"request timeout after an assertion", "connection_error", 0.7},  // before logic_error is tried
        {"'NoneType' object has no attribute 'x'", "null_reference", 0.7},
        {"HTTP 403 from upstream", "permission_error", 0.7},
        {"no module named requests", "import_error", 0.7},
        {"something odd", "unknown", 0.3},
    };
    for (const auto& c : cases) {
        const auto rca = fixer.analyze(make_bug(c.message));
        EXPECT_EQ(rca.category, c.category) << c.message;
        EXPECT_DOUBLE_EQ(rca.confidence, c.confidence) << c.message;
    }
    // "boom" fits no pattern, so the category can only come from "Transaction" in the trace.
    EXPECT_EQ(fixer.analyze(make_bug("boom", "line 9\nTransaction aborted")).category, "race_condition")
        << "the stack trace is searched too";
}

TEST_F(BugFixerTest, StackTraceFramesGiveFilesFunctionsAndEvidence) {
    // The file has to exist in the project, because the last evidence entry below comes from its
    // content and not from the trace.
    fixer_write(project_ / "app" / "views.py", "def show(user):\n    return user.name\n");
    BugFixer fixer(project_);
    // Mixes frame styles on purpose: Python frames inside the project, in site-packages and
    // outside the project, then one JavaScript frame.
    const std::string trace =
        "Traceback (most recent call last):\n"
        "  File \"app/views.py\", line 2, in show\n"
        "    return user.name\n"
        "  File \"/usr/lib/python3/site-packages/lib.py\", line 7, in call\n"
        "  File \"../outside.py\", line 1, in escape\n"
        "    at renderPage (src/page.js:10:5)\n"
        "AttributeError: 'NoneType' object has no attribute 'name'";
    const auto rca =
        fixer.analyze(make_bug("AttributeError: 'NoneType' object has no attribute 'name'", trace));
    EXPECT_EQ(rca.category, "null_reference");
    // The site-packages path is left out of the files, and so is the path of the JavaScript frame,
    // yet both frames still count as functions and evidence below.
    EXPECT_EQ(rca.affected_files, (std::vector<std::string>{"app/views.py", "../outside.py"}));
    EXPECT_EQ(rca.affected_functions, (std::vector<std::string>{"show", "call", "escape", "renderPage"}));
    EXPECT_EQ(rca.evidence,
              (std::vector<std::string>{"File \"app/views.py\", line 2, in show",
                                        "File \"/usr/lib/python3/site-packages/lib.py\", line 7, in call",
                                        "File \"../outside.py\", line 1, in escape",
                                        "at renderPage (src/page.js:10:5)",
                                        "Missing Optional type hints in app/views.py"}));
    // Higher than the 0.7 of a bare pattern match, as this analysis also has evidence behind it.
    EXPECT_DOUBLE_EQ(rca.confidence, 0.8);
    EXPECT_EQ(
        rca.description,
        "Null/None reference accessed without proper guard in show(): AttributeError: 'NoneType' object has "
        "no attribute 'name'");
    // Without a function in the trace, the description names the file instead, shortened from
    // "lib/db.py" to "db.py".
    EXPECT_EQ(fixer.analyze(make_bug("KeyError: 1", "File \"lib/db.py\", line 3")).description,
              "Dictionary/array access with missing key or out-of-range index in db.py: KeyError: 1");
}

TEST_F(BugFixerTest, PatchValidation) {
    // The 60 extra newlines make sure that an old_code of 50 or 51 newlines really occurs in the
    // file, so those cases test the size limit and not the search.
    fixer_write(project_ / "app.py", "value = data['k']\n" + std::string(60, '\n'));
    fixer_write(root_.path() / "secret.py", "value = data['k']\n");
    // The link lies inside the project but its target does not, so a check of the written path
    // alone would accept it.
    fs::create_symlink(root_.path() / "secret.py", project_ / "link.py");
    BugFixer fixer(project_);
    const auto patch = [](const std::string& file, const std::string& old_code, const std::string& new_code) {
        return Json{{"file", file}, {"old_code", old_code}, {"new_code", new_code}};
    };
    // The two sides of the limit: 50 newlines in a patch text pass, 51 are refused.
    const std::string lf50 = std::string(50, '\n'), lf51 = std::string(51, '\n');
    // Each patch is paired with the reason expected for refusing it; an empty reason means the
    // patch is valid. An empty file, old_code or new_code counts as a missing key, and a path
    // leading out of the project is reported just like a file that does not exist.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"file", "app.py"}, {"new_code", "x"}}, "Missing required key: old_code"},
        {patch("", "a", "b"), "Missing required key: file"},
        {patch("app.py", "data['k']", ""), "Missing required key: new_code"},
        {patch("../secret.py", "data['k']", "x"), "File not found: ../secret.py"},
        {patch("link.py", "data['k']", "x"), "File not found: link.py"},
        {patch(project_.string() + "/../secret.py", "data['k']", "x"),
         "File not found: " + project_.string() + "/../secret.py"},
        {patch("missing.py", "data['k']", "x"), "File not found: missing.py"},
        {patch("app.py", "data['other']", "x"), "old_code not found in app.py"},
        {patch("app.py", "\n" + lf50, "x"), "Patch too large (>50 lines)"},
        {patch("app.py", "data['k']", "x" + lf51), "Patch too large (>50 lines)"},
        {patch("app.py", lf50, "x" + lf50), ""},
        {patch((project_ / "app.py").string(), "data['k']", "data.get('k')"), ""},
    };
    for (const auto& [p, reason] : cases) {
        EXPECT_EQ(fixer.validate_patch(p).value_or(""), reason) << p.dump();
    }
    EXPECT_TRUE(fixer.parse_patches("no patches here").empty());
    // The JSON array is picked out of the surrounding prose. Of its three entries only the first
    // survives: the second points outside the project and the third is a number, not an object.
    const auto parsed = fixer.parse_patches(
        "Here:\n[{\"file\": \"app.py\", \"old_code\": \"data['k']\", \"new_code\": \"data.get('k')\"},\n"
        " {\"file\": \"../secret.py\", \"old_code\": \"v\", \"new_code\": \"w\"}, 7]\nDone.");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].new_code, "data.get('k')");
}

TEST_F(BugFixerTest, ApplyingReplacesTheFirstOccurrenceAndGoesOnAfterAFailure) {
    fixer_write(project_ / "a.py", "x = 1\nx = 1\n");
    fixer_write(project_ / "b.py", "y = 2\n");
    BugFixer fixer(project_);
    // The middle patch names a file that does not exist, so the overall result is false, but the
    // patches before and after it are still written.
    EXPECT_FALSE(
        fixer.apply_patches({{"a.py", "x = 1", "x = 3"}, {"gone.py", "q", "r"}, {"b.py", "y = 2", "y = 4"}}));
    EXPECT_EQ(fixer_read(project_ / "a.py"), "x = 3\nx = 1\n");
    EXPECT_EQ(fixer_read(project_ / "b.py"), "y = 4\n");
}

TEST_F(BugFixerTest, FixWithoutAssistantProposesAndMarksFixed) {
    fixer_write(project_ / "tests" / "test_models.py", "");
    BugFixer fixer(project_);
    // The message is chosen to be awkward inside generated Python: three double quotes would end a
    // docstring, and a raw "\U" would start a Unicode escape. Both must be escaped for the compile
    // step further down to pass.
    const BugReport bug = fixer.tracker().report("KeyError: \"user\" in C:\\Users\\Name \"\"\"",
                                                 "  File \"app/models.py\", line 4, in load_user\n"
                                                 "  File \"app/api.py\", line 9, in handler",
                                                 {"Open \"/users\"", "Click\nsave"}, "high", "api");
    fixer.tracker().report("KeyError: \"user\" in saving", "", {}, "low", "db");
    fixer.tracker().report("unrelated", "", {}, "low", "api");
    const FixResult result = fixer.fix(bug.id);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.fix_description,
              "Add key existence checks or use .get() with defaults in load_user, handler");
    // No assistant is given, so these are the files named by the trace, not files that were
    // changed; the notes below report "Patches: 0" and neither source file exists in the project.
    EXPECT_EQ(result.files_modified, (std::vector<std::string>{"app/models.py", "app/api.py"}));
    EXPECT_EQ(result.similar_bugs.size(), 2u) << "three shared words, and the same component";
    EXPECT_EQ(result.review_notes,
              "Bug: KeyError: \"user\" in C:\\Users\\Name \"\"\"\nFix: " + result.fix_description +
                  "\nFiles: 2\nPatches: 0\nTest exists: test_models.py\nWARNING: No test for api.py");

    const auto stored = fixer.tracker().get_bug(bug.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "fixed");
    // Only the end is compared, because the note begins with a timestamp. The old status in it
    // shows that the fixer sets in_progress before fixed.
    EXPECT_TRUE(stored->notes.ends_with("] in_progress -> fixed: Root cause: " + result.root_cause +
                                        ". Fix: " + result.fix_description))
        << stored->notes;
    // The fake writes one argument per line: the command, the source name, then the text.
    EXPECT_NE(fixer_read(root_.path() / "zumo.log")
                  .find("addsrc\nfix_patterns\nFix pattern: [key_error] Error: KeyError: \"user\""),
              std::string::npos);

    const std::string& test = result.regression_test;
    EXPECT_TRUE(test.starts_with("\"\"\"Regression test for " + bug.id + ": ")) << test;
    // The dash is dropped since a Python class name cannot hold one: "BUG-0A1B2C3D" becomes
    // "TestRegressionBUG0A1B2C3D".
    EXPECT_NE(test.find("class TestRegression" + bug.id.substr(0, 3) + bug.id.substr(4) + ":"),
              std::string::npos);
    EXPECT_NE(
        test.find("raise NotImplementedError(\"Regression test for " + bug.id + " needs implementation\")"),
        std::string::npos);
    // Quotes in a step are escaped, and the newline in "Click\nsave" becomes a space so that each
    // step stays on its own numbered line.
    EXPECT_NE(test.find("        1. Open \\\"/users\\\"\n        2. Click save\n"), std::string::npos)
        << test;
    const fs::path file = root_.path() / "test_regression.py";
    fixer_write(file, test);
    // A real Python parser is the judge of the escaping; text comparisons alone could miss a
    // syntax error.
    const auto compiled = common::testing::run_from_test({"/usr/bin/python3", "-m", "py_compile", file.string()});
    EXPECT_TRUE(compiled.ok()) << compiled.err << "\n" << test;
    if (compiled.ok()) {
        // Running the module and counting its classes shows that the awkward message did not
        // swallow the class into a string.
        const auto ran = common::testing::run_from_test({"/usr/bin/python3", "-c",
                                      "import runpy; m = runpy.run_path('" + file.string() +
                                          "'); "
                                          "print(len([k for k in m if k.startswith('TestRegression')]))"});
        EXPECT_EQ(ran.out, "1\n") << ran.err;
    }
}

TEST_F(BugFixerTest, UnknownBugChangesNothing) {
    BugFixer fixer(project_);
    const FixResult result = fixer.fix("BUG-FFFFFFFF");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Bug not found: BUG-FFFFFFFF"});
    EXPECT_EQ(result.summary(),
              "=== Fix Report: BUG-FFFFFFFF ===\n  Status: FAILED\n  ERROR: Bug not found: BUG-FFFFFFFF");
    // No log means the memory program was never started, so a failed lookup leaves no trace there.
    EXPECT_FALSE(fs::exists(root_.path() / "zumo.log"));
}

TEST_F(BugFixerTest, AssistantPatchesAreAppliedOnRequest) {
    fixer_write(project_ / "app.py", "def load(data):\n    return data[\"k\"]\n");
    // One canned answer holds both a test function and a patch array, so it can serve the
    // regression test as well as the patches.
    root_.set(
        "FAKE_CLAUDE_ANSWER",
        "def test_load():\n    assert True\n"
        "[{\"file\": \"app.py\", \"old_code\": \"data[\\\"k\\\"]\", \"new_code\": \"data.get(\\\"k\\\")\"}]");
    // Declared before the fixer, which receives a pointer to it, so the client is destroyed after
    // the fixer.
    const ai_client::ClaudeCLI client;
    BugFixer fixer(project_, &client);
    const BugReport bug = fixer.tracker().report("KeyError: 'k'", "  File \"app.py\", line 2, in load");
    // The second argument asks for the patches to be written to the project files.
    const FixResult result = fixer.fix(bug, true);
    EXPECT_TRUE(result.success) << result.summary();
    EXPECT_EQ(fixer_read(project_ / "app.py"), "def load(data):\n    return data.get(\"k\")\n");
    EXPECT_TRUE(result.regression_test.starts_with("def test_load():")) << result.regression_test;
    EXPECT_NE(result.review_notes.find("Patches: 1"), std::string::npos);

    // The patch prompt carries the root cause and the file's text as existing code.
    bool saw_prompt = false;
    // The fake keeps one folder per run with its arguments in arg1, arg2 and so on. The loop walks
    // up to the first missing number, so `last` ends as the final argument, which is the prompt.
    for (const auto& run : fs::directory_iterator(root_.path() / "claude")) {
        std::string last;
        for (int i = 1; fs::exists(run.path() / ("arg" + std::to_string(i))); ++i) {
            last = fixer_read(run.path() / ("arg" + std::to_string(i)));
        }
        // Other runs, such as the one for the regression test, are skipped by how their prompt
        // begins.
        if (!last.starts_with("Fix this bug")) continue;
        saw_prompt = true;
        EXPECT_NE(last.find("## Root Cause\nCategory: key_error\nDescription: "), std::string::npos);
        EXPECT_NE(last.find("Confidence: 0.7\n\n## Instructions\nReturn ONLY a JSON array of patches."),
                  std::string::npos);
        EXPECT_NE(last.find("## Existing Code\n\n### app.py\n```\ndef load(data):"), std::string::npos)
            << last;
    }
    // Without this, the test would pass even if no patch prompt had been sent, since the checks in
    // the loop would not run.
    EXPECT_TRUE(saw_prompt);
}

}  // namespace
}  // namespace pipeline::modules::maintain
