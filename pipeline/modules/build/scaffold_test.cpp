#include "pipeline/modules/build/scaffold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/project_records.h"
#include "common/test_support.h"
#include "pipeline/modules/build/python_source.h"
#include "pipeline/modules/quality/linter.h"
#include "common/launch_test_support.h"
#include "pipeline/modules/quality/security_scanner.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

std::string scaffold_slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ScaffoldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/install-bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("ANTHROPIC_API_KEY", "sk-ant-scaffold-planted");
        root_.set("VELK_PYTHON3", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/install-bin/python3");
        spec_.name = "shop";
        spec_.description = "A small shop";
        spec_.target_dir = (root_.path() / "projects").string();
    }
    ScaffoldGenerator make() {
        return ScaffoldGenerator(spec_, {"default", "monolith", {"backend", "frontend"}, ""},
                                 {{"backend", {{"framework", "FastAPI"}}},
                                  {"frontend", {{"framework", "Jinja2 / server-rendered"}}}},
                                 {});
    }
    common::testing::TempRoot root_;
    ProjectSpec spec_;
};

TEST(ScaffoldTemplate, ChoosesByExactKeyPartialMatchOrFallback) {
    EXPECT_EQ(TEMPLATES.size(), 1u);
    const auto& t = TEMPLATES.front();
    EXPECT_EQ(t.backend.files.size() + t.frontend.files.size() + t.root_files.size(), 37u);
    for (const common::Json& stack :
         {common::Json{{"backend", {{"framework", "FastAPI"}}}, {"frontend", {{"framework", "React"}}}},
          common::Json{{"backend", {{"framework", "FastAPI"}}}, {"frontend", {{"framework", "Jinja2 / server-rendered"}}}},
          common::Json::object()}) {
        EXPECT_EQ(choose_template(stack, TEMPLATES).key, "fastapi_react") << stack.dump();
    }
    EXPECT_THROW(choose_template(common::Json::object(), {}), std::runtime_error);
}

TEST(ScaffoldText, ClaudeMdGolden) {
    ProjectSpec spec{"café", "line one\nline two", {"Login"}, {}, ""};
    ArchOption arch{"Lean", "monolith", {"backend", "frontend"}, "why"};
    const std::string expected =
        "# café\n\n> line one\nline two\n\n## Architecture\n- Pattern: monolith\n- Option: Lean\n"
        "- Layers: backend, frontend\n\n## Stack\n```json\n{\n  \"backend\": {\n    \"framework\": \"caf\\u00e9\"\n"
        "  }\n}\n```\n\n## Features\n- Login\n\n## Constraints\n\n"
        "## Safety: Context Overflow + Checkpoint Protection\n\n"
        "This project includes built-in guards against context overflow\n"
        "and automatic checkpoint/resume capabilities.\n\n### Context Limits\n"
        "- `MAX_PROMPT_CHARS`: 300,000\n- `MAX_CONTEXT_FILE_CHARS`: 30,000\n- `MAX_MEMORY_CONTEXT_CHARS`: 50,000\n"
        "- `TOKEN_LIMIT`: 50,000\n\n### Checkpoint/Resume\n- Checkpoint saved after each task/stage completion\n"
        "- Auto-resume from last checkpoint on restart\n- State persisted to `.app_checkpoint.json`\n\n"
        "See `app/core/ai_safety.py` and `app/core/checkpoint.py` for details.";
    EXPECT_EQ(claude_md_text(spec, arch, {{"backend", {{"framework", "café"}}}}), expected);
}

TEST(ScaffoldText, TreeGolden) {
    common::testing::TempRoot root;
    const fs::path d = root.path() / "proj";
    for (const char* f : {"b.txt", "a/z.py", "a/y/x.py", "c/w", ".git/HEAD", "node_modules/m", "a/__pycache__/q"}) {
        fs::create_directories((d / f).parent_path());
        std::ofstream(d / f) << "";
    }
    EXPECT_EQ(describe_tree(d),
              "proj/\n├── a\n│   ├── y\n│   │   └── x.py\n│   └── z.py\n├── c\n│   └── w\n└── b.txt");
}

