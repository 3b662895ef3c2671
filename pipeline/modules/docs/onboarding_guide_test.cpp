/*
 * Checks the onboarding guide end to end by filling a temporary project folder, generating the
 * guide and comparing the Markdown with literal text. The fixture gives each test a fresh, empty
 * project named "shop" and a fixed clock, so the title and the date line are predictable. One test
 * pins the whole output for an empty project, while the others search the text for the parts that
 * their files should bring about. The last two cover failed writes and a template that is a
 * symbolic link.
 */
#include "pipeline/modules/docs/onboarding_guide.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::modules::docs {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first, because opening an output stream does not create them. The
// stream is a temporary that closes at the end of its statement, so the text is on disk before a
// guide reads it; binary mode keeps newlines as given.
void onboard_write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

bool onboard_has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OnboardingGuideTest : public ::testing::Test {
  protected:
    // root_ must stay declared above project_: members are initialised in declaration order, and
    // project_ is built from root_.path(). The folder name "shop" is also what the guide prints as
    // the project's name.
    OnboardingGuideTest() : project_(root_.path() / "shop") { fs::create_directories(project_); }
    OnboardingGuide guide() const {
        // The instant is 07:15:02 UTC, far enough into the day that local zones from UTC-7
        // eastwards to UTC+14 show the same date.
        return OnboardingGuide(project_, [] { return 1771571702.0; });  // 2026-02-20
    }
    common::testing::TempRoot root_;
    fs::path project_;
};

// Pins the full text, so any change of wording, spacing or order in the guide or its tables shows
// up here. Sections with nothing to report keep their headings, as with the empty code block under
// Verify Setup.
TEST_F(OnboardingGuideTest, EmptyProjectWholeGuide) {
    const OnboardingResult result = guide().generate();
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.sections.size(), 3u);
    // The file on disk must match the returned text exactly. The tree in that text shows a bare
    // "shop/" without docs/, which holds because the sections are built before the output folder
    // is created.
    EXPECT_EQ(common::read_text(project_ / "docs" / "ONBOARDING.md").value(), result.full_guide);
    EXPECT_EQ(
        result.full_guide,
        "# shop - Onboarding Guide\n\n"
        "> Welcome to shop! This guide will help you get set up and productive.\n\n"
        "> Generated: 2026-02-20\n\n"
        "## Table of Contents\n\n"
        "- [Environment Setup](#environment-setup)\n- [Architecture Overview](#architecture-overview)\n"
        "- [Development Workflow](#development-workflow)\n\n"
        "---\n\n"
        "## Environment Setup\n\n### System Requirements\n\n- No specific requirements detected\n\n"
        "### Step 1: Clone the Repository\n\n```bash\ngit clone <repository-url>\ncd shop\n```\n\n"
        "### Verify Setup\n\n```bash\n```\n\n"
        "---\n\n"
        "## Architecture Overview\n\n**Project type:** Project\n\n"
        "### Directory Structure\n\n```\nshop/\n```\n\n"
        "---\n\n"
        "## Development Workflow\n\n### Development Cycle\n\n```\n1. Create feature branch from main\n"
        "2. Write code + tests\n3. Run linting and tests locally\n4. Push and create Pull Request\n"
        "5. Code review\n6. Merge to main\n7. Auto-deploy (if configured)\n```\n\n"
        "### Running Locally\n\n"
        "### Testing\n\n```bash\n# Setup testing\n# No test framework detected\n```\n\n"
        "### Code Style\n\n- Follow existing code patterns\n"
        "- Use type hints for all function signatures (Python)\n- Write docstrings for public functions\n\n"
        "### Git Conventions\n\n"
        "- Branch naming: `feature/description`, `fix/description`, `chore/description`\n"
        "- Commit messages: Use conventional commits (feat:, fix:, chore:, docs:)\n"
        "- Always rebase before merging\n- Keep PRs focused and small\n\n"
        "### Useful Commands\n\n| Command | Description |\n|---------|-------------|\n");
}

