/*
 * Exercises the path from a model's answer to files on disk, together with the prompts that ask
 * for such answers. The first test feeds whole answers to the parser and compares the resulting
 * map of paths to texts. The second builds a temporary project with a link leading out of it and
 * checks which relative paths are refused and what is returned for the accepted ones. The last two
 * pin the exact wording and cut lengths of the prompts, so a changed phrase or share in the prompt
 * code has to be changed here too.
 */
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/runner/pipeline_stages.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;

// A std::string rather than a literal, because the answers below are joined with + and two plain
// literals cannot be added.
const std::string FENCE = "```";

// Each case compares the complete map, so an extra file fails it just as a missing or altered one
// does.
TEST(CodeResponseTest, AnswersGiveTheFilesTheyName) {
    struct Case {
        const char* name;
        std::string answer;
        CodeFiles want;
    };
    const std::vector<Case> cases = {
        {"two FILE blocks",
         "Here you go.\n### FILE: backend/app/a.py\n" + FENCE + "python\nA = 1\n\n" + FENCE + "\n### file: `web/b.js`\n" +
             FENCE + "js\nlet b = 2;\n" + FENCE + "\n",
         {{"backend/app/a.py", "A = 1\n"}, {"web/b.js", "let b = 2;\n"}}},
        {"two bold path lines",
         "**backend/app/models.py**\n" + FENCE + "python\nclass M: pass\n" + FENCE + "\n** util.py **\n" + FENCE +
             "\nX = 2\n" + FENCE,
         {{"backend/app/models.py", "class M: pass\n"}, {"util.py", "X = 2\n"}}},
        {"a bold sentence is no file",
         "**This is the answer.**\n" + FENCE + "python\nprint(1)\n" + FENCE + "\n",
         {{"backend/app/make_a_menu_page_with_prices_.py", "print(1)\n"}}},
        {"one fenced block without a name",
         "Sure:\n" + FENCE + "python\ndef f():\n    return 1\n" + FENCE + "\nDone.",
         {{"backend/app/make_a_menu_page_with_prices_.py", "def f():\n    return 1\n"}}},
        {"no fence, no file", "I cannot write that.", {}},
        {"a later duplicate wins",
         "### FILE: a.py\n" + FENCE + "\nold\n" + FENCE + "\n### FILE: a.py\n" + FENCE + "\nnew\n" + FENCE,
         {{"a.py", "new\n"}}},
        // Every written file ends in exactly one newline, whatever the answer left after the code.
        {"blank lines before the fence", "### FILE: a.py\n" + FENCE + "\nA = 1\n\n\n   \n" + FENCE + "\n", {{"a.py", "A = 1\n"}}},
        {"CRLF answer", "### FILE: a.py\r\n" + FENCE + "py\r\nA = 1\r\nB = 2\r\n" + FENCE + "\r\n",
         {{"a.py", "A = 1\nB = 2\n"}}},
        {"an unclosed last block", "### FILE: a.py\n" + FENCE + "\nA = 1", {{"a.py", "A = 1\n"}}},
        {"text outside blocks is ignored",
         "### FILE: a.py\nsome words\n" + FENCE + "\nkept\n" + FENCE + "\nmore words\n", {{"a.py", "kept\n"}}},
    };
    // The fallback name takes the first 30 characters of this description, "Make a menu page: with
    // prices ", lowers them, turns spaces into underscores and drops the colon. The cut falls just
    // after a space, which is why the expected name ends in "prices_.py".
    const Json task = {{"id", "task_1"}, {"description", "Make a menu page: with prices and photos"}};
    for (const auto& c : cases) {
        EXPECT_EQ(PipelineStages::_parse_code_response(c.answer, task), c.want) << c.name;
    }
    // Without a description the fallback is named after "module".
    EXPECT_EQ(PipelineStages::_parse_code_response(FENCE + "\nx = 1\n" + FENCE, Json::object()),
              (CodeFiles{{"backend/app/module.py", "x = 1\n"}}));
}

