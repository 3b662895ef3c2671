/*
 * Drives the operations toolkit's command lines in process, handing each main a list of words and
 * comparing the exit status and the text of both streams; one test starts the built impact
 * analyzer as a real process. Later steps often build on earlier ones, for example by cutting an
 * id out of one command's output and passing it to the next. Across these tests, status 2 marks
 * words the command cannot accept and status 1 a well-formed request that fails. The last test
 * applies one set of failure rules to several programs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/orchestrator/cli_test_support.h"
#include "common/fs.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/multi_agent.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/service_manager.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

using testing::run_toolkit_cli;
namespace fs = std::filesystem;

// The search, export and stats checks below count on a knowledge log that holds only the entry
// captured in the test, which the temporary root provides.
class KnowledgeCliTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

// Takes one entry through capture, search, feedback, export, compress and stats. The order
// matters: the export with a minimum of 7 finds the entry only because feedback has raised its
// score from 6 to 10.
TEST_F(KnowledgeCliTest, FeedbackEchoesTheTypedScoreAndSearchPrintsSnippets) {
    auto kc = [](std::initializer_list<std::string> words) {
        return run_toolkit_cli(knowledge_capture_main, "knowledge_capture", words);
    };
    const auto cap = kc({"capture", "Notes [WIP] list", "--content", "line one\nline two", "--category", "code",
                         "--tags", "a, b", "--quality", "6"});
    // Must stop here on failure, since the substr below throws if the output is shorter than ten
    // characters.
    ASSERT_EQ(cap.code, 0);
    // "Captured: " is 10 characters long, and the id fills the next 36.
    const std::string id = cap.out.substr(10, 36);
    EXPECT_EQ(cap.out, "Captured: " + id + " [code] Notes [WIP] list\n");
    // The lower-case query finds "[WIP]", so the search ignores case. The snippet shows the line
    // break of the content as a space.
    EXPECT_EQ(kc({"search", "[wip]"}).out,
              "  " + id + "  q=6  [code]  Notes [WIP] list\n    line one line two...\n\nFound 1 result(s).\n");
    EXPECT_EQ(kc({"search", "absent"}).out, "No results found.\n");
    // A score outside 0 to 10 is refused, not stored as something else.
    const auto over = kc({"feedback", id, "12"});
    EXPECT_EQ(over.code, 2);  // a usage error
    EXPECT_NE(over.err.find("score: must be a whole number from 0 to 10, not '12'"), std::string::npos)
        << over.err;
    // Still the score given at capture, so the refused 12 wrote nothing. An empty query matches
    // the entry, which makes it a simple way to read the log back.
    EXPECT_EQ(knowledge_capture::search_knowledge("")[0].quality_score, 6);
    const auto fb = kc({"feedback", id, "10"});
    EXPECT_EQ(fb.out, "Updated " + id + " quality to 10\n");
    EXPECT_EQ(knowledge_capture::search_knowledge("")[0].quality_score, 10);
    // An unknown id is a valid request that fails, hence 1. The word "three" and the category
    // "design" are refused as arguments, hence 2.
    EXPECT_EQ(kc({"feedback", "missing", "3"}).code, 1);
    EXPECT_EQ(kc({"feedback", id, "three"}).code, 2);
    EXPECT_EQ(kc({"capture", "x", "--category", "design"}).code, 2);

    // The exports folder does not exist yet, so the export has to create it.
    const auto out_file = root_.path() / "exports" / "train.jsonl";
    const auto exp = kc({"export", "--min-quality", "7", "--output", out_file.string()});
    EXPECT_EQ(exp.out, "Exported 1 entries to " + out_file.string() + "\nTotal: 1 training entries (min_quality=7)\n");
    std::ifstream in(out_file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The line break is written as an escape, which keeps one entry on one line of the file.
    EXPECT_EQ(text, "{\"input\": \"Notes [WIP] list\", \"output\": \"line one\\nline two\", \"category\": \"code\", \"quality\": 10}\n");
    // Exporting over the log itself would replace every entry with its training pair.
    const auto onto = kc({"export", "--output", knowledge_capture::knowledge_path().string()});
    EXPECT_EQ(onto.code, 1);
    EXPECT_NE(onto.err.find("--output names the knowledge file itself"), std::string::npos) << onto.err;
    // The refused export must leave the log readable, with its entry in place.
    EXPECT_EQ(knowledge_capture::search_knowledge("").size(), 1u);
    // The entry was captured moments ago, well inside the seven days, so there is nothing to
    // compress.
    EXPECT_EQ(kc({"compress"}).out, "Compressed 0 entries (older than 7 days).\n");
    const auto stats = kc({"stats"});
    // The entry is still raw because compress passed over it, and the average is the 10 from
    // feedback, not the 6 from capture.
    EXPECT_EQ(stats.out, "=== Knowledge Capture Stats ===\n  Total entries : 1\n  Raw           : 1\n  Compressed    : 0\n"
                         "  Avg quality   : 10.0\n  Training-ready: 0\n  By category:\n    code            : 1\n");
}

TEST(ImpactCliTest, AnalyzeEndsWithTheRiskAndPreflightOfAServiceNameFails) {
    common::testing::TempRoot root;
    auto ia = [](std::initializer_list<std::string> words) { return run_toolkit_cli(impact_analyzer_main, "impact_analyzer", words); };
    // A lone file: nothing else in the root imports it, which fits the LOW risk expected below.
    common::write_atomic(root.path() / "lib/x.py", "X = 1\n");
    const auto analyze = ia({"analyze", "lib/x.py", "--change", "rename"});
    ASSERT_EQ(analyze.code, 0) << analyze.err;
    // The expected ending is exactly 20 characters long. The ASSERT above matters here, because
    // with shorter output the subtraction would wrap around and substr would throw.
    EXPECT_EQ(analyze.out.substr(analyze.out.size() - 20), "\n\n--- Risk: LOW ---\n");
    // "API" is a service name and not a path under the root, so the check for the target fails.
    // The error stream gets a one-line summary, while the details of each check go to the output.
    const auto pre = ia({"preflight", "API"});
    EXPECT_EQ(pre.code, 1);
    EXPECT_EQ(pre.err, "Error: pre-flight checks failed: Target exists: API\n");
    EXPECT_EQ(pre.out.rfind("[FAIL] Target exists: API\n         Not found on disk (may be a service name)\n", 0), 0u);
    // This check is reported after the failed one, so a failure does not stop the remaining
    // checks.
    EXPECT_NE(pre.out.find("[PASS] Dependency graph loaded\n         4 entries\n"), std::string::npos);
    const auto path = (root.path() / "changes.jsonl").string();
    // A log file that exists but is empty reads as having no records, not as damaged.
    common::write_atomic(path, "");
    EXPECT_EQ(ia({"history", "--path", path}).out, "No change records yet.\n");
    EXPECT_EQ(ia({"lessons", "--path", path}).out, "No lessons recorded yet.\n");
    const auto log = ia({"log", "a.py", "--description", "d", "--outcome", "partial", "--unexpected", "slow, cold",
                         "--lesson", "warm up", "--path", path});
    // "Recorded: " is 10 characters long, and this id has 12.
    const std::string id = log.out.substr(10, 12);
    EXPECT_EQ(log.out, "Recorded: " + id + " — a.py [partial]\n");
    EXPECT_NE(ia({"history", "--path", path}).out.find("[partial] a.py — d (!2 unexpected)\n"), std::string::npos);
    // The stated lesson comes first, then one line for each unexpected effect. "slow, cold" is
    // split at the comma and trimmed, which gives the same two effects that the history counts as
    // "!2 unexpected".
    EXPECT_EQ(ia({"lessons", "--path", path}).out, "[" + id + "] a.py [partial]: warm up\n[" + id +
                                                         "] a.py [partial]: [unexpected] slow\n[" + id +
                                                         "] a.py [partial]: [unexpected] cold\n");
    EXPECT_EQ(ia({"log", "a.py", "--outcome", "fine"}).code, 2);
}

// Starting the built program shows that the status returned by the command line function reaches
// the operating system, which the calls in process cannot show. Without any words it ends with 0.
TEST(ImpactCliTest, TheRealProgramExitsOneWhenAPreflightCheckFails) {
    common::testing::TempRoot root;
    const auto r = common::testing::run_from_test({IMPACT_ANALYZER_BINARY, "preflight", "Landing"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[FAIL] Target exists: Landing"), std::string::npos);
    EXPECT_EQ(common::testing::run_from_test({IMPACT_ANALYZER_BINARY}).exit_code, 0);
}

// No scan folder or service configuration is passed, so the default map applies: API depends on
// ChromaDB, and both Landing and VELK depend on API.
TEST(DependencyMapCliTest, ServicesStartOrderAndImpact) {
    auto dm = [](std::initializer_list<std::string> words) { return run_toolkit_cli(dependency_map_main, "dependency_map", words); };
    const auto none = dm({});
    EXPECT_EQ(none.code, 0);
    EXPECT_NE(none.out.find("Plovex Dependency Map — analyse file & service dependencies"), std::string::npos);
    // The flags are given as impact, start order, services, but the sections print as services,
    // start order, impact. The program fixes the order, not the caller.
    const auto all = dm({"--impact", "API", "--start-order", "--services"});
    EXPECT_EQ(all.out,
              "=== Service Dependencies ===\n  API depends on: ChromaDB\n  ChromaDB depends on: (none)\n"
              "  Landing depends on: API\n  VELK depends on: API\n\nStartup order: ChromaDB -> API -> Landing -> VELK\n\n"
              "=== Service Startup Order ===\n  1. ChromaDB\n  2. API\n  3. Landing\n  4. VELK\n\n"
              "=== Service Impact ===\nImpact of changing 'API':\n  Direct dependents : ['Landing', 'VELK']\n"
              "  All affected (2): ['Landing', 'VELK']\n\nDependency tree:\nAPI\n  +-Landing\n  +-VELK\n\n");
    // VELK is in the map and simply has no dependents, which is an answer and not an error.
    EXPECT_EQ(dm({"--impact", "VELK"}).out, "=== Service Impact ===\n'VELK' has no dependents.\n\n");
    // A name that is in no graph is an error of the command, on its error stream.
    const auto nope = dm({"--impact", "nope"});
    EXPECT_EQ(nope.code, 1);
    EXPECT_EQ(nope.err, "Error: 'nope' not found in service graph. Use --scan to load file graph.\n");
}

// In these three files a and b import each other, and main imports a while nothing imports main.
TEST(DependencyMapCliTest, ScanReportsCyclesAndBadInputEndsTheRun) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "code";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.py") << "import b\n";
    std::ofstream(dir / "b.py") << "import a\n";
    std::ofstream(dir / "main.py") << "import a\n";
    auto dm = [](std::initializer_list<std::string> words) { return run_toolkit_cli(dependency_map_main, "dependency_map", words); };
    // "a" is not an exact file name, so names that contain it are offered: a.py and main.py do,
    // b.py does not.
    const auto scan = dm({"--scan", dir.string(), "--impact", "a"});
    EXPECT_EQ(scan.out, "=== Scanning " + dir.string() + " ===\n  Found 3 Python files\n"
                        "  Circular imports detected (2 groups):\n    - ['a.py', 'b.py']\n    - ['main.py']\n\n"
                        "'a' not found exactly. Possible matches:\n  a.py\n  main.py\n");
    // Only a.py imports b.py directly. Following dependents further reaches main.py through a.py
    // and returns to b.py around the cycle, so the changed file is in its own affected list.
    const auto file = dm({"--scan", dir.string(), "--impact", "b.py"});
    EXPECT_NE(file.out.find("=== File Impact ===\nImpact of changing 'b.py':\n  Direct dependents : ['a.py']\n"
                            "  All affected (3): ['a.py', 'b.py', 'main.py']\n"),
              std::string::npos)
        << file.out;
    // No file name contains "zzz", so there is nothing to suggest and the command fails.
    const auto zzz = dm({"--scan", dir.string(), "--impact", "zzz"});
    EXPECT_EQ(zzz.code, 1);
    EXPECT_EQ(zzz.err, "Error: 'zzz' not found in any graph.\n");
    const auto not_dir = dm({"--scan", (dir / "a.py").string()});
    EXPECT_EQ(not_dir.code, 1);
    EXPECT_EQ(not_dir.err, "Error: '" + (dir / "a.py").string() + "' is not a directory\n");
    // The list and the object are never closed, so the file exists and can be read but does not
    // parse.
    std::ofstream(root.path() / "svc.json") << "{\"web\": [\"db\"";
    const auto bad = dm({"--services", "--service-config", (root.path() / "svc.json").string()});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("is not valid JSON"), std::string::npos);
    // The option lacks its value, so this is a usage error, unlike the unusable values above,
    // which end with 1.
    EXPECT_EQ(dm({"--scan"}).code, 2);
}

// Every toolkit call that names nothing, or cannot keep what it was told, ends non-zero with one line
// saying why, and leaves no file behind.
TEST(ToolkitFailuresTest, UnknownIdsMissingFilesAndAnUnwritableDataFolderEndWithOneClearLine) {
    common::testing::TempRoot root;
    using Main = std::function<int(int, const char* const*, std::ostream&, std::ostream&)>;
    const Main tracker = task_tracker_main;
    // The lambda passes exactly the four arguments of Main, so it fits whatever else the signature
    // of orchestrate_main may allow.
    const Main orchestrate = [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        return orchestrate_main(argc, argv, out, err);
    };
    const Main agents = multi_agent_main;
    const Main depmap = dependency_map_main;
    const Main services = [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        return service_manager_main(argc, argv, out, err);
    };
    const Main postmortem = postmortem_main;
    const Main decisions = decision_log_main;
    const Main knowledge = knowledge_capture_main;
    // Its parent folder is absent too, so the existence check after the loop shows whether the
    // failed call created anything on this path.
    const std::string missing_config = (root.path() / "nowhere" / "services.json").string();
    // One call that must fail. The main pointer refers to one of the Main objects above, which
    // have to outlive the table. The words leave out the program name.
    struct Case {
        const char* name;
        const Main* main;
        std::vector<std::string> words;
        std::string error;  // the start of the one line on the error stream
    };
    // Each command here is well formed and only the thing it names does not exist, so the expected
    // status is 1 and not the 2 of a usage error.
    const std::vector<Case> unknown = {
        {"start", &tracker, {"start", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"done", &tracker, {"done", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"block", &tracker, {"block", "task_ghost", "--reason", "x"}, "Error: Unknown task: task_ghost"},
        {"milestone", &tracker, {"add-milestone", "proj_ghost", "M"}, "Error: Unknown project: proj_ghost"},
        {"task", &tracker, {"add-task", "ms_ghost", "T"}, "Error: Unknown milestone: ms_ghost"},
        {"status", &tracker, {"status", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"progress", &tracker, {"progress", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"next", &tracker, {"next", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"complete", &orchestrate, {"complete", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"resume", &agents, {"resume", "run_ghost"}, "Error: Run run_ghost not found."},
        {"impact", &depmap, {"--impact", "ghost-service"}, "Error: 'ghost-service' not found in service graph."},
        {"config", &services, {"status", "--config", missing_config}, "Error: service configuration not found: "},
    };
    const auto run_case = [](const Case& c) {
        // Every word is stored before any pointer is taken. Adding to storage afterwards could
        // move its strings and leave argv pointing at freed memory. The case name stands in for
        // argv[0].
        std::vector<std::string> storage{c.name};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<const char*> argv;
        for (const auto& w : storage) argv.push_back(w.c_str());
        std::ostringstream out, err;
        const int code = (*c.main)(static_cast<int>(argv.size()), argv.data(), out, err);
        EXPECT_EQ(code, 1) << c.name << "\n" << out.str();
        const std::string text = err.str();
        // A match at position 0 makes this a prefix check, so a message may continue after the
        // expected start. The newline count below then holds it to a single line.
        EXPECT_EQ(text.rfind(c.error, 0), 0u) << c.name << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    };
    for (const auto& c : unknown) run_case(c);
    EXPECT_FALSE(fs::exists(missing_config));
    // A refused call must not create the store files, not even empty ones.
    EXPECT_FALSE(fs::exists(toolkit_data_dir() / "projects.jsonl"));
    EXPECT_FALSE(fs::exists(toolkit_data_dir() / "milestones.jsonl"));

    // The data folder's path is a file (root ignores a folder's mode bits, never this).
    std::error_code ec;
    // The folder has to go first, because a file cannot take the path of an existing folder. The
    // error_code overload reports a failure in ec and does not throw.
    fs::remove_all(toolkit_data_dir(), ec);
    common::write_atomic(toolkit_data_dir(), "not a folder\n");
    // These commands are valid and would succeed with a usable folder. Only the "Error: " prefix
    // is fixed here, while run_case still demands status 1 and a single line.
    const std::vector<Case> unwritable = {
        {"create", &tracker, {"create", "Shop"}, "Error: "},
        {"incident", &postmortem, {"log", "Disk full", "--root-cause", "logs", "--fix", "rotate", "--prevention", "rotate logs"},
         "Error: "},
        {"decision", &decisions, {"log", "Use SQLite", "--context", "small", "--reasoning", "simple"}, "Error: "},
        {"capture", &knowledge, {"capture", "A lesson", "--content", "text"}, "Error: "},
        {"plan", &agents, {"plan", "Build a shop"}, "Error: "},
        {"run", &orchestrate, {"run", "Build a shop"}, "Error: "},
    };
    for (const auto& c : unwritable) run_case(c);
    // The file in the folder's place must survive unchanged, so no command may clear the path to
    // make room for its data. A failed read becomes an empty string and fails the comparison.
    EXPECT_EQ(common::read_text(toolkit_data_dir()).value_or(""), "not a folder\n");
}

}  // namespace
}  // namespace pipeline::orchestrator
