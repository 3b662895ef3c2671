/*
 * Runs the generator over a throwaway project directory with a fixed clock, so that whole
 * documents can be compared as exact text. The fixture writes source files, then the tests either
 * call the single builders with the analysed facts or let generate_all write to disk and read the
 * results back. Further cases cover documents edited by a user, an output folder outside the
 * project, and changelogs built from literal log lines and from a real git repository.
 */
#include "pipeline/modules/docs/doc_generator.h"
#include "pipeline/modules/docs/doc_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::modules::docs {
namespace {

namespace fs = std::filesystem;

constexpr double DOCGEN_NOW = 1771571702.0;  // 2026-02-20 07:15:02 UTC

// Creates missing parent folders first, so a test can name a nested file directly. Binary mode
// keeps the newlines as given, which the exact comparisons rely on.
void docgen_write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The placeholder makes an absent file show up as a failed comparison with readable output, where
// unwrapping an empty optional would throw.
std::string docgen_read(const fs::path& file) { return common::read_text(file).value_or("<missing>"); }

class DocGeneratorTest : public ::testing::Test {
  protected:
    // Depends on root_ being declared before project_, since members are built in declaration
    // order. The project sits one level below the temporary root, which fixes its name as "shop"
    // and lets a test look for files that escaped beside it.
    DocGeneratorTest() : project_(root_.path() / "shop") { fs::create_directories(project_); }

    // Gives a fresh generator for each call, so whatever a second run knows about the first must
    // come from the project directory.
    DocGenerator generator() const {
        return DocGenerator(project_, [] { return DOCGEN_NOW; });
    }

