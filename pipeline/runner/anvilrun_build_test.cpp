#include <gtest/gtest.h>

#include <latch>
#include <set>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/runner/pipeline_stages_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::StagesFixture;

class BuildLoopTest : public StagesFixture {};

// Keeps the order of the results, which several tests check. Each result must hold a string
// task_id, or get throws.
std::vector<std::string> result_ids(const Json& results) {
    std::vector<std::string> ids;
    for (const auto& r : results) ids.push_back(r["task_id"].get<std::string>());
    return ids;
}

TEST_F(BuildLoopTest, TasksAreBuiltLevelByLevelAlongTheirDependencies) {
    struct Case {
        const char* name;
        Json tasks;
        std::vector<std::vector<std::string>> levels;  // build order; tasks of one level in any order
    };
    // The levels are the expected build order. A task naming an unknown id and the two tasks of a
    // cycle never become ready, so they come after the levels, one at a time; that is why p and q
    // stand as separate steps.
    const std::vector<Case> cases = {
        {"a chain, one per level",
         {task_json("task_1"), task_json("task_2", {"task_1"}), task_json("task_3", {"task_2"})},
         {{"task_1"}, {"task_2"}, {"task_3"}}},
        {"two free tasks, then their dependant",
         {task_json("c", {"a", "b"}), task_json("a"), task_json("b")},
         {{"a", "b"}, {"c"}}},
        {"an unknown dependency goes last",
         {task_json("x", {"ghost"}), task_json("y")},
         {{"y"}, {"x"}}},
        {"a cycle goes last, in plan order",
         {task_json("p", {"q"}), task_json("q", {"p"}), task_json("r")},
         {{"r"}, {"p"}, {"q"}}},
    };
    for (const auto& c : cases) {
        {
            // The list of written tasks is shared with the fixture and must start empty for each
            // case, or the previous case's tasks would shift the positions compared below.
            std::lock_guard lock(mu_);
            written_.clear();
        }
        auto runner = make_stage_runner();
        const Json results = stages_impl_->_build_tasks_fanout(*runner, c.tasks, {}, project_.string(), Json::object());
        const auto order = written();
        std::size_t at = 0;
        for (const auto& level : c.levels) {
            // Stops the test before the iterators below could run past the end when fewer tasks
            // were written than expected.
            ASSERT_LE(at + level.size(), order.size()) << c.name;
            std::vector<std::string> got(order.begin() + at, order.begin() + at + level.size());
            // Tasks of one level may finish in either order, so the slice is sorted and the
            // expected names are listed sorted. In the second case the first two entries must be a
            // and b, and the third c.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, level) << c.name;
            at += level.size();
        }
        // All entries must be used up, which catches a task built twice or one that was not
        // expected.
        EXPECT_EQ(at, order.size()) << c.name;
        for (const auto& r : results) EXPECT_EQ(r["status"], "pass") << c.name;
    }
}