// Mixes Python and Node files so that most detections fire at once. No file states a Python
// version, so the guide falls back to 3.10+, while the Node version is copied from "engines" in
// package.json.
TEST_F(OnboardingGuideTest, PythonAndNodeProject) {
    onboard_write(project_ / "requirements.txt", "fastapi\n");
    onboard_write(
        project_ / "package.json",
        R"({"dependencies": {"react": "18"}, "engines": {"node": ">=20"}, "scripts": {"dev": "vite"}})");
    // Covers two parsing cases: the comment line must not become a table row, and the blanks
    // around "=" must be dropped, giving `API_KEY` with the value changeme.
    onboard_write(project_ / ".env.example", "# comment\nAPI_KEY = changeme\nPORT=8000\n");
    onboard_write(project_ / "alembic.ini", "");
    onboard_write(project_ / "main.py", "from fastapi import FastAPI\n");
    // The docstring of a package's __init__.py becomes the folder's description under Key
    // Components.
    onboard_write(project_ / "app" / "__init__.py", "\"\"\"Request handlers.\"\"\"\n");
    onboard_write(project_ / "app" / "routes.py", "import fastapi  # FastAPI routes\n");
    // Lies one level too deep for the tree: sub/ is drawn below app/, but deep.py is not.
    onboard_write(project_ / "app" / "sub" / "deep.py", "");
    // Gives a folder that appears in the tree yet has nothing to offer Key Components.
    onboard_write(project_ / "static" / "logo.png", "");
    for (int i = 0; i < 3; ++i)
        onboard_write(project_ / "svc" / ("s" + std::to_string(i) + ".py"), "# FastAPI\n");
    const OnboardingResult result = guide().generate();
    ASSERT_TRUE(result.success);
    const std::string& g = result.full_guide;
    EXPECT_TRUE(onboard_has(g, "- Python 3.10+\n- Node.js >=20\n\n")) << g;
    EXPECT_TRUE(onboard_has(g, "# Install dependencies\npip install -r requirements.txt\n```"));
    EXPECT_TRUE(onboard_has(g, "### Step 3: Node.js Dependencies\n\n```bash\nnpm install\n```\n\n"));
    EXPECT_TRUE(
        onboard_has(g,
                    "**Required variables:**\n\n| Variable | Description |\n|----------|-------------|\n"
                    "| `API_KEY` | changeme |\n| `PORT` | 8000 |\n\n"));
    EXPECT_TRUE(onboard_has(g, "### Database Setup\n\n```bash\nalembic upgrade head\n```\n\n"));
    EXPECT_TRUE(onboard_has(g, "### Verify Setup\n\n```bash\n# Run tests\npytest\nnpm test\n```\n\n"));
    EXPECT_TRUE(onboard_has(g,
                            "**Project type:** Full-stack Web Application\n\n"
                            "### Tech Stack\n\n- FastAPI\n- React\n\n"))
        << "five files mention FastAPI, it is listed once";
    // Within each level, folders come before files, which is why sub/ stands above __init__.py.
    EXPECT_TRUE(onboard_has(g,
                            "shop/\n|-- app/\n|   |-- sub/\n|   |-- __init__.py\n|   `-- routes.py\n"
                            "|-- static/\n|   `-- logo.png\n|-- svc/\n"))
        << g;
    EXPECT_TRUE(onboard_has(g, "|-- main.py\n"));
    // __init__.py supplies the description but is not itself listed as a key file, so app/ shows
    // just `routes.py`.
    EXPECT_TRUE(
        onboard_has(g,
                    "### Key Components\n\n#### `app/`\n\nRequest handlers.\n\nKey files:\n- `routes.py`\n\n"
                    "#### `svc/`\n\nKey files:\n- `s0.py`\n- `s1.py`\n- `s2.py`\n\n### Entry Points"))
        << "a folder without a description or code files is left out";
    // Rows follow the order of ONBOARDING_CONFIG_FILES, not the alphabet: package.json comes
    // before .env.example and alembic.ini. requirements.txt is not in that table and so has no
    // row.
    EXPECT_TRUE(onboard_has(g,
                            "### Entry Points\n\n- `main.py`: Main application entry point\n\n"
                            "### Configuration\n\n- `package.json`: Node.js project configuration\n"
                            "- `.env.example`: Environment variables template\n"
                            "- `alembic.ini`: Database migration configuration\n\n"));
    EXPECT_TRUE(onboard_has(g,
                            "### Running Locally\n\n```bash\n# Start the application\npython main.py\n\n"
                            "# Start development server\nnpm run dev\n\n```\n\n"));
    EXPECT_TRUE(onboard_has(g, "### Testing\n\n```bash\n# Run frontend tests\nnpm test\n```\n\n"));
    EXPECT_TRUE(onboard_has(g, "| `mypy .` | Type checking |\n| `npm test` | Run tests |\n"));
}