    // A small FastAPI project with a package, tests, an environment template and a licence.
    void python_fixture() {
        docgen_write(project_ / "requirements.txt", "fastapi\n");
        docgen_write(project_ / "pyproject.toml", "[project]\npython_requires = \">=3.11\"\n");
        docgen_write(project_ / "main.py",
                     "from fastapi import FastAPI\napp = FastAPI()\n\n@app.get(\"/health\")\ndef health():\n"
                     "    return {}\n\n@app.post('/users')\ndef create():\n    pass\n");
        // Several lines of docstring, of which the architecture document is expected to show the
        // first alone as the purpose of the package.
        docgen_write(project_ / "app" / "__init__.py",
                     "\"\"\"Core application package.\n\nMore words.\"\"\"\n");
        // Shares the first path segment with the POST route in main.py, so both must land under
        // one "users" section although they come from different files.
        docgen_write(project_ / "app" / "routes.py",
                     "@router.delete(\"/users/{id}\")\nasync def drop(id):\n    pass\n");
        docgen_write(project_ / "tests" / "test_main.py", "def test_ok():\n    assert True\n");
        // Mixes a comment, a plain assignment, one with blanks around the sign and a line without
        // one. Just DATABASE_URL and DEBUG may reach the README, and without their values.
        docgen_write(project_ / ".env.example",
                     "# settings\nDATABASE_URL=postgres://localhost/db\nDEBUG = 1\nnoise\n");
        docgen_write(project_ / "LICENSE", "MIT\n");
        // This file and the next two are noise: one in a skipped folder at the top, one in a
        // skipped folder inside a package, one in a hidden folder. None may appear in a tree.
        docgen_write(project_ / "node_modules" / "x.js", "");
        docgen_write(project_ / "app" / "__pycache__" / "x.pyc", "");
        docgen_write(project_ / ".hidden" / "x", "");
    }

    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(DocGeneratorTest, WholeDocumentsOfAFixtureProject) {
    python_fixture();
    const DocGenerator gen = generator();
    const ProjectFacts facts = gen.analyze();

    // Two levels below the root, directories before files. Names sort by byte value, so LICENSE
    // with its capitals precedes main.py. The hidden .env.example is left out here although its
    // variables are still read.
    const std::string tree2 =
        "shop\n|-- app\n|   |-- __init__.py\n|   `-- routes.py\n|-- tests\n|   `-- test_main.py\n|-- "
        "LICENSE\n"
        "|-- main.py\n|-- pyproject.toml\n`-- requirements.txt";
    EXPECT_EQ(
        gen.readme(facts),
        "# shop\n\n## Tech Stack\n\n- Python\n- FastAPI\n\n## Prerequisites\n\n- Python >=3.11+\n\n"
        "## Installation\n\n```bash\ngit clone <repository-url>\ncd shop\npip install -r "
        "requirements.txt\n```\n\n"
        "## Usage\n\n```bash\npython main.py\n```\n\n## Project Structure\n\n```\n" +
            tree2 +
            "\n```\n\n"
            "## Environment Variables\n\n| Variable | Description |\n|----------|-------------|\n"
            "| `DATABASE_URL` | |\n| `DEBUG` | |\n\n## License\n\nSee [LICENSE](./LICENSE) for details.\n");
    EXPECT_EQ(gen.api_doc(),
              "# API Documentation\n\nGenerated: 2026-02-20 07:15 UTC\n\n## health\n\n### `GET /health`\n\n"
              "## users\n\n### `POST /users`\n\n### `DELETE /users/{id}`\n");
    // The tests folder has no __init__.py, so its component entry carries a path but no purpose
    // line.
    EXPECT_EQ(gen.architecture(facts),
              "# Architecture\n\nGenerated: 2026-02-20 07:15 UTC\n\n## Overview\n\n"
              "This project uses: Python, FastAPI\n\n## Directory Structure\n\n```\n" +
                  tree2 +
                  "\n```\n\n## Components\n\n"
                  "### app\n\n- **Path:** `app`\n- **Purpose:** Core application package.\n\n"
                  "### tests\n\n- **Path:** `tests`\n\n"
                  "## Data Flow\n\n```\nClient -> API Gateway -> Backend -> Database\n"
                  "                                 -> Cache\n                                 -> Memory "
                  "(ChromaDB)\n"
                  "```\n");
    EXPECT_EQ(gen.claude_md(facts),
              "# shop - Project Instructions\n\n> Auto-generated: 2026-02-20\n\n## Project Type\n\n"
              "- Stack: Python, FastAPI\n\n## Key Directories\n\n```\n" +
                  tree2 +
                  "\n```\n\n"
                  "## Build & Run\n\n```bash\npip install -r requirements.txt\npython main.py\n```\n\n"
                  "## Testing\n\n```bash\npytest\n```\n\n## Code Style\n\n"
                  "- Use type hints for all function signatures\n- Follow existing patterns in the codebase\n"
                  "- Write docstrings for all public functions\n- Keep functions under 30 lines\n");

    // Written in order, so later documents see the earlier ones in their trees.
    const DocReport report = gen.generate_all();
    // Asserted before the entries are indexed below, with the summary as the message, so a failure
    // names the document and its error.
    ASSERT_TRUE(report.success) << report.summary();
    ASSERT_EQ(report.results.size(), 5u);
    for (const auto& r : report.results) EXPECT_EQ(r.content, docgen_read(project_ / r.file_path));
    // Entry 2 is the architecture document. When its tree was drawn, API.md was already on disk
    // and ARCHITECTURE.md was not, so API.md is the last child of docs.
    EXPECT_NE(report.results[2].content.find("|-- docs\n|   `-- API.md\n"), std::string::npos);
    EXPECT_EQ(report.summary(),
              "=== Documentation Report ===\n  [OK] readme -> README.md\n  [OK] api -> docs/API.md\n"
              "  [OK] architecture -> docs/ARCHITECTURE.md\n  [OK] changelog -> CHANGELOG.md\n"
              "  [OK] claude_md -> CLAUDE.md\n  Overall: SUCCESS");
}

TEST_F(DocGeneratorTest, DataFlowContinuationLinesStartWithThirtyThreeBlanks) {
    const std::string text = generator().architecture(generator().analyze());
    for (const std::string tail : {"-> Cache\n", "-> Memory (ChromaDB)\n"}) {
        const std::size_t at = text.find(tail);
        ASSERT_NE(at, std::string::npos);
        // The offset is unsigned: with fewer than 34 characters before the arrow, the subtraction
        // below would wrap round to a huge position.
        ASSERT_GE(at, 34u);
        // Compares 34 characters, the line break plus 33 blanks, so one blank too many fails as
        // surely as one too few.
        EXPECT_EQ(text.substr(at - 34, 34), "\n" + std::string(33, ' '));
    }
}

TEST_F(DocGeneratorTest, PackageJsonOnlyReactProject) {
    // Has no Python files at all, so the stack, the prerequisites, the install step and the test
    // command must all come from this manifest.
    docgen_write(
        project_ / "package.json",
        R"({"description": "A shop front", "engines": {"node": ">=18"}, "dependencies": {"react": "^18"},
                     "scripts": {"start": "vite"}})");
    const DocReport report = generator().generate_all({"readme", "claude_md"});
    ASSERT_TRUE(report.success);
    const std::string readme = docgen_read(project_ / "README.md");
    EXPECT_NE(readme.find("# shop\n\nA shop front\n\n## Tech Stack\n\n- Node.js\n- React\n\n"),
              std::string::npos)
        << readme;
    EXPECT_NE(readme.find("## Prerequisites\n\n- Node.js >=18+\n\n"), std::string::npos) << readme;
    EXPECT_NE(readme.find("cd shop\nnpm install\n```"), std::string::npos);
    // Searches for the heading with a code fence directly after it: the start script in the
    // manifest is not expected to produce a usage command.
    EXPECT_EQ(readme.find("## Usage\n\n```"), std::string::npos);
    const std::string claude = docgen_read(project_ / "CLAUDE.md");
    EXPECT_NE(claude.find("## Testing\n\n```bash\nnpm test\n```"), std::string::npos) << claude;
}

TEST_F(DocGeneratorTest, OnlyTheAskedTypesAreWrittenAndAUsersTextIsNeverReplaced) {
    const DocReport api = generator().generate_all({"api"});
    ASSERT_EQ(api.results.size(), 1u);
    EXPECT_EQ(api.results[0].file_path, "docs/API.md");
    EXPECT_TRUE(fs::exists(project_ / "docs" / "API.md"));
    EXPECT_FALSE(fs::exists(project_ / "README.md"));
    // With no routes to list, the API document is still written and says so.
    EXPECT_NE(api.results[0].content.find("No API endpoints discovered.\n"), std::string::npos);

    // Absent: written. Still what the pipeline wrote: written again in place.
    for (int round = 0; round < 2; ++round) {
        const DocReport report = generator().generate_all({"readme"});
        EXPECT_EQ(report.results.at(0).file_path, "README.md");
        EXPECT_TRUE(report.results[0].note.empty());
        EXPECT_TRUE(docgen_read(project_ / "README.md").starts_with("# shop\n"));
    }
    // The second round found the text that the first had recorded, so nothing was diverted to a
    // file beside it.
    EXPECT_FALSE(fs::exists(project_ / "README.generated.md"));

    // Edited by the user, or never written by the pipeline: the file stays, the new text goes beside it.
    docgen_write(project_ / "README.md", "# shop\n\nMy own notes.\n");
    // The two files reach the same outcome by different paths: README.md has a recorded digest
    // that no longer matches, while CLAUDE.md has none on record.
    docgen_write(project_ / "CLAUDE.md", "old instructions");
    const DocReport report = generator().generate_all({"claude_md", "readme"});  // built in the fixed order
    ASSERT_EQ(report.results.size(), 2u);
    EXPECT_EQ(report.results[0].doc_type, "readme");
    EXPECT_EQ(docgen_read(project_ / "README.md"), "# shop\n\nMy own notes.\n");
    EXPECT_EQ(docgen_read(project_ / "CLAUDE.md"), "old instructions");
    EXPECT_EQ(report.results[0].file_path, "README.generated.md");
    EXPECT_EQ(report.results[1].file_path, "CLAUDE.generated.md");
    EXPECT_NE(report.results[0].note.find("the generated text is in README.generated.md"), std::string::npos);
    EXPECT_TRUE(docgen_read(project_ / "README.generated.md").starts_with("# shop\n"));
    EXPECT_TRUE(docgen_read(project_ / "CLAUDE.generated.md").starts_with("# shop - Project Instructions\n"));
}

TEST_F(DocGeneratorTest, ClaudeMdKeepsTheStackItWasScaffoldedWith) {
    docgen_write(project_ / "CLAUDE.md",
                 "# shop\n\n## Stack\n```json\n{\"backend\": {\"framework\": \"fastapi\"}}\n```\n\n## Features\n- menu\n");
    // Without this record the scaffolded file would count as the user's, and the new text would go
    // to CLAUDE.generated.md.
    remember_document(project_, "CLAUDE.md");  // the pipeline's own text
    const DocReport report = generator().generate_all({"claude_md"});
    EXPECT_EQ(report.results.at(0).file_path, "CLAUDE.md");
    const std::string claude = docgen_read(project_ / "CLAUDE.md");
    EXPECT_TRUE(claude.starts_with("# shop - Project Instructions\n")) << claude;
    // The stack block must survive byte for byte, fences included, although the rest of the file
    // is replaced.
    EXPECT_NE(claude.find("## Stack\n```json\n{\"backend\": {\"framework\": \"fastapi\"}}\n```\n"), std::string::npos)
        << claude;
    // Once rewritten, it is again the pipeline's: the next run keeps the stack and writes in place.
    EXPECT_EQ(generator().generate_all({"claude_md"}).results.at(0).file_path, "CLAUDE.md");
    EXPECT_NE(docgen_read(project_ / "CLAUDE.md").find("\"framework\": \"fastapi\""), std::string::npos);
}

TEST_F(DocGeneratorTest, OutputFolderOutsideTheProjectFailsOnlyItsDocuments) {
    // The README belongs in the project root whatever the output folder is, so it must succeed
    // while the other two fail.
    const DocReport report = generator().generate_all({"readme", "api", "architecture"}, "../elsewhere");
    EXPECT_FALSE(report.success);
    // Seen from the project, "../elsewhere" would be a sibling of shop in the temporary root.
    // Refusal has to come before any folder is created.
    EXPECT_FALSE(fs::exists(root_.path() / "elsewhere"));
    EXPECT_EQ(
        report.summary(),
        "=== Documentation Report ===\n  [OK] readme -> README.md\n  [FAIL] api -> ../elsewhere/API.md\n"
        "         ERROR: Path outside project: ../elsewhere\n"
        "  [FAIL] architecture -> ../elsewhere/ARCHITECTURE.md\n"
        "         ERROR: Path outside project: ../elsewhere\n  Overall: FAILED");
}

TEST_F(DocGeneratorTest, ProjectNameOfATrailingSlashOrDotPath) {
    EXPECT_EQ(DocGenerator(project_.string() + "/").analyze().name, "shop");
    // The folder "sub" does not exist, so the name has to come from resolving the path as text,
    // without asking the disk.
    EXPECT_EQ(DocGenerator(project_ / "sub" / "..").analyze().name, "shop");
}

TEST(DocChangelogTest, TaggedCommitsOpenTheirSection) {
    // A tag opens a section that holds the tagged commit and the older ones listed after it. The
    // Unreleased heading stays even when nothing stands under it.
    EXPECT_EQ(
        DocGenerator::changelog_from_log("a1b2c3d (tag: release-2) Add login\ne4f5a6b Fix typo"),
        "# Changelog\n\n## Unreleased\n\n\n## release-2\n\n- Add login (`a1b2c3d`)\n- Fix typo (`e4f5a6b`)");
    // Covers three details at once: the tag is picked out from among branch names, the hash is cut
    // to seven characters (0123456789 becomes 0123456), and the bracketed "(big)" is dropped from
    // the message.
    EXPECT_EQ(
        DocGenerator::changelog_from_log("0123456789 (HEAD -> main, tag: v1.0, origin/main) Ship (big) it"),
        "# Changelog\n\n## Unreleased\n\n\n## v1.0\n\n- Ship it (`0123456`)");
}

TEST_F(DocGeneratorTest, ChangelogFromARealRepositoryOrNone) {
    // Checked before the repository is created below; the order matters because the same project
    // directory serves both halves.
    EXPECT_EQ(generator().changelog(), "# Changelog\n\nNo git history available.\n");

    common::ProcessOptions options;
    options.cwd = project_;
    // Supplies an identity for the commits, so they do not depend on the git configuration of the
    // machine running the test.
    options.extra_env = {{"GIT_AUTHOR_NAME", "t"},
                         {"GIT_AUTHOR_EMAIL", "t@example.org"},
                         {"GIT_COMMITTER_NAME", "t"},
                         {"GIT_COMMITTER_EMAIL", "t@example.org"}};
    // The project's repository as the system makes it.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"init", "-q"}, {"commit", "-q", "--allow-empty", "-m", "Fix typo"},
             {"commit", "-q", "--allow-empty", "-m", "Add login"}, {"tag", "release-2"}})
        ASSERT_TRUE(common::run_git(common::Sandbox::host, project_, args, options).ok()) << args[0];
    // The tag sits on the newer commit and the log lists newest first, so "Add login" opens the
    // section and "Fix typo" follows. Hashes differ from run to run, hence the checks on fragments
    // around them.
    const std::string log = generator().changelog();
    EXPECT_TRUE(log.starts_with("# Changelog\n\n## Unreleased\n\n\n## release-2\n\n- Add login (`")) << log;
    EXPECT_NE(log.find("`)\n- Fix typo (`"), std::string::npos) << log;
}

}  // namespace
}  // namespace pipeline::modules::docs