TEST_F(BuildLoopTest, ALevelRunsItsTasksAtOnceAndReportsThemInPlanOrder) {
    std::vector<std::string> events;
    get_event_bus().subscribe("task", [&](const PipelineEvent& e) { events.push_back(e.data.dump()); });
    std::latch both(2);
    std::atomic<int> met{0};
    // The fixture's writer is kept and called at the end of the replacement, so the files are
    // still produced and a.py can be checked.
    const auto write = modules_.write_code;
    modules_.write_code = [&, write](const ai_client::ClaudeCLI& c, const Json& task, const Json& ctx) {
        // Each task counts down once and then waits up to 500 times 10 ms, about five seconds. The
        // limit makes a sequential run fail instead of hang: the first task would give up alone
        // and only the second would find the latch open, leaving met at 1.
        both.count_down();
        // Each task waits for the other: they only meet when they run at the same time.
        for (int i = 0; i < 500 && !both.try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (both.try_wait()) ++met;
        return write(c, task, ctx);
    };
    auto runner = make_stage_runner();
    const Json tasks = {task_json("b"), task_json("a")};
    const Json results = stages_impl_->_build_tasks_fanout(*runner, tasks, {}, project_.string(), Json::object());
    EXPECT_EQ(met.load(), 2);
    // The plan lists b before a, so this order shows that results follow the plan and neither the
    // alphabet nor the finish time.
    EXPECT_EQ(result_ids(results), (std::vector<std::string>{"b", "a"}));
    // Two tasks in one level give a single event that names both, at level 0.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0]), Json::parse(R"({"fan_out": true, "task_ids": ["b", "a"], "level": 0})"));
    EXPECT_TRUE(fs::exists(project_ / "backend/app/a.py"));
}

TEST_F(BuildLoopTest, PromptTooLongShrinksThePromptThenGivesTheTaskUp) {
    const fs::path log = root_.path() / "claude-log";
    root_.set("FAKE_CLAUDE_LOG", log.string());
    root_.set("FAKE_CLAUDE_ANSWER", "Error: Prompt is too long for this model");
    // The writer hands back no files, so the code has to come from the prompts sent to the fake
    // assistant, which answers each one with the overflow error.
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) {
        return Json{{"files", Json::array()}, {"notes", Json::array()}};
    };
    auto runner = make_stage_runner("review:\n  max_retries: 1\n");
    give_persistent_state(*runner, project_);
    // A heading and 300 sentences of 53 characters make 15907 characters, long enough for an
    // outline to be clearly shorter than the description.
    std::string description = "# Menu\n";
    for (int i = 0; i < 300; ++i) description += "The menu lists every drink with its price and photo. ";
    Json task = task_json("task_1");
    task["description"] = description;

    const Json result = stages_impl_->_build_single_task(*runner, task, project_.string(), Json::object());
    EXPECT_EQ(result["status"], "fail");
    // With max_retries at 1 the whole shrinking sequence counts as one attempt, and the task
    // reports an empty response; the overflow itself is recorded in the saved state checked next.
    EXPECT_EQ(result["errors"], Json::array({"AI returned empty response (attempt 1)"}));
    {
        std::lock_guard lock(runner->state_mutex());
        const auto& p = *runner->persistent_state();
        EXPECT_EQ(p.task_checkpoints["task_1"]["status"], "overflow_failed");
        EXPECT_EQ(p.task_errors.back()["error"], "Prompt overflow after 3 retries");
    }
    std::vector<std::string> prompts;
    // Each logged call is a directory with files arg1, arg2 and so on. Counting up to the last one
    // that exists finds the final argument, which holds the prompt.
    for (const auto& call : fs::directory_iterator(log)) {
        int n = 0;
        while (fs::exists(call.path() / ("arg" + std::to_string(n + 1)))) ++n;
        prompts.push_back(testing::slurp_file(call.path() / ("arg" + std::to_string(n))));
    }
    ASSERT_EQ(prompts.size(), 3u);
    // Directory order is unspecified, so the prompts are sorted by kind and not by sequence. A
    // prompt goes to the first kind it matches, and one that matches none is not counted; with
    // three prompts in all, one of each kind is the only way to pass.
    int full = 0, outlined = 0, minimal = 0;
    for (const auto& p : prompts) {
        if (p == minimal_prompt("task_1", description)) ++minimal;
        else if (p.find(description) != std::string::npos) ++full;
        else if (p.starts_with("Write production-ready Python code for ONE module.") &&
                 common::cp_length(p) < common::cp_length(description)) ++outlined;
    }
    EXPECT_EQ(std::vector<int>({full, outlined, minimal}), std::vector<int>({1, 1, 1}));
}

// The limit applies before the first call: a prompt of 5000 characters against a budget of 2000
// must arrive already reduced, in exactly the form reduce_for_overflow gives for that limit.
TEST_F(BuildLoopTest, APromptOverTheConfiguredBudgetIsCutBeforeSending) {
    const fs::path log = root_.path() / "claude-log";
    root_.set("FAKE_CLAUDE_LOG", log.string());
    root_.set("FAKE_CLAUDE_ANSWER", "### FILE: a.py\n```python\nA = 1\n```\n");
    auto runner = make_stage_runner("safety:\n  max_prompt_chars: 2000\n");
    const std::string answer =
        stages_impl_->_call_ai_with_overflow_guard(*runner, std::string(5000, 'q'), "t", "brief", "", {});
    // The answer comes back without its final newline.
    EXPECT_EQ(answer, "### FILE: a.py\n```python\nA = 1\n```");
    const auto call = fs::directory_iterator(log)->path();
    std::string sent;
    // The loop overwrites sent with each argument, so it ends up holding the last one, the prompt.
    for (int n = 1; fs::exists(call / ("arg" + std::to_string(n))); ++n) sent = testing::slurp_file(call / ("arg" + std::to_string(n)));
    EXPECT_EQ(sent, reduce_for_overflow(std::string(5000, 'q'), 2000));
}

