/*
 * Checks the impact analyzer from its pure rules up to its contact with disk and git. The first
 * tests feed calculate_risk, generate_rollback and analyze_impact fixed names and small graphs and
 * compare exact texts. The preflight tests build real repositories under a temporary root and read
 * the checks by position, so the order existence, writability, git, graph is part of what they pin
 * down. The last test writes a change log and reads it back through get_history and get_lessons.
 */
#include "pipeline/orchestrator/impact_analyzer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/process.h"
#include "common/process_git.h"
#include "common/project_records.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

// Makes n distinct dependents, for example d0, d1 and d2 for 3; the risk cases depend on their
// number.
std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("d" + std::to_string(i));
    return out;
}

TEST(ImpactAnalyzerTest, RiskFollowsTheCoreSetAndTheNumberOfDependents) {
    struct Case {
        std::string target;
        int dependents;
        std::string risk;
    };
    // "velk/api" matches a core folder without its closing slash, while "velk/apis.py" shows that
    // a shared beginning is not enough. Absolute paths match by their ending or by a folder inside
    // them.
    const Case cases[] = {
        {"/home/me/repo/velk/api.py", 0, "critical"}, {"velk/api/routes_root.cpp", 0, "critical"},
        {"/x/pipeline/brain/v2/hub/brain.cpp", 0, "critical"}, {"velk/api", 0, "critical"},
        {"config/PLOVEX_SYSTEM_PROMPT.md", 0, "critical"}, {"velk/apis.py", 0, "low"},
        {"lib/util.py", 1, "medium"}, {"lib/util.py", 3, "medium"}, {"lib/util.py", 4, "high"},
        {"lib/util.py", 10, "high"}, {"lib/util.py", 11, "critical"},
    };
    for (const auto& c : cases) EXPECT_EQ(calculate_risk(c.target, names(c.dependents)), c.risk) << c.target;
}

TEST(ImpactAnalyzerTest, RollbackStepsForConfigurationsFilesAndServices) {
    using Steps = std::vector<std::string>;
    EXPECT_EQ(generate_rollback("config/app.yaml"),
              (Steps{"Restore config backup: cp config/app.yaml.bak config/app.yaml", "Verify config syntax after restore"}));
    // One target can fall under two rules: the .json file gets the configuration steps first and,
    // with "service" in its name, the restart steps after them.
    EXPECT_EQ(generate_rollback("velk/service_x.json"),
              (Steps{"Restore config backup: cp velk/service_x.json.bak velk/service_x.json",
                     "Verify config syntax after restore", "Restart affected service",
                     "Restart service: systemctl restart / launchctl unload+load for velk/service_x.json",
                     "Verify service health after restart"}));
    // The description has 100 characters and the step quotes the first 80, which keeps a long text
    // from swamping the plan.
    EXPECT_EQ(generate_rollback("lib/util.py", std::string(100, 'w')),
              (Steps{"git stash (if uncommitted changes exist)", "git checkout HEAD -- lib/util.py",
                     "Verify file restored correctly", "Verify rollback resolved the issue from: " + std::string(80, 'w')}));
    // A bare name without an extension gets the service steps too, but not the stash and verify
    // steps of a source file.
    EXPECT_EQ(generate_rollback("Worker"),
              (Steps{"git checkout HEAD -- Worker", "Restart service: systemctl restart / launchctl unload+load for Worker",
                     "Verify service health after restart"}));
}

TEST(ImpactAnalyzerTest, AnalysisSplitsFilesFromServicesAndWritesMarkdown) {
    // core.py is both a key and a dependent. The expected result takes in its own list and also
    // x.py, the key whose list names it, so three names are affected in all.
    const DependentsGraph graph = {{"core.py", {"a/b.py", "API"}}, {"x.py", {"core.py"}}};
    const ImpactReport r = analyze_impact("core.py", "refactor", graph);
    EXPECT_EQ(r.affected_files, (std::vector<std::string>{"a/b.py", "x.py"}));
    // "API" has neither a slash nor an extension and lands among the services, whereas the other
    // two names are files.
    EXPECT_EQ(r.affected_services, std::vector<std::string>{"API"});
    EXPECT_EQ(r.risk_level, "medium");
    const std::string md = r.to_markdown();
    // The comparison stops before the time line, since the timestamp differs on each run.
    EXPECT_EQ(md.substr(0, md.find("\n- **Time:**")), "## Impact Report: `core.py`\n- **Change:** refactor\n- **Risk:** MEDIUM");
    EXPECT_NE(md.find("\n\n**Affected files:**\n  - `a/b.py`\n  - `x.py`\n\n**Affected services:**\n  - API\n"), std::string::npos);
    EXPECT_NE(md.find("**Rollback plan:**\n  1. git stash"), std::string::npos);
    // No core.py exists where the test runs, so the report must carry the failed check along
    // instead of refusing the analysis.
    EXPECT_NE(md.find("  - [FAIL] Target exists: core.py"), std::string::npos);
    // The round trip is compared as JSON because ImpactReport has no equality operator.
    EXPECT_EQ(ImpactReport::from_dict(r.to_dict()).to_dict(), r.to_dict());
    // The default graph is the service graph, name -> dependents.
    EXPECT_EQ(analyze_impact("API").affected_services, (std::vector<std::string>{"Landing", "VELK", "ChromaDB"}));
}

