/*
 * Drives preflight, the quality gate, the Orchestrator lifecycle, the dashboard and the service
 * status cache, and checks the returned JSON, the saved state and the activity log. FlowRecorder
 * supplies harmless toolkit calls and appends each tracker or log request to one list, so tests
 * can check both the content and the order of the requests. An Orchestrator reads the state file
 * when it is constructed, so a test that chains steps builds the next one after the earlier step
 * has saved. Activity lines are written to the real log file under the temporary root and read
 * back from there.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "common/test_support.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

// Calls that reach no real toolkit part: a calm machine, low impact, no rules, and a record of what the
// orchestrator asked of the tracker and the logs.
struct FlowRecorder {
    // Requests in the order they arrived, each as "kind:field|field", so one vector comparison
    // covers order and content.
    std::vector<std::string> calls;
    Json snapshot = Json{{"resources", {{"ram_used_percent", 40.0}, {"disk_used_percent", 50.0}}}};
    // Risk level by file name; a file that is not listed counts as "low".
    std::map<std::string, std::string> levels;

    // The lambdas capture `this`, so the recorder must outlive the returned calls. They read
    // snapshot and levels when called, so changes made after make() still take effect.
    ToolkitCalls make() {
        ToolkitCalls c;
        c.check_prevention = [](const std::string&, double) { return std::vector<Json>{}; };
        // count() is asked first because operator[] alone would insert an empty level for an
        // unknown file.
        c.analyze_impact = [this](const std::string& f) {
            return Json{{"target", f}, {"risk_level", levels.count(f) ? levels[f] : "low"}};
        };
        c.resource_snapshot = [this] { return snapshot; };
        // The trailing list argument is not recorded, so a comparison of calls says nothing about
        // it.
        c.log_decision = [this](const std::string& s, const std::string& ctx, const std::string& r,
                                const std::vector<std::string>&) { calls.push_back("decision:" + s + "|" + ctx + "|" + r); };
        c.capture_entry = [this](const std::string& t, const std::string& content, const std::vector<std::string>&,
                                 const std::string& src) { calls.push_back("knowledge:" + t + "|" + src + "|" + content); };
        // The third argument is dropped. fail_task passes the error text as both second and third,
        // so it shows once in the record.
        c.log_incident = [this](const std::string& title, const std::string& d, const std::string&,
                                const std::string& fix, const std::string& rule, const std::string& sev) {
            calls.push_back("incident:" + title + "|" + d + "|" + fix + "|" + rule + "|" + sev);
        };
        c.start_task = [this](const std::string& id) { calls.push_back("start:" + id); };
        c.complete_task = [this](const std::string& id, const std::string& note, const std::vector<std::string>&) {
            calls.push_back("complete:" + id + "|" + note);
        };
        c.block_task = [this](const std::string& id, const std::string& r) { calls.push_back("block:" + id + "|" + r); };
        return c;
    }
};

// Reduces each log line to "action/status" in file order, so the trail of a whole run can be
// compared as one vector.
std::vector<std::string> activity_actions() {
    std::vector<std::string> out;
    for (const auto& e : read_jsonl(toolkit_data_dir() / "activity_log.jsonl"))
        out.push_back(e["action"].get<std::string>() + "/" + e["status"].get<std::string>());
    return out;
}

class OrchestratorFlowTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
    // New for each test; a test that runs two flows must clear `calls` itself before using fixed
    // indexes again.
    FlowRecorder rec_;
};

TEST_F(OrchestratorFlowTest, PreflightWeighsImpactAndResources) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::map<std::string, std::string> levels;
        double ram, disk;
        bool safe;
        std::vector<std::string> warnings, blocked;
    };
    // A warning alone leaves the run allowed; an entry in blocked does not. In "critical blocks",
    // a.py has no level and counts as low, while b.py adds both a warning and a blocked entry.
    // Memory at 91 only warns, and disk at 96 blocks without adding a warning.
    const std::vector<Case> cases = {
        {"no files", {}, {}, 40, 50, true, {}, {}},
        {"medium adds nothing", {"a.py"}, {{"a.py", "medium"}}, 40, 50, true, {}, {}},
        {"high warns", {"a.py"}, {{"a.py", "high"}}, 40, 50, true, {"Impact HIGH for a.py"}, {}},
        {"critical blocks", {"a.py", "b.py"}, {{"b.py", "critical"}}, 40, 50, false,
         {"Impact CRITICAL for b.py"}, {"Critical impact: b.py"}},
        {"91 % memory warns", {}, {}, 91.0, 50, true, {"RAM usage high: 91.0%"}, {}},
        {"96 % disk blocks", {}, {}, 40, 96.0, false, {}, {"Disk almost full: 96.0%"}},
    };
    for (const auto& c : cases) {
        rec_.levels = c.levels;
        // Both readings are set again for every case, so a high value from one row cannot leak
        // into the next.
        rec_.snapshot = Json{{"resources", {{"ram_used_percent", c.ram}, {"disk_used_percent", c.disk}}}};
        const Json pf = preflight("change things", c.files, rec_.make());
        EXPECT_EQ(pf["safe"], c.safe) << c.name;
        EXPECT_EQ(pf["warnings"], Json(c.warnings)) << c.name;
        EXPECT_EQ(pf["blocked"], Json(c.blocked)) << c.name;
        // There is one impact entry per file, including files whose level adds no message.
        EXPECT_EQ(pf["impact"].size(), c.files.size()) << c.name;
        EXPECT_EQ(pf["resources"], rec_.snapshot) << c.name;
    }
    // The last case is the full disk, so the newest log line must show a refused preflight.
    const Json last = read_jsonl_tail(toolkit_data_dir() / "activity_log.jsonl", 1).at(0);
    EXPECT_EQ(last["action"], "preflight");
    EXPECT_EQ(last["status"], "gate_fail");
}

TEST_F(OrchestratorFlowTest, PreflightContainsEachFailingCheckAndTakesFiveFiles) {
    // A copy of the calls whose members are replaced one by one, so each check can be made to
    // match, count or throw.
    ToolkitCalls calls = rec_.make();
    calls.check_prevention = [](const std::string&, double threshold) {
        // preflight hands this threshold to the rule search; the expectation inside the stub pins
        // it.
        EXPECT_EQ(threshold, 0.2);
        return std::vector<Json>{Json{{"prevention_rule", "r1"}}, Json{{"prevention_rule", "r2"}}};
    };
    // Counts the analyses: seven files are passed below, but only five may be looked at.
    int analysed = 0;
    calls.analyze_impact = [&](const std::string&) {
        ++analysed;
        return Json{{"risk_level", "low"}};
    };
    calls.resource_snapshot = []() -> Json { throw std::runtime_error("no proc"); };
    Json pf = preflight("x", {"1", "2", "3", "4", "5", "6", "7"}, calls);
    EXPECT_EQ(analysed, 5);
    // Messages follow the order of the checks: postmortem, impact, resources. Low impact adds
    // nothing, so the resource failure comes second here.
    EXPECT_EQ(pf["warnings"], Json({"Postmortem: 2 prevention rule(s) match this task", "Resource check failed: no proc"}));
    // A check that throws becomes a warning and does not block the run.
    EXPECT_TRUE(pf["safe"].get<bool>());

    // With impact throwing as well, its message takes index 1, between the postmortem and resource
    // warnings.
    calls.analyze_impact = [](const std::string&) -> Json { throw std::runtime_error("graph gone"); };
    pf = preflight("x", {"a"}, calls);
    EXPECT_EQ(pf["warnings"][1], "Impact analysis failed: graph gone");
}

TEST_F(OrchestratorFlowTest, QualityGateStopsAtTheFirstFailure) {
    struct Case {
        const char* step;
        const char* result;
        bool passed;
        const char* reason;
        const char* logged;  // detail of the activity line written
    };
    // Null and {} both count as empty. Four errors give a reason with the count and the first
    // error, while the log keeps just the first. The code row fails on an empty files_modified
    // although files_created has an entry; the build row has no files_modified and passes on
    // files_created. The same {"status": "ok"} fails for fix but passes for deploy, which needs no
    // changed files.
    const Case cases[] = {
        {"task", "{}", false, "Empty result", "task: empty result"},
        {"task", "null", false, "Empty result", "task: empty result"},
        {"task", R"({"errors": ["e1", "e2", "e3", "e4"]})", false, "4 error(s): e1", "task: e1"},
        {"task", R"({"test_results": {"failures": 2}})", false, "2 test failure(s)", "task: 2 test failures"},
        {"task", R"({"test_results": {"passed": 5}})", true, "", "task: PASS"},
        {"code", R"({"files_modified": [], "files_created": ["a.py"]})", false, "No files modified", "code: FAIL"},
        {"build", R"({"files_created": ["a.py"]})", true, "", "build: PASS"},
        {"fix", R"({"status": "ok"})", false, "No files modified", "fix: FAIL"},
        {"deploy", R"({"status": "ok"})", true, "", "deploy: PASS"},
    };
    for (const auto& c : cases) {
        const Json gate = quality_gate(c.step, Json::parse(c.result));
        EXPECT_EQ(gate["passed"], c.passed) << c.result;
        EXPECT_EQ(gate["reason"], c.reason) << c.result;
        // The newest log line belongs to the gate call just made, so each row checks its own
        // entry.
        const Json line = read_jsonl_tail(toolkit_data_dir() / "activity_log.jsonl", 1).at(0);
        EXPECT_EQ(line["detail"], c.logged) << c.result;
    }
    const Json errs = quality_gate("task", Json::parse(R"({"errors": ["e1", "e2", "e3", "e4"]})"));
    // The reason counts all four errors, but the check's detail keeps only the first three.
    EXPECT_EQ(errs["checks"][1]["detail"], Json({"e1", "e2", "e3"}));
    const Json built = quality_gate("build", Json::parse(R"({"files_created": ["a", "b"]})"));
    // The file check comes last in the list and counts the entries: "a" and "b" give 2.
    EXPECT_EQ(built["checks"].back(), Json({{"name", "files_changed"}, {"passed", true}, {"count", 2}}));
}

TEST_F(OrchestratorFlowTest, RunThenCompleteGoesThroughTrackerGateAndPostflight) {
    std::ostringstream out;
    // The state is loaded here, from a root that has no state file yet.
    Orchestrator orch(out, rec_.make());
    const Json run = orch.run_task("task_1", "Build the API", {"api.cpp"});
    EXPECT_EQ(run["status"], "executing");
    EXPECT_EQ(run["summary"], "Task ready. Preflight passed (0 warnings).");
    // Step 0 is the preflight and step 1 the hand-over to execution, whose second instruction
    // tells the user how to finish.
    EXPECT_EQ(run["steps"][1]["result"]["instructions"][1], "2. เรียก orchestrate complete เมื่อเสร็จ");
    EXPECT_NE(out.str().find("  ORCHESTRATOR: Build the API\n"), std::string::npos);
    // The file list is printed in Python's list style, with single quotes.
    EXPECT_NE(out.str().find("  >> Files: ['api.cpp']\n"), std::string::npos);
    Json state = load_state();
    EXPECT_EQ(state["pipeline"], "active");
    EXPECT_EQ(state["current_task"], "task_1");
    EXPECT_EQ(state["current_step"], "execute");

    // A second Orchestrator picks up task_1 from the state file, as a separate complete command
    // would.
    const Json done = Orchestrator(out, rec_.make()).complete_task("task_1", Json{{"status", "ok"}}, {"api.cpp"});
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["gate"]["checks"].size(), 2u);
    state = load_state();
    EXPECT_EQ(state["pipeline"], "idle");
    EXPECT_TRUE(state["current_task"].is_null());
    ASSERT_EQ(state["steps_completed"].size(), 1u);
    EXPECT_EQ(state["steps_completed"][0]["task"], "task_1");
    EXPECT_EQ(state["steps_pending"], Json::array());
    // The descriptions read "task_1" rather than "Build the API" because run_task stores the id
    // when it has one. The tracker hears of completion last, after the decision and knowledge
    // entries. "Completed via pipeline" is the text used when the result has no summary.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{
                              "start:task_1", "decision:task_1|Orchestrator pipeline execution|Completed via pipeline",
                              R"(knowledge:task_1|orchestrator|{"status": "ok"})",
                              "complete:task_1|Completed via orchestrator"}));
    // Run writes the first two lines and complete the other three; task_done comes after the state
    // has been saved.
    EXPECT_EQ(activity_actions(),
              (std::vector<std::string>{"preflight/gate_pass", "task_start/start", "gate_check/gate_pass",
                                        "postflight/done", "task_done/done"}));
}

TEST_F(OrchestratorFlowTest, BlockedRunAndFailedGateLeaveTheState) {
    std::ostringstream out;
    rec_.levels["core.cpp"] = "critical";
    // The block returns before the tracker call and the state save, so no state file appears and
    // the recorder stays empty.
    const Json blocked = Orchestrator(out, rec_.make()).run_task("task_2", "Touch core", {"core.cpp"});
    EXPECT_EQ(blocked["status"], "blocked");
    EXPECT_EQ(blocked["summary"], "Blocked: ['Critical impact: core.cpp']");
    EXPECT_FALSE(std::filesystem::exists(toolkit_data_dir() / "orchestrator_state.json"));
    EXPECT_TRUE(rec_.calls.empty());

    rec_.levels.clear();
    // Without an id the description is stored as current_task.
    Orchestrator(out, rec_.make()).run_task(std::nullopt, "Write docs");
    // A null result is treated as an empty object, which the gate refuses. complete_task then
    // returns before it resets the state, so the task stays current and complete can be tried
    // again.
    const Json gate = Orchestrator(out, rec_.make()).complete_task(std::nullopt, Json());
    EXPECT_EQ(gate["status"], "gate_failed");
    EXPECT_EQ(gate["gate"]["reason"], "Empty result");
    EXPECT_EQ(load_state()["current_task"], "Write docs");
    EXPECT_EQ(load_state()["pipeline"], "active");
}

TEST_F(OrchestratorFlowTest, CompleteWithNothingCurrentRecordsUnknownAndFailRecordsAnIncident) {
    std::ostringstream out;
    // Nothing was run and no id is given, so the description falls back to "unknown" while task_id
    // is kept as null. The result's summary replaces the default decision text.
    Orchestrator(out, rec_.make()).complete_task(std::nullopt, Json{{"summary", "did it"}});
    const Json state = load_state();
    EXPECT_EQ(state["steps_completed"][0]["task"], "unknown");
    EXPECT_TRUE(state["steps_completed"][0]["task_id"].is_null());
    EXPECT_EQ(rec_.calls[0], "decision:unknown|Orchestrator pipeline execution|did it");

    // Clearing makes the indexes below count from this run: 0 is start:task_9, 1 the incident, 2
    // the block.
    rec_.calls.clear();
    Orchestrator orch(out, rec_.make());
    orch.run_task("task_9", "Migrate");
    const Json failed = Orchestrator(out, rec_.make()).fail_task("task_9", "db locked");
    EXPECT_EQ(failed, Json({{"status", "failed"}, {"error", "db locked"}}));
    // The fields are title, error, fix, prevention rule and severity. The fix is "pending" and the
    // severity "medium" for each failure recorded by fail_task.
    EXPECT_EQ(rec_.calls[1], "incident:Task failed: task_9|db locked|pending|Re-check before retrying: task_9|medium");
    EXPECT_EQ(rec_.calls[2], "block:task_9|db locked");
    EXPECT_EQ(load_state()["pipeline"], "idle");
    // The log detail joins description and error, while task_id is kept in its own field.
    const Json last = read_jsonl_tail(toolkit_data_dir() / "activity_log.jsonl", 1).at(0);
    EXPECT_EQ(last["action"], "task_fail");
    EXPECT_EQ(last["detail"], "task_9: db locked");
    EXPECT_EQ(last["task_id"], "task_9");
}

TEST_F(OrchestratorFlowTest, PostflightFailuresAreLoggedAndTheTaskStillCompletes) {
    // Only two calls are made to throw; knowledge capture still works, so each failure can be seen
    // on its own.
    ToolkitCalls calls = rec_.make();
    calls.log_decision = [](const std::string&, const std::string&, const std::string&,
                            const std::vector<std::string>&) { throw std::runtime_error("disk full"); };
    calls.complete_task = [](const std::string&, const std::string&, const std::vector<std::string>&) {
        throw std::runtime_error("tracker locked");
    };
    std::ostringstream out;
    // No run came first, so the description is the id "t" passed in.
    const Json done = Orchestrator(out, calls).complete_task("t", Json{{"status", "ok"}});
    EXPECT_EQ(done["status"], "completed");
    EXPECT_NE(out.str().find("  Tracker warning: tracker locked\n"), std::string::npos);
    const auto lines = read_jsonl(toolkit_data_dir() / "activity_log.jsonl");
    EXPECT_EQ(lines[1]["action"], "postflight_warn");
    EXPECT_EQ(lines[1]["detail"], "Decision log failed: disk full");
}

TEST_F(OrchestratorFlowTest, DashboardShowsTheNewestActivitiesAndDecisions) {
    // Entries n0 to n24 are written; the newest 20, newest first, run from n24 down to n5.
    for (int i = 0; i < 25; ++i) log_activity("step", "n" + std::to_string(i));
    const Json clean = get_dashboard()["activities"];
    ASSERT_EQ(clean.size(), 20u);
    EXPECT_EQ(clean[0]["detail"], "n24");
    EXPECT_EQ(clean[19]["detail"], "n5");
    // The bad line takes one of the last 20 places and pushes n5 out. It is then dropped without
    // being replaced, which leaves 19 entries, n24 to n6.
    std::ofstream(toolkit_data_dir() / "activity_log.jsonl", std::ios::app) << "garbage\n";
    {
        std::ofstream d(toolkit_data_dir() / "decisions.jsonl");
        // Of the eight decisions d0 to d7 the dashboard keeps five, starting with d7.
        for (int i = 0; i < 8; ++i) d << Json{{"summary", "d" + std::to_string(i)}}.dump() << "\n";
    }
    const Json dash = get_dashboard();
    ASSERT_EQ(dash["activities"].size(), 19u);  // the bad line is one of the last 20
    EXPECT_EQ(dash["activities"][0]["detail"], "n24");
    EXPECT_EQ(dash["activities"][18]["detail"], "n6");
    ASSERT_EQ(dash["decisions"].size(), 5u);
    EXPECT_EQ(dash["decisions"][0]["summary"], "d7");
    EXPECT_EQ(dash["services"], Json::object());
    // Building the dashboard must not create a services file where there is none.
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "config" / "services.json"));
}

// A loopback listener that stands in for a running service.
class OrchFakeListener {
  public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    // Nothing calls accept: the listen backlog is enough for a plain TCP connect to succeed.
    OrchFakeListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~OrchFakeListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(OrchestratorFlowTest, ServicesComeFromTheServicesFileAndAreProbedAtMostEvery30Seconds) {
    OrchFakeListener up;
    const auto file = root_.path() / "config" / "services.json";
    // Opening the stream truncates the file, so each call replaces the whole list.
    auto write_services = [&](const Json& list) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << list.dump();
    };
    // Ghost has no port and so nothing to probe; it is still listed, as unhealthy with a detail
    // text.
    write_services(Json::array({Json{{"name", "Memory"}, {"port", up.port()}, {"start_cmd", "x"}, {"ram_mb", 512}},
                                Json{{"name", "Ghost"}, {"start_cmd", "x"}}}));
    // The cache reads this variable as its clock, so the test moves time forward without sleeping.
    double now = 1000;
    ServiceStatusCache cache(30.0, [&] { return now; });
    const Json first = cache.get(file);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first["Memory"]["port"], up.port());
    EXPECT_EQ(first["Memory"]["healthy"], true);
    EXPECT_EQ(first["Memory"]["ram_mb"], 512);
    EXPECT_EQ(first["Ghost"]["healthy"], false);
    EXPECT_EQ(first["Ghost"]["detail"], "No health check method configured");

    // The first probe was at 1000. At 1029 it is 29 seconds old and the old answer is returned
    // although the file is now an empty list. At 1031 it has passed the 30 second limit and the
    // file is read again.
    write_services(Json::array());
    now += 29;
    EXPECT_EQ(cache.get(file), first);  // cached between probes
    now += 2;
    EXPECT_EQ(cache.get(file), Json::object());

    // Time moves to 1062, 31 seconds after the last read, so the broken file really is opened; it
    // gives an empty object instead of an exception.
    std::ofstream(file) << "{broken";
    now += 31;
    EXPECT_EQ(cache.get(file), Json::object());

    write_services(Json::array({Json{{"name", "Memory"}, {"port", up.port()}, {"start_cmd", "x"}}}));
    // The dashboard is given no path and still finds the same file under the root.
    EXPECT_EQ(get_dashboard()["services"]["Memory"]["healthy"], true);
}

}  // namespace
}  // namespace pipeline::orchestrator