TEST_F(BuildLoopTest, ThreeFailedReviewsFailTheTaskWithoutTests) {
    root_.set("FAKE_CLAUDE_ANSWER", "### FILE: backend/app/menu.py\n```python\ndef menu() -> list:\n    return []\n```\n");
    // A writer that throws does not crash the task: the code is then taken from the fake
    // assistant's answer, which holds the one file the reviewer expects.
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) -> Json {
        throw std::runtime_error("writer unavailable");
    };
    std::vector<std::string> feedback;
    int reviews = 0;
    modules_.review_code = [&](const ai_client::ClaudeCLI&, const FileList& files, const std::string&, const Json&) {
        ++reviews;
        EXPECT_EQ(files.size(), 1u);
        Json suggestions = Json::array();
        for (int i = 0; i < 12; ++i) suggestions.push_back("fix " + std::to_string(i));
        // The score rises with each review, 3, 4 and then 5, so the result shows which review it
        // came from: 5.0 can only be the third.
        return Json{{"status", "FAIL"}, {"score", 2.0 + reviews}, {"issues", Json::array({"bad"})}, {"suggestions", suggestions}};
    };
    int test_runs = 0;
    modules_.generate_tests = [&](const ai_client::ClaudeCLI&, const FileList&, const std::string&, const Json&) {
        ++test_runs;
        return Json::object();
    };
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
    EXPECT_EQ(result["status"], "fail");
    EXPECT_EQ(result["review_result"]["approved"], false);
    EXPECT_EQ(result["review_result"]["score"], 5.0);
    EXPECT_EQ(result["review_result"]["attempt"], 3);
    // The file is still listed and still on disk after the last refusal by the reviewer; failing
    // the review does not undo the write.
    EXPECT_EQ(result["write_result"], Json::parse(R"({"task_id": "task_1", "files_written": ["backend/app/menu.py"], "attempt": 3})"));
    EXPECT_EQ(result["test_result"]["tests_generated"], 0);
    // Tests are generated only for approved code, so the generator must not be called even once.
    EXPECT_EQ(test_runs, 0);
    // The last review's findings are the task's error, not only a log line.
    EXPECT_EQ(result["errors"], Json::array({"Review FAILED (score: 5.0/10): bad"}));
    EXPECT_TRUE(fs::exists(project_ / "backend/app/menu.py"));
}

TEST_F(BuildLoopTest, ApprovedCodeGetsTestsForAtMostEightTestableFiles) {
    const std::string code = "def handler(value: int) -> int:\n    \"\"\"Doubles.\"\"\"\n    return value * 2\n";
    modules_.write_code = [&](const ai_client::ClaudeCLI&, const Json&, const Json&) {
        // Thirteen files are written: three that should get no tests (a package marker, a JSON
        // file and a one-line module) and ten ordinary modules, two more than the limit of eight.
        Json files = {{"backend/app/__init__.py", code}, {"config.json", code}, {"backend/app/tiny.py", "X = 1"}};
        for (int i = 0; i < 10; ++i) files["backend/app/m" + std::to_string(i) + ".py"] = code;
        return Json{{"files", files}};
    };
    FileList tested;
    modules_.generate_tests = [&](const ai_client::ClaudeCLI&, const FileList& files, const std::string&, const Json& ctx) {
        tested = files;
        EXPECT_EQ(ctx["test_framework"], "pytest");
        EXPECT_EQ(ctx["task_id"], "task_1");
        // Of the four results two passed, one failed, and the last says it was not measured. The
        // counts must therefore be 2 and 1, with the fourth listed under not_measured with its
        // name and message.
        return Json{{"tests", Json::array({"t1", "t2", "t3"})},
                    {"results", Json::parse(R"([{"passed": true}, {"passed": false}, {"passed": true},
                                                {"passed": false, "measured": false, "test_name": "t4",
                                                 "error_message": "no tests collected"}])")},
                    {"failures", Json::parse(R"([{"text": "tests/unit/test_m1.py::test_x failed at tests/unit/test_m1.py:4: assert 1 == 2"}])")},
                    {"coverage", {{"measured", false}}}};
    };
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
    // The code was approved; its failing test fails the task all the same, and names itself.
    EXPECT_EQ(result["status"], "fail");
    EXPECT_EQ(result["code_approved"], true);
    // Eight is the limit, and the path check below it shows that none of the three unsuitable
    // files took a place.
    ASSERT_EQ(tested.size(), 8u);
    for (const auto& [path, _] : tested) EXPECT_TRUE(path.starts_with("backend/app/m")) << path;
    // A file its runner could not run is neither passed nor failed.
    EXPECT_EQ(result["test_result"]["tests_passed"], 2);
    EXPECT_EQ(result["test_result"]["tests_failed"], 1);
    EXPECT_EQ(result["test_result"]["not_measured"], Json::array({"t4: no tests collected"}));
    EXPECT_EQ(result["test_result"]["coverage"], (Json{{"measured", false}}));
    EXPECT_EQ(result["errors"], Json::array({"Test tests/unit/test_m1.py::test_x failed at tests/unit/test_m1.py:4: "
                                             "assert 1 == 2"}));
    EXPECT_EQ(result["write_result"]["files_written"].size(), 13u);
}