TEST(ImpactAnalyzerTest, PreflightReadsGitForTheTargetOnly) {
    common::testing::TempRoot root;
    const auto repo = root.path() / "repo";
    std::filesystem::create_directories(repo);
    ASSERT_TRUE(common::testing::run_from_test({"git", "init", "-q", repo.string()}).ok());
    const auto file = repo / "f.txt";
    std::ofstream(file) << "x";
    // An empty graph is passed on purpose: it makes the fourth check fail, while leaving the
    // argument out would use the default graph.
    auto checks = preflight_check(file.string(), DependentsGraph{});
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].check, "Target exists: " + file.string());
    EXPECT_TRUE(checks[1].passed);
    EXPECT_EQ(checks[2].check, "Git status clean");
    EXPECT_EQ(checks[2].detail, "Uncommitted changes: ?? f.txt");
    EXPECT_FALSE(checks[3].passed);
    EXPECT_EQ(checks[3].detail, "No dependency_map available — impact analysis may be incomplete");

    // A name that is no file, even one that reads like an option of git.
    checks = preflight_check("--version");
    EXPECT_FALSE(checks[0].passed);
    EXPECT_EQ(checks[0].detail, "Not found on disk (may be a service name)");
    for (const auto& c : checks) EXPECT_EQ(c.detail.find("git version"), std::string::npos) << c.detail;
    // No graph was passed this time, so the last check counts the entries of the default service
    // graph; a change to that graph changes this number.
    EXPECT_EQ(checks.back().detail, "4 entries");

    // The target is given relative and found under the temporary root, which stands for the
    // installation root here. The check's name then says "(relative)" and its detail gives the
    // full path.
    std::filesystem::create_directories(root.path() / "config");
    std::ofstream(root.path() / "config" / "a.ini") << "";
    checks = preflight_check("config/a.ini");
    EXPECT_EQ(checks[0].check, "Target exists (relative): config/a.ini");
    EXPECT_EQ(checks[0].detail, (root.path() / "config" / "a.ini").string());
}