TEST_F(ScaffoldTest, FreshRunBuildsTreeAndSecondRunListsOnlyGeneratedFiles) {
    auto first = make().generate();
    const fs::path dir = first["path"].get<std::string>();
    EXPECT_EQ(dir, fs::weakly_canonical(root_.path() / "projects/shop"));
    EXPECT_TRUE(first["ready"].get<bool>());
    // 37 template files but the compose file (an empty one would name a Docker stack the project does not
    // have), CLAUDE.md, eslint's configuration, pytest's and mypy's, checkpoint.py.
    EXPECT_EQ(first["files_created"].size(), 41u);
    EXPECT_EQ(scaffold_slurp(dir / "eslint.config.mjs"), eslint_config_source());
    for (const auto& [name, text] : python_tool_configs()) EXPECT_EQ(scaffold_slurp(dir / name), text) << name;
    EXPECT_FALSE(fs::exists(dir / "docker-compose.yml"));
    // The repository is the node's, kept outside the project, where no run of its code reaches it.
    std::string why;
    const auto git_dir = common::project_git_dir(dir, false, why);
    ASSERT_TRUE(git_dir) << why;
    EXPECT_TRUE(fs::is_directory(*git_dir / "objects"));
    // In the project a .git file names it, for git run by hand there.
    EXPECT_EQ(scaffold_slurp(dir / ".git"), "gitdir: " + git_dir->string() + "\n");
    EXPECT_EQ(scaffold_slurp(dir / "backend/app/core/ai_safety.py"), ai_safety_module_source());
    EXPECT_EQ(scaffold_slurp(dir / "backend/app/main.py"), "");
    // The stack's imports are declared and installed into the project's own environment by its own pip
    // (pip first says whether they are all there already); an empty package.json installs nothing.
    EXPECT_EQ(scaffold_slurp(dir / "backend/requirements.txt"), "fastapi\nuvicorn\npydantic\nhttpx\n");
    EXPECT_EQ(scaffold_slurp(dir / ".gitignore"), gitignore_text());
    for (const char* ignored : {".venv/\n", "__pycache__/\n", ".pytest_cache/\n", "node_modules/\n", "dist/\n"})
        EXPECT_NE(gitignore_text().find(ignored), std::string::npos) << ignored;
    const std::string requirements = (dir / "backend/requirements.txt").string();
    const std::string first_install =
        "python3 -m venv --system-site-packages --without-pip " + (dir / ".venv").string() + " @ " + dir.string() +
        "\npython -m pip install --disable-pip-version-check --no-input --no-index --no-deps -r " + requirements +
        " @ " + dir.string() + "\n";
    EXPECT_EQ(scaffold_slurp(dir / ".fake-install.log"), first_install);
    EXPECT_FALSE(fs::exists(dir / "frontend/.fake-install.log"));
    const std::string tree = first["structure_description"].get<std::string>();
    EXPECT_EQ(tree.substr(0, tree.find('\n')), "shop/");
    EXPECT_NE(tree.find("├── backend"), std::string::npos);

    std::ofstream(dir / "backend/app/main.py") << "print('kept')\n";
    std::ofstream(dir / "eslint.config.mjs") << "export default [{}];\n";
    std::ofstream(dir / "backend/requirements.txt") << "fastapi\n";
    std::ofstream(dir / "frontend/package.json") << "{}\n";
    // A module written in place of a placeholder package is not shadowed by the package made again.
    fs::remove_all(dir / "backend/app/models");
    std::ofstream(dir / "backend/app/models.py") << "X = 1\n";
    auto second = make().generate();
    EXPECT_FALSE(fs::exists(dir / "backend/app/models")) << "the scaffold made the package again beside models.py";
    EXPECT_EQ(second["files_created"], (common::Json{(dir / "CLAUDE.md").string(),
                                                     (dir / "backend/app/core/ai_safety.py").string(),
                                                     (dir / "backend/app/core/checkpoint.py").string()}));
    EXPECT_EQ(scaffold_slurp(dir / "backend/app/main.py"), "print('kept')\n");
    EXPECT_EQ(scaffold_slurp(dir / "eslint.config.mjs"), "export default [{}];\n");  // the project's own is kept
    // An existing project's dependency files are installed, without the pipeline's keys.
    EXPECT_EQ(scaffold_slurp(dir / ".fake-install.log"),
              first_install + "python -m pip install --disable-pip-version-check --no-input --no-index --no-deps -r " +
                  requirements + " @ " + dir.string() + "\n");
    EXPECT_EQ(scaffold_slurp(dir / "backend/requirements.txt"), "fastapi\n");  // the project's own is kept
    EXPECT_EQ(scaffold_slurp(dir / "frontend/.fake-install.log"), "npm install @ " + (dir / "frontend").string() + "\n");
}