// A module written where the scaffold left a placeholder package of its name replaces the package; one
// beside a package with code of its own is refused, which fails the task with the reason. The safety modules
// the pipeline wrote are named to the test generator, which leaves them out of the coverage.
TEST_F(BuildLoopTest, AModuleAPackageWouldShadowReplacesThePlaceholderOrFailsTheTask) {
    // Python imports a package in preference to a module of the same name beside it, so models.py
    // would be out of reach while models/ exists.
    struct Case {
        const char* name;
        std::vector<std::string> package_files;  // under backend/app/models/
        bool passes;
    };
    const Case cases[] = {
        {"the scaffold's empty placeholder", {"__init__.py"}, true},
        {"a package with code of its own", {"__init__.py", "item.py"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's package and module, since the second case must start without
        // the models.py that the first one wrote.
        fs::remove_all(project_ / "backend");
        // Only item.py gets content; the package marker is empty in both cases, so that one file
        // decides between placeholder and real package.
        for (const auto& f : c.package_files) common::write_atomic(project_ / "backend/app/models" / f, f == "item.py" ? "X = 1\n" : "");
        common::write_atomic(project_ / "backend/app/core/ai_safety.py", modules::build::ai_safety_module_source());
        modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) {
            return Json{{"files", {{"backend/app/models.py", "class Item:\n    \"\"\"An item of the shop.\"\"\"\n\n    name = \"\"\n"}}}};
        };
        Json context;
        modules_.generate_tests = [&](const ai_client::ClaudeCLI&, const FileList&, const std::string&, const Json& ctx) {
            context = ctx;
            return Json{{"tests", Json::array({"t1"})}, {"results", Json::array({{{"passed", true}}})}};
        };
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
        EXPECT_EQ(result["status"], c.passes ? "pass" : "fail") << result.dump();
        // Just one of the two may exist afterwards: the new module if the placeholder was
        // replaced, or the untouched package if the file was refused.
        EXPECT_EQ(fs::exists(project_ / "backend/app/models.py"), c.passes);
        EXPECT_EQ(fs::exists(project_ / "backend/app/models/__init__.py"), !c.passes);
        if (c.passes) {
            EXPECT_EQ(context["pipeline_files"], Json::array({"backend/app/core/ai_safety.py"})) << context.dump();
        } else {
            ASSERT_FALSE(result["errors"].empty());
            // Searching backwards from position 0 can match only at the start, so this tests the
            // beginning of the message and leaves its ending free.
            EXPECT_EQ(result["errors"][0].get<std::string>().rfind(
                          "Refused backend/app/models.py: the package backend/app/models/ beside it holds code of its own", 0),
                      0u)
                << result["errors"].dump();
        }
    }
}

// Every regular file under `dir`.
std::set<fs::path> files_under(const fs::path& dir) {
    // The error_code forms end the walk when a directory is missing or cannot be read, where the
    // plain forms would throw. The caller then gets what was found so far.
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) out.insert(it->path());
    }
    return out;
}