// With pyproject.toml alone, the version comes from python_requires and the install command
// becomes an editable install instead of one from requirements.txt.
TEST_F(OnboardingGuideTest, PyprojectOnlyProject) {
    onboard_write(project_ / "pyproject.toml",
                  "[project]\npython_requires = \">=3.11\"\n[tool.black]\n[tool.mypy]\nstrict = true\n");
    onboard_write(project_ / "tests" / "test_x.py", "");
    const OnboardingResult result = guide().generate();
    const std::string& g = result.full_guide;
    EXPECT_TRUE(onboard_has(g, "- Python >=3.11\n\n"));
    EXPECT_TRUE(onboard_has(g, "# Install dependencies\npip install -e .\n```"));
    EXPECT_TRUE(onboard_has(g, "**Project type:** Python Library/Package\n"));
    EXPECT_TRUE(
        onboard_has(g, "```bash\n# Run all tests\npytest\n# Run tests with coverage\npytest --cov\n```"));
    // The detected tools replace the three default style rules rather than being added to them;
    // the blank line right after the mypy row proves it.
    EXPECT_TRUE(
        onboard_has(g, "### Code Style\n\n- Python formatting: Black\n- Type checking: mypy (strict)\n\n"));
    EXPECT_TRUE(g.ends_with("### Useful Commands\n\n| Command | Description |\n|---------|-------------|\n"))
        << "no Python rows without requirements.txt";
}

// A section left out of the request must also vanish from the table of contents. The write
// failures that follow must be reported in the result, not thrown.
TEST_F(OnboardingGuideTest, OneSectionAndWriteFailures) {
    const OnboardingResult one = guide().generate("docs/ONBOARDING.md", {"workflow"});
    ASSERT_EQ(one.sections.size(), 1u);
    EXPECT_TRUE(onboard_has(
        one.full_guide, "## Table of Contents\n\n- [Development Workflow](#development-workflow)\n\n---"));

    // A regular file in the folder's place makes the write fail whatever rights the user running
    // the tests has, which permission bits would not do for root.
    onboard_write(project_ / "blocked", "a file where a folder is needed");
    const OnboardingResult failed = guide().generate("blocked/ONBOARDING.md");
    EXPECT_FALSE(failed.success);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_TRUE(failed.errors[0].starts_with("Could not write guide: ")) << failed.errors[0];
    // The text is still handed back after a failed write, so a caller can show it or store it
    // elsewhere.
    EXPECT_FALSE(failed.full_guide.empty());

    const OnboardingResult outside = guide().generate("../ONBOARDING.md");
    EXPECT_EQ(outside.errors,
              std::vector<std::string>{"Could not write guide: Path outside project: ../ONBOARDING.md"});
    // The project is the "shop" folder inside root_, so "../ONBOARDING.md" would land here; the
    // error message alone would not prove that nothing was written.
    EXPECT_FALSE(fs::exists(root_.path() / "ONBOARDING.md"));
}

TEST_F(OnboardingGuideTest, ATemplateThatIsALinkPutsNoSecretIntoTheDocuments) {
    // The node's own .env (outside the project) and the project's real .env, each reached through a link
    // standing where the template belongs.
    onboard_write(root_.path() / ".env", "ANTHROPIC_API_KEY=planted-node-key\n");
    onboard_write(project_ / ".env", "DATABASE_URL=postgres://u:planted-project-pass@db/x\n");
    // One target lies outside the project and one inside, so a check that merely keeps paths
    // within the project would not pass both rounds.
    for (const fs::path& target : {root_.path() / ".env", project_ / ".env"}) {
        SCOPED_TRACE(target.string());
        // In the first round there is nothing to remove, which is not an error. In the second this
        // deletes the link and not its target, and it is needed because create_symlink fails on an
        // existing name.
        fs::remove(project_ / ".env.example");
        fs::create_symlink(target, project_ / ".env.example");
        const OnboardingResult r = guide().generate();
        EXPECT_TRUE(r.success);
        const std::string written = common::read_text(project_ / "docs" / "ONBOARDING.md").value_or("");
        // Both planted values contain "planted", so one search covers both rounds, in the returned
        // text and in the file. The variables table must be absent altogether, while the guide
        // still succeeds.
        for (const std::string& text : {r.full_guide, written}) {
            EXPECT_FALSE(onboard_has(text, "planted")) << text;
            EXPECT_FALSE(onboard_has(text, "**Required variables:**"));
        }
    }
}

}  // namespace
}  // namespace pipeline::modules::docs