TEST(CodeResponseTest, PathsStayInsideTheProject) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    fs::create_directories(project / "backend");
    fs::create_directories(root.path() / "outside");
    // By its text "linked/x.py" lies inside the project; only comparing the resolved paths shows
    // that it leads to the sibling folder.
    fs::create_symlink(root.path() / "outside", project / "linked");
    for (const char* bad : {"../x", "../../.bashrc", "/etc/x", "~/.ssh/x", "backend/../../x", "linked/x.py", "", ".",
                            "linked"}) {
        EXPECT_FALSE(safe_project_path(project, bad)) << bad;
    }
    // A model's answer never writes git's configuration, alternates or hooks, in any spelling.
    fs::create_directories(project / "sub");
    fs::create_directory_symlink(project / ".git", project / "sub" / "repo");
    // Upper case, a trailing dot or a trailing space can still reach the same folder on some file
    // systems, and "backend/.." disappears when the path is normalised, so comparing the raw text
    // with ".git" would not be enough.
    for (const char* git : {".git/config", ".git/objects/info/alternates", ".git/hooks/pre-commit", ".GIT/config",
                            ".git./config", ".git /config", "backend/../.git/config", "sub/.git/config",
                            "./.git/info/attributes"}) {
        EXPECT_FALSE(safe_project_path(project, git)) << git;
    }
    // The kernel gets a name cut at its first NUL: judged on those bytes, such a name climbs out.
    const std::string nul(1, '\0');
    // Besides NUL, the list covers a control character, a line break, backslashes used as
    // separators and the byte 0xff, which cannot occur in UTF-8.
    for (const std::string& malformed : {"backend/.." + nul + "/.." + nul + "/x.txt", ".git" + nul + "/info/x",
                                         std::string("a\x01.py"), std::string("a\nb.py"), std::string("a\\..\\..\\x"),
                                         std::string("backend/\xff.py")}) {
        EXPECT_FALSE(safe_project_path(project, malformed)) << modules::build::shown_model_path(malformed);
    }
    // Normalising is purely textual: "app/.." cancels out although backend/app does not exist. The
    // result is the project path joined with the normalised name, not the resolved path, so it
    // compares equal even if the temporary root is itself reached through a link.
    EXPECT_EQ(safe_project_path(project, "backend/./app/../a.py"), project / "backend/a.py");
    // Neither folder exists yet; a path is accepted before its parents are created.
    EXPECT_EQ(safe_project_path(project, "new/deep/b.py"), project / "new/deep/b.py");
}

TEST(CodeResponseTest, LongPromptsAreCutToTheirBudget) {
    const std::string prompt = std::string(200000, 'a') + std::string(200000, 'b');
    const std::string sent = cut_to_prompt_budget(prompt, 300000);
    const std::string notice = "\n\n... [context truncated — exceeded token budget] ...\n\n";
    // Half the budget goes to the head, and the tail gets the other half less 100 characters,
    // which leaves room for the notice: 150000 + 55 + 149900 = 299955, still under 300000.
    EXPECT_EQ(sent, std::string(150000, 'a') + notice + std::string(149900, 'b'));
    EXPECT_EQ(cut_to_prompt_budget("short", 300000), "short");

    const std::string reduced = reduce_for_overflow(prompt, 300000);
    // With a limit of 300000 the head keeps 60 % (180000) and the tail 35 % (105000), so this cut
    // is harder than the one above.
    EXPECT_EQ(reduced, std::string(180000, 'a') + "\n\n... [context reduced — overflow protection] ...\n\n" +
                           std::string(105000, 'b'));
    // Thai text is cut by characters, never inside one.
    const std::string thai = cut_to_prompt_budget(common::replace_all(std::string(400, 'x'), "x", "ก"), 300);
    EXPECT_TRUE(common::is_valid_utf8(thai));
    // The 400 characters take 1200 bytes, yet the budget of 300 counts characters: 150 at the head
    // and 150 - 100 = 50 at the tail.
    EXPECT_EQ(common::cp_length(thai), 150 + common::cp_length(notice) + 50);
}

TEST(CodeResponseTest, CodegenPromptCarriesTheTaskAndTheFeedback) {
    const std::string p = codegen_prompt("Coffee Shop", "Menu page", {{"backend", {{"name", "FastAPI ไทย"}}}}, "/p", "");
    EXPECT_TRUE(p.starts_with("Write production-ready Python code for ONE module.\n\nProject: Coffee Shop\nTask: Menu page\n"
                              "Tech Stack: {\"backend\": {\"name\": \"FastAPI \\u0e44\\u0e17\\u0e22\"}}\nProject path: /p\n"));
    // Empty feedback adds no heading: the prompt ends with its last rule.
    EXPECT_TRUE(p.ends_with("- Keep output focused — 1-3 files max per task\n"));
    // Every third-party import is declared, or a sound project fails its dependency check on a fresh machine.
    EXPECT_NE(p.find("- " + modules::build::declare_imports_rule() + "\n"), std::string::npos) << p;
    EXPECT_NE(modules::build::declare_imports_rule().find("backend/requirements.txt"), std::string::npos);
    EXPECT_TRUE(codegen_prompt("C", "M", Json::object(), "/p", "Fix it").ends_with("\n## Review Feedback\nFix it\n"));
    // The brief is cut to 500 characters, so 100 of the 600 given here are lost.
    EXPECT_EQ(minimal_prompt("task_3", std::string(600, 'z')),
              "Write production-ready code.\n\nTask: task_3\nBrief: " + std::string(500, 'z') +
                  "\n\nOutput ONLY code files using:\n### FILE: path/to/file.ext\n```language\ncode\n```\n");
}

}  // namespace
}  // namespace pipeline::runner