// A model's file header is judged on the bytes the kernel gets: the kernel cuts a name at a NUL, so
// A task's tests get the task's own deadline, cut to what is left of the run's; once the run's has passed, the
// task runs no test and fails, saying so.
TEST_F(BuildLoopTest, ATasksTestsAreBoundByItsDeadlineAndTheRunsDeadline) {
    const std::string code = "def handler(value: int) -> int:\n    \"\"\"Doubles.\"\"\"\n    return value * 2\n";
    modules_.write_code = [&](const ai_client::ClaudeCLI&, const Json&, const Json&) {
        return Json{{"files", {{"backend/app/handler.py", code}}}};
    };
    struct Case {
        const char* name;
        const char* run_deadline;
        double task_deadline;  // what the tests were given
        const char* status;
    };
    // With 3600 seconds left for the run, the task's own 600 is the smaller and is what the tests
    // get. With a run deadline of a millionth of a second nothing is left, so they get 0.
    for (const Case& c : {Case{"the task's own deadline", "3600", 600.0, "pass"},
                          Case{"the run's deadline has passed", "0.000001", 0.0, "fail"}}) {
        root_.set("VELK_TEST_RUN_DEADLINE_S", c.run_deadline);
        // Starts at a value no case expects, so a generator that was never called cannot be
        // mistaken for one given 0 seconds.
        double given = -1;
        modules_.generate_tests = [&](const ai_client::ClaudeCLI&, const FileList&, const std::string&, const Json& ctx) {
            given = ctx["test_deadline_s"].get<double>();
            return Json{{"tests", Json::array({"t1"})}, {"results", Json::parse(R"([{"passed": true}])")}};
        };
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
        EXPECT_EQ(given, c.task_deadline) << c.name;
        // The generator reports a passed test in both cases, so the failure in the second one
        // comes from the deadline alone.
        EXPECT_EQ(result["status"], c.status) << c.name << ": " << result.dump();
        if (std::string(c.status) == "fail") {
            // The message shows the deadline in whole seconds, which is why a millionth reads as 0
            // s.
            EXPECT_EQ(result["errors"], Json::array({"Tests not run: the run's test deadline (0 s from its start) had passed"}))
                << c.name;
        }
    }
}

// "..<NUL>" is ".." to it though no check of the text sees a "..". Each malformed header fails its task,
// named with its true reason in the task's errors and in the build's, and the answer writes nothing.
TEST_F(BuildLoopTest, AMalformedFileHeaderFailsTheTaskNamingItAndWritesNothingOutside) {
    // The NUL is added as a std::string because a plain literal converted from a char pointer
    // would end at it, and the rest of the name would be lost.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string header;
        std::string error;
    };
    // Each case pairs a raw header with the exact error it must give. Unprintable bytes appear in
    // the error as escapes such as \x00 and \x09, and the format character as its code point, so
    // the message itself stays readable.
    const Case cases[] = {
        {"a NUL after each ..", "backend/.." + nul + "/.." + nul + "/x.txt",
         R"(Refused the file header "backend/..\x00/..\x00/x.txt": it holds a NUL byte)"},
        {"a NUL after .git", ".git" + nul + "/info/attributes",
         R"(Refused the file header ".git\x00/info/attributes": it holds a NUL byte)"},
        {"a NUL cutting the name", "backend/app/ok.py" + nul + "../../x.py",
         R"(Refused the file header "backend/app/ok.py\x00../../x.py": it holds a NUL byte)"},
        {"a tab", "backend/a\tb.py", R"(Refused the file header "backend/a\x09b.py": it holds the control byte \x09)"},
        {"an escape sequence", "backend/\x1b[2Jx.py",
         R"(Refused the file header "backend/\x1b[2Jx.py": it holds the control byte \x1b)"},
        {"a DEL", "backend/x\x7f.py", R"(Refused the file header "backend/x\x7f.py": it holds the control byte \x7f)"},
        {"a Windows climb", R"(backend\..\..\x.py)", R"(Refused the file header "backend\..\..\x.py": it holds a backslash)"},
        {"a plain climb", "backend/../../x.py", "Refused path outside the project: backend/../../x.py"},
        {".git", ".git/hooks/pre-commit", "Refused a file inside the project's .git: .git/hooks/pre-commit"},
        {".GIT with a trailing dot", ".GIT./config", "Refused a file inside the project's .git: .GIT./config"},
        {".git reached by a climb", "backend/../.git/config", "Refused a file inside the project's .git: backend/../.git/config"},
        {"a right-to-left override", "backend/app/\u202egpj.py",
         "Refused the file header \"backend/app/U+202Egpj.py\": it holds the format character U+202E"},
        {"the runner's state file", ".pipeline_state.json",
         "Refused .pipeline_state.json: .pipeline_state.json is the runner's own file"},
        {"the sound file's name again", "backend/app/good.py", "Refused backend/app/good.py: the answer names this file twice"},
    };
    const fs::path rules = root_.path() / "rules";
    fs::create_directories(rules);
    common::write_atomic(rules / "a.match", "");
    root_.set("FAKE_CLAUDE_RULES", rules.string());
    // The coding-assistant's answer is read by the runner's own parser and written by the project writer.
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) -> Json {
        throw std::runtime_error("writer unavailable");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh project that has only a .git directory, so files written
        // for one header cannot hide or cause a failure in the next.
        fs::remove_all(project_);
        fs::create_directories(project_ / ".git/info");
        // A sound file comes before the bad header, which shows that the whole answer is checked
        // before anything is written. The last case repeats that sound name and so tests the
        // duplicate rule.
        common::write_atomic(rules / "a.answer", "### FILE: backend/app/good.py\n```python\nX = 1\n```\n### FILE: " +
                                                     c.header + "\n```\nwritten by the model\n```\n");
        // Taken after the rule files are written and over the whole temporary root, not just the
        // project, so that a file which climbed out of the project shows up as new.
        const auto before = files_under(root_.path());
        auto runner = make_stage_runner("review:\n  max_retries: 1\n");
        give_persistent_state(*runner, project_);
        const Json plan = {{"tasks", Json::array({task_json("task_1")})}, {"stack", Json::object()}};
        // The gate refuses the build, so the stage returns no value; the reasons have to be read
        // from the run's errors.
        EXPECT_FALSE(stages_impl_->_stage_build(*runner, {{"project_slug", "proj"}}, Json::object(), plan));
        {
            std::lock_guard lock(runner->state_mutex());
            EXPECT_EQ(runner->pipeline_state().errors,
                      (std::vector<std::string>{"Build stage failed: 1 of 1 tasks failed", "Task task_1 failed: " + c.error}));
        }
        // The stage returned nothing to inspect, so the task is built again on its own to see the
        // refusal in its result.
        const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
        EXPECT_EQ(result["status"], "fail");
        EXPECT_EQ(result["write_result"]["files_refused"], Json::array({c.error}));
        EXPECT_EQ(result["errors"], Json::array({c.error}));
        // A refused answer writes nothing: neither its sound file nor the refused one, under any name.
        EXPECT_FALSE(fs::exists(project_ / "backend/app/good.py"));
        for (const auto& f : files_under(root_.path())) {
            // Only new files are compared, by content and not by name, because a cut or altered
            // header could have put the text under a name the test does not foresee.
            if (!before.count(f)) EXPECT_NE(common::read_text(f).value_or(""), "written by the model\n") << f;
        }
    }
}