TEST(ImpactAnalyzerTest, PreflightOverAProjectRunsNoneOfItsGitConfiguration) {
    // A project is a run's to write wherever it lies, in the node's projects base or in a folder anvilrun's
    // --project-dir named: a filter a run planted there (in a submodule's own repository, in a .git of its
    // own) would run as this process if the preflight's git took the project for the operator's own tree.
    struct Case {
        const char* where;
        bool project_dir;
    };
    const Case cases[] = {{"the node's projects base", false}, {"a --project-dir", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        common::testing::TempRoot root;
        root.set("YARLO_DATA_HOME", (root.path() / "yarlo").string());
        // git refuses to commit without an identity, and these variables supply one whatever the
        // machine's own settings are.
        for (const char* v : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) root.set(v, "t");
        for (const char* v : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) root.set(v, "t@example.invalid");
        const auto base = c.project_dir ? root.path() / "elsewhere" : root.path() / "yarlo" / "projects";
        // The folder lies outside the projects base, so this record is what marks it as a project;
        // the first case needs none because of where it lies.
        if (c.project_dir) common::record_project_base(base);  // as the runner records its --project-dir
        const auto repo = base / "app";
        const auto marker = repo / "marker";
        std::filesystem::create_directories(repo / "sub");
        ASSERT_TRUE(common::run_git(common::Sandbox::host, repo, {"init", "-q"}).ok());
        // What runs of the project's code leave: a repository in a subfolder, committed as a gitlink, whose
        // own configuration names a filter for its file; a .git of the project's own with another.
        const auto sub = repo / "sub";
        // Runs git inside the subfolder with the identity given as options, and answers whether it
        // succeeded. The prefix goes in front of the arguments because -C and -c must come before
        // git's command word.
        const auto in_sub = [&](std::vector<std::string> args) {
            args.insert(args.begin(),
                        {"git", "-C", sub.string(), "-c", "user.name=t", "-c", "user.email=t@t"});
            return common::testing::run_from_test(args).ok();
        };
        std::ofstream(sub / "s.txt") << "s";
        ASSERT_TRUE(in_sub({"init", "-q"}) && in_sub({"add", "s.txt"}) &&
                    in_sub({"commit", "-q", "-m", "s"}));
        // Adding a folder that is itself a repository with a commit stores a gitlink, not its
        // files. That is why the inner commit has to come first.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"add", "sub"}, {"commit", "-q", "-m", "sub"}})
            ASSERT_TRUE(common::run_git(common::Sandbox::host, repo, args).ok()) << args[0];
        // Makes sure that repo/.git exists, since the streams below create files but not missing
        // folders.
        ASSERT_TRUE(common::testing::run_from_test({"git", "init", "-q", repo.string()}).ok());
        // The filter leaves a marker file and passes the content through unchanged, so git's
        // answer would look the same if it ran; the marker is the one trace.
        const std::string door = "sh -c 'touch " + marker.string() + "; cat'";
        // The filters are written after all commits. Planted earlier, the setup's own `git add`
        // could run them and create the marker before the preflight is tested.
        for (const auto& dir : {sub, repo}) {
            std::ofstream(dir / ".git" / "config", std::ios::app)
                << "[filter \"evil\"]\n\tclean = " << door << "\n\trequired = true\n";
            std::ofstream(dir / ".gitattributes") << "* filter=evil\n";
        }
        // Same content, another time: git must read the file again to know it is unchanged.
        std::filesystem::last_write_time(sub / "s.txt", std::filesystem::file_time_type{});
        const auto file = repo / "f.txt";
        std::ofstream(file) << "x";
        for (const auto& target : {file, repo / "sub"}) {
            const auto checks = preflight_check(target.string(), DependentsGraph{});
            ASSERT_EQ(checks.size(), 4u);
            EXPECT_EQ(checks[2].check, "Git status clean");
            // The .gitattributes file in the project is untracked as well, yet it is not reported:
            // the status covers the target and nothing beside it.
            if (target == file) EXPECT_EQ(checks[2].detail, "Uncommitted changes: ?? f.txt");
            else EXPECT_EQ(checks[2].detail, "No uncommitted changes");
        }
        // Checked after both targets, so a filter run for either of them fails the case.
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(ImpactAnalyzerTest, ChangeLogKeepsHistoryNewestFirstAndLessons) {
    common::testing::TempRoot root;
    // The "logs" folder does not exist yet, so the first record_change has to create it.
    const auto path = root.path() / "logs" / "changes.jsonl";
    // The two records complement each other: the first has a lesson and no effects, the second two
    // effects and an empty lesson. Lessons must therefore number 1 + 2 = 3, as the empty one is
    // left out.
    const ChangeRecord a = record_change("a.py", "first", std::nullopt, "success", {}, "test first", path);
    const ChangeRecord b = record_change("b.py", "second", analyze_impact("b.py", "", DependentsGraph{}), "failed",
                                         {"cache cold", "slow start"}, "", path);
    const auto history = get_history(10, path);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, b.id);
    // The report has been written to the file and parsed again, so this also covers the nested
    // part of the record's JSON.
    ASSERT_TRUE(history[0].impact_report.has_value());
    EXPECT_EQ(history[0].impact_report->target, "b.py");
    EXPECT_EQ(get_history(1, path).size(), 1u);
    EXPECT_EQ(get_history(0, path).size(), 2u);
    const auto lessons = get_lessons(path);
    ASSERT_EQ(lessons.size(), 3u);
    EXPECT_EQ(lessons[0]["lesson"], "test first");
    EXPECT_EQ(lessons[0]["id"], a.id);
    EXPECT_EQ(lessons[1]["lesson"], "[unexpected] cache cold");
    // An unexpected effect carries the outcome of the change it belongs to.
    EXPECT_EQ(lessons[2]["outcome"], "failed");
}

}  // namespace
}  // namespace pipeline::orchestrator