TEST_F(ScaffoldTest, FreshProjectPassesTheLintStageWithTheRealTools) {
    for (const char* tool : {"black", "isort", "flake8", "mypy", "npx", "eslint", "prettier", "node"})
        if (!fs::exists(fs::path("/usr/bin") / tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    // mypy reads the standard library's stubs without a cache: slow on a loaded machine.
    root_.set("VELK_QUALITY_TOOL_TIMEOUT_S", "600");
    const fs::path dir = make().generate()["path"].get<std::string>();
    // What a build wrote (a bundle, a coverage report) is no code of the project: the checks pass over it.
    for (const char* out : {"frontend/dist/assets/index.js", "frontend/build/static/main.js", "coverage/lcov.js"}) {
        fs::create_directories((dir / out).parent_path());
        std::ofstream(dir / out) << "var a   =  1;function f( ){return a}\n";
    }
    const quality::LintReport report = quality::Linter(dir).lint();
    for (const auto& r : report.results) {
        EXPECT_TRUE(r.passed) << r.tool << ": " << r.not_measured << "\n" << r.output;
        EXPECT_TRUE(r.not_measured.empty()) << r.tool << ": " << r.not_measured;
    }
    EXPECT_EQ(report.results.size(), 6u);
    EXPECT_EQ(report.total_issues, 0);
    EXPECT_TRUE(report.passed) << report.summary();
    // CLAUDE.md's text is fixed word for word (no final newline): prettier leaves it out and says so.
    EXPECT_NE(report.summary().find("  Left out: CLAUDE.md (prettier; the scaffold writes its text word for word)"),
              std::string::npos)
        << report.summary();
}

// The scaffold's .gitignore keeps out of the repository every file the security scan reads as a secrets file
// by its name, at any depth, and keeps the committed templates in.
TEST(ScaffoldText, GitignoreKeepsOutEveryFileThatHoldsSecretsByName) {
    common::testing::TempRoot root;
    const fs::path repo = root.path() / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(common::testing::run_from_test({"git", "init", "-q", repo.string()}).ok());
    std::ofstream(repo / ".gitignore") << gitignore_text();
    const std::vector<std::pair<std::string, bool>> cases = {
        {".env", true},
        {"backend/.env", true},
        {".env.production", true},
        {"frontend/.env.local", true},
        {"prod.env", true},
        {"certs/server.pem", true},
        {"certs/server.key", true},
        {"id_rsa", true},
        {".npmrc", true},
        {".envrc", true},
        {"tools/.git-credentials", true},
        {".env.example", false},
        {"backend/.env.example", false},
        {"backend/app/main.py", false},
    };
    for (const auto& [name, ignored] : cases) {
        EXPECT_EQ(quality::holds_secrets_by_name(fs::path(name).filename().string()),
                  ignored || fs::path(name).filename() == ".env.example")
            << name << ": the scan and the .gitignore disagree";
        common::ProcessOptions o;
        o.cwd = repo;
        const auto r = common::testing::run_from_test({"git", "check-ignore", "-q", "--no-index", name}, o);
        EXPECT_EQ(r.exit_code == 0, ignored) << name;
    }
}

TEST_F(ScaffoldTest, RefusesNamesOutsideTargetBeforeCreatingAnything) {
    for (const char* name : {"", ".", "..", "../x", "/abs", "a/b"}) {
        spec_.name = name;
        EXPECT_THROW(make().generate(), std::invalid_argument) << name;
    }
    EXPECT_FALSE(fs::exists(root_.path() / "projects"));
    EXPECT_FALSE(fs::exists(root_.path() / "x"));
}

TEST_F(ScaffoldTest, GeneratedModulesRunInPython) {
    root_.unset("VELK_PYTHON3");  // the real Python runs them, not the stand-in that makes environments
    const fs::path core = root_.path() / "core";
    fs::create_directories(core);
    std::ofstream(core / "ai_safety.py") << ai_safety_module_source();
    std::ofstream(core / "checkpoint.py") << checkpoint_module_source();
    const std::string script = R"PY(
import json, os, sys
sys.path.insert(0, sys.argv[1])
import ai_safety, checkpoint
t = ai_safety._truncate_content("abcdefghijklmnopqrstuvwxy", 10, "prompt")
assert t == "abcdefghij\n... [TRUNCATED (prompt) — 25 chars total, showing first 10]", t
assert ai_safety._truncate_content("short", 10) == "short"
assert [ai_safety.estimate_tokens(s) for s in ("", "ab", "abcdefghi")] == [0, 1, 2]
assert ai_safety.MAX_PROMPT_CHARS == 300000 and ai_safety.TOKEN_LIMIT == 50000
assert ai_safety.guard_prompt("x" * 300001).startswith("x" * 300000 + "\n... [TRUNCATED (prompt)")
# A state file of an empty object, or with keys of the wrong kind, starts from the empty state.
for i, text in enumerate(['{}', '{"tasks": [], "completed": "t9", "note": 1}']):
    early = os.path.join(sys.argv[1], "early%d" % i)
    os.makedirs(early)
    with open(os.path.join(early, ".app_checkpoint.json"), "w") as f:
        f.write(text)
    m = checkpoint.CheckpointManager(early)
    assert m.get_resume_point() == {"completed_tasks": [], "next_task_id": None, "last_error": None}
    m.save("t1", "completed")
    assert m.is_task_completed("t1") and m.get_resume_point()["next_task_id"] is None
    assert json.load(open(os.path.join(early, ".app_checkpoint.json"))).get("note") == (1 if i else None)
state = os.path.join(sys.argv[1], "state")
cp = checkpoint.CheckpointManager(state)
cp.save("t2", "in_progress")
cp.save("t1", "completed", ["a.py"])
cp.save("t1", "completed")
cp.save("t3", "failed", error="boom")
rp = checkpoint.CheckpointManager(state).get_resume_point()
assert rp["completed_tasks"] == ["t1"], rp
assert rp["next_task_id"] == "t2", rp
assert rp["last_error"]["task_id"] == "t3", rp
data = json.load(open(os.path.join(state, ".app_checkpoint.json")))
assert data["last_checkpoint_at"] and data["tasks"]["t3"]["error"] == "boom"
with open(os.path.join(state, ".app_checkpoint.json"), "w") as f:
    f.write("{not json")
bad = checkpoint.CheckpointManager(state)
assert bad.get_resume_point() == {"completed_tasks": [], "next_task_id": None, "last_error": None}
bad.clear()
assert not bad.is_task_completed("t1")
print("ok")
)PY";
    common::ProcessOptions options;
    options.stdin_data = script;
    auto r = common::testing::run_from_test({common::python_interpreter(), "-I", "-", core.string()}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");

    // Both modules pass the formatter and the linter a generated project is checked with.
    for (const std::vector<std::string>& check : {std::vector<std::string>{"black", "--check", "-q"},
                                                  std::vector<std::string>{"flake8"}}) {
        if (!fs::exists("/usr/bin/" + check.front()))
            GTEST_SKIP() << check.front() << " is not installed (scripts/install-deps installs it)";
        std::vector<std::string> argv = check;
        argv[0] = "/usr/bin/" + check.front();
        argv.push_back((core / "ai_safety.py").string());
        argv.push_back((core / "checkpoint.py").string());
        common::ProcessOptions lint;
        lint.timeout_s = 120;
        lint.cwd = core;
        const auto checked = common::testing::run_from_test(argv, lint);
        EXPECT_EQ(checked.exit_code, 0) << check.front() << ":\n" << checked.out << checked.err;
    }
}

TEST_F(ScaffoldTest, LinksInAnExistingProjectAreReplacedNeverFollowed) {
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside / "front");
    std::ofstream(outside / "notes.md") << "mine\n";
    const fs::path dir = root_.path() / "projects/shop";
    fs::create_directories(dir);
    fs::create_symlink(outside / "notes.md", dir / "CLAUDE.md");
    fs::create_symlink(outside / "made", dir / "Makefile");  // dangling
    fs::create_directory_symlink(outside / "front", dir / "frontend");
    const auto out = make().generate();
    EXPECT_EQ(scaffold_slurp(outside / "notes.md"), "mine\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made")));
    EXPECT_TRUE(fs::is_empty(outside / "front"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "CLAUDE.md")));
    EXPECT_EQ(scaffold_slurp(dir / "CLAUDE.md").rfind("# shop\n", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Makefile")));
    for (const auto& f : out["files_created"]) EXPECT_EQ(f.get<std::string>().find("/frontend/"), std::string::npos) << f;
}

TEST_F(ScaffoldTest, InstallsNeverWriteThroughALinkOutOfTheProject) {
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside / "front");
    std::ofstream(outside / "front" / "package.json") << "{}\n";
    for (const char* log : {"npm.log", "pip.log"}) std::ofstream(outside / log) << "original\n";
    const fs::path dir = root_.path() / "projects/shop";
    // The frontend folder linked out (its install is not run), and the installers' own files linked out.
    fs::create_directories(dir / "backend");
    std::ofstream(dir / "backend" / "requirements.txt") << "fastapi\n";
    fs::create_symlink(outside / "pip.log", dir / ".fake-install.log");
    fs::create_directory_symlink(outside / "front", dir / "frontend");
    make().generate();
    EXPECT_FALSE(fs::exists(outside / "front" / ".fake-install.log"));
    EXPECT_EQ(scaffold_slurp(outside / "pip.log"), "original\n");
    fs::remove(dir / "frontend");
    fs::create_directories(dir / "frontend");
    std::ofstream(dir / "frontend" / "package.json") << "{}\n";
    fs::create_symlink(outside / "npm.log", dir / "frontend" / ".fake-install.log");
    make().generate();
    EXPECT_EQ(scaffold_slurp(outside / "npm.log"), "original\n");
}

}  // namespace
}  // namespace pipeline::modules::build