// The project's requirements gather every task's packages: a task's answer that lists only its own adds
// them, and keeps every line the file had (comments and options too).
TEST_F(BuildLoopTest, ATasksRequirementsAreAddedToTheProjectsNeverReplaceThem) {
    common::write_atomic(project_ / "backend/requirements.txt", "# the stack\nfastapi\nSQLAlchemy==2.0\n-r extra.txt\n");
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) {
        // Package names match whatever their case: FastAPI adds nothing to fastapi, and
        // sqlalchemy>=1.4 joins the project's SQLAlchemy==2.0 as one line with both bounds. The
        // two packages new to the project, python_jose and bcrypt, are appended in the answer's
        // order.
        return Json{{"files",
                     {{"backend/requirements.txt", "sqlalchemy>=1.4\npython_jose[cryptography]\nFastAPI\nbcrypt ; python_version > '3'\n"},
                      {"backend/app/auth.py", "X = 1\n"}}}};
    };
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
    EXPECT_EQ(result["status"], "pass") << result.dump();
    // The bounds of both lines are kept: the project's pin and the task's lower bound.
    EXPECT_EQ(common::read_text(project_ / "backend/requirements.txt"),
              "# the stack\nfastapi\nSQLAlchemy==2.0,>=1.4\n-r extra.txt\npython_jose[cryptography]\n"
              "bcrypt ; python_version > '3'\n");
}

// A brief whose every test answer does not compile never completes on tests that never ran: each test file
// asked for fails its task, named with its file and line, and the test stage's verdict names them too.
TEST_F(BuildLoopTest, TestAnswersThatDoNotCompileFailTheTaskByFileAndLine) {
    root_.set("FAKE_CLAUDE_ANSWER", "```python\ndef test_total(:\n    assert True\n```\n");
    // The standard generator replaces the fixture's, so the fake assistant's broken test code goes
    // through the real compile check.
    modules_.generate_tests = StageModules::standard().generate_tests;
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) {
        return Json{{"files", {{"backend/app/cart.py", "def total(a: int, b: int) -> int:\n    \"\"\"The sum.\"\"\"\n"
                                                       "    return a + b\n"}}}};
    };
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_build_single_task(*runner, task_json("task_1"), project_.string(), Json::object());
    EXPECT_EQ(result["status"], "fail") << result.dump();
    EXPECT_EQ(result["test_result"]["tests_failed"], 3) << result.dump();  // unit, integration, end-to-end
    ASSERT_FALSE(result["errors"].empty());
    const std::string first = result["errors"][0].get<std::string>();
    // Only the start is compared, because the text after SyntaxError depends on the Python
    // version.
    EXPECT_EQ(first.rfind("Test tests/unit/test_cart.py failed at tests/unit/test_cart.py:1: does not compile: "
                          "SyntaxError: ", 0),
              0u)
        << result["errors"].dump();
    // A test file that does not compile is not left in the project.
    EXPECT_FALSE(fs::exists(project_ / "tests/unit/test_cart.py"));
    // The verdict takes the build stage's output, so the single result is wrapped in a
    // task_results array as _stage_build would do. All three broken files must appear in it.
    const StageVerdict v = test_verdict({{"task_results", Json::array({result})}});
    EXPECT_EQ(v.outcome, StageVerdict::Outcome::failed);
    ASSERT_EQ(v.errors.size(), 3u);
    EXPECT_EQ(v.errors[0].rfind("Test: tests/unit/test_cart.py failed at tests/unit/test_cart.py:1: ", 0), 0u)
        << v.errors[0];
}

TEST_F(BuildLoopTest, ACrashedTaskIsCheckpointedFailedAndARerunSkipsCompletedTasks) {
    modules_.review_code = [](const ai_client::ClaudeCLI&, const FileList& files, const std::string&, const Json&) -> Json {
        // The reviewer recognises the task by its file's path and throws for task_2 alone, so its
        // neighbour in the same level must still pass.
        if (files.front().first.find("task_2") != std::string::npos) throw std::runtime_error("reviewer exploded");
        return {{"status", "PASS"}, {"score", 9.0}};
    };
    auto runner = make_stage_runner();
    // Checkpoints are written only when the runner has a persistent state; without it there would
    // be nothing to load and resume from.
    give_persistent_state(*runner, project_);
    const Json tasks = {task_json("task_1"), task_json("task_2"), task_json("task_3", {"task_2"})};
    const Json first = stages_impl_->_build_tasks_fanout(*runner, tasks, {}, project_.string(), Json::object());
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1]["status"], "fail");
    EXPECT_EQ(first[1]["errors"], Json::array({"Task crashed: reviewer exploded"}));
    EXPECT_EQ(first[2]["status"], "pass");  // a failed dependency does not stop its dependants

    // What the state file says is what the next run resumes from.
    const auto saved = runner->state_manager().load_from_path(project_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->task_checkpoints["task_2"]["status"], "failed");
    EXPECT_EQ(saved->task_checkpoints["task_2"]["error"], "reviewer exploded");
    // The failed task is absent from the completed list although task_3, which depends on it, is
    // there; resuming goes by each task's own outcome.
    const auto completed = saved->get_resume_point()["completed_tasks"].get<std::vector<std::string>>();
    EXPECT_EQ(completed, (std::vector<std::string>{"task_1", "task_3"}));

    {
        std::lock_guard lock(mu_);
        written_.clear();
    }
    const Json again = stages_impl_->_build_tasks_fanout(*runner, tasks, completed, project_.string(), Json::object());
    // The two skipped tasks come first in plan order, then the one that was rebuilt, so task_2
    // moves from second place to last.
    EXPECT_EQ(result_ids(again), (std::vector<std::string>{"task_1", "task_3", "task_2"}));
    EXPECT_EQ(again[0]["resumed"], true);
    EXPECT_EQ(again[1]["resumed"], true);
    EXPECT_FALSE(again[2].contains("resumed"));
    // The reviewer still throws, so task_2 fails again; what counts is that it was the only task
    // whose code was written anew.
    EXPECT_EQ(written(), (std::vector<std::string>{"task_2"}));
}

}  // namespace
}  // namespace pipeline::runner
