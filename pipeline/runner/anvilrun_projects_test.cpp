// Whole runs over the real build and scaffold with scripted code: which folder a brief's project lands in,
// when a saved project is continued, and which stack the scaffold and the code prompts get.

#include <gtest/gtest.h>

#include <set>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/projects/revision_tracker.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/checkpoint_store.h"
#include "pipeline/runner/pipeline_stages_test_support.h"
#include "pipeline/runner/telemetry.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::slurp_file;

// Neither brief has a Latin letter, so no readable ASCII slug can be cut from the text itself.
const char* const NOODLE_BRIEF = "ระบบสั่งอาหารร้านก๋วยเตี๋ยว ลูกค้าสั่งผ่านโต๊ะ";
const char* const HOMEWORK_BRIEF = "ระบบบันทึกการบ้านนักเรียน ครูตรวจงานออนไลน์";

// Fixture for runs that go through the real stages while the analysers, deploy target,
// documentation and code writing are scripted. Each of those hooks reports success or "nothing to
// do", so a run can reach "completed" unless a test replaces one of them.
class ProjectRunTest : public testing::StagesFixture {
protected:
    void SetUp() override {
        // Must come first: the hooks assigned below then replace whatever the base set-up put
        // there.
        StagesFixture::SetUp();
        fs::remove_all(project_);  // these runs make their own folders
        // The list holds pointers to the members, so the assignment in the loop changes `modules_`
        // itself and not a copy.
        for (auto* analyser : {&modules_.lint, &modules_.security, &modules_.dependencies, &modules_.performance,
                               &modules_.audit}) {
            *analyser = [](const fs::path&) { return Json{{"passed", true}}; };
        }
        // "Not configured" makes the deploy stage skip, so whole runs need no build, migrate or
        // deploy hooks. The reason comes back as the stage's "skipped" text.
        modules_.deploy_target = [](const fs::path&) { return Json{{"configured", false}, {"reason", "none here"}}; };
        modules_.docs = [](const fs::path&) { return Json{{"types", Json::array({"README"})}}; };
        modules_.api_docs = [](const fs::path&) { return Json{{"success", true}}; };
        modules_.onboarding = [](const fs::path&) { return Json{{"success", true}}; };
        // Writes one file per task, named after its id, so tasks do not overwrite each other:
        // `task_1` gives `backend/app/task_1.py`. The stack from the prompt context is kept for
        // later comparison.
        modules_.write_code = [this](const ai_client::ClaudeCLI&, const Json& task, const Json& ctx) {
            // Guards `prompt_stacks_` in case tasks are built on several threads. The tests read
            // the list without the lock, which is why they do so only after `run` has returned.
            std::lock_guard lock(mu_);
            prompt_stacks_.push_back(ctx["stack"]);
            return Json{{"files", {{"backend/app/" + task["id"].get<std::string>() + ".py", "VALUE = 1\n"}}}};
        };
    }

    // Lists the direct entries of the base folder, dot names included. The iterator throws if the
    // folder does not exist, so call it after a run has made it.
    std::set<std::string> folders() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(base())) out.insert(e.path().filename().string());
        return out;
    }
    // Returns the raw text, not parsed JSON, so callers search for a path as it is written in the
    // file.
    std::string registry() const { return slurp_file(root_.path() / "yarlo" / "projects" / ".registry.json"); }
    // Looks only for the presence of the "resumed" key on a task, not its value. One such task is
    // enough.
    static bool any_resumed(const Json& result) {
        for (const auto& t : result["pipeline_state"]["build_results"]) {
            if (t.contains("resumed")) return true;
        }
        return false;
    }

    // One entry per call of the code hook. A test that runs several rows has to clear it between
    // them.
    std::vector<Json> prompt_stacks_;
};

// Runs two different briefs one after the other over the same base and registry, then compares
// slugs, saved states and folders. With the same answer twice, the first project gets
// `coffee-shop` and the second must get `coffee-shop-2`.
TEST_F(ProjectRunTest, TwoBriefsNeverShareAFolder) {
    struct Case {
        const char* name;
        const char* first_answer;
        const char* second_answer;
    };
    // The model may answer the same slug for both, or Thai names with no slug at all.
    const Case cases[] = {
        {"same slug", testing::SPEC_ANSWER, testing::SPEC_ANSWER},
        {"thai names", R"({"project_name": "ร้านก๋วยเตี๋ยว", "project_type": "web_app", "core_features": ["สั่งอาหาร"]})",
         R"({"project_name": "การบ้านนักเรียน", "project_type": "web_app", "core_features": ["ตรวจงาน"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders and registry entries both go, so a row's first brief finds no slug already taken
        // by the row before.
        fs::remove_all(base());
        fs::remove_all(root_.path() / "yarlo" / "projects");
        std::vector<std::string> slugs;
        // The first pair fixes the element type of the list, which is why the second can be a bare
        // brace list.
        for (const auto& [brief, answer] : {std::pair{NOODLE_BRIEF, c.first_answer}, {HOMEWORK_BRIEF, c.second_answer}}) {
            root_.set("FAKE_CLAUDE_ANSWER", answer);
            auto runner = make_stage_runner();
            const Json result = runner->run(brief);
            ASSERT_EQ(result["status"], "completed") << result["message"];
            // The second brief must not pick up the first one's finished tasks, even when the
            // model gave both the same slug.
            EXPECT_FALSE(any_resumed(result));
            const std::string slug = result["pipeline_state"]["spec"]["project_slug"];
            slugs.push_back(slug);
            const Json saved = Json::parse(slurp_file(base() / slug / STATE_FILE_NAME));
            EXPECT_EQ(saved["brief"], brief);
            EXPECT_EQ(saved["brief_sha256"], PipelineProjectState::digest_of(brief));
            EXPECT_EQ(saved["decisions"].size(), 7u);  // this run's own decisions only
            // The closing quote ends the match at the full path. Without it, a search for
            // `coffee-shop` would also be satisfied by an entry for `coffee-shop-2`.
            EXPECT_NE(registry().find((base() / slug).string() + "\""), std::string::npos) << slug;
        }
        ASSERT_NE(slugs[0], slugs[1]);
        if (std::string(c.name) == "same slug") {
            EXPECT_EQ(slugs[1], slugs[0] + "-2");
        } else {
            // Only the prefix is checked for names without a slug; that the two slugs differ is
            // asserted above.
            EXPECT_TRUE(slugs[0].starts_with("project-")) << slugs[0];
        }
        // No brief-named folder holding only a state is left behind.
        EXPECT_EQ(folders(), (std::set<std::string>{".pipeline", slugs[0], slugs[1]}));
    }
}

// The second run gets the brief with two leading spaces and a trailing newline, so matching a
// brief to its project has to ignore surrounding whitespace. If it did not, a second folder would
// show up in `folders()`.
TEST_F(ProjectRunTest, TheSameBriefAgainContinuesItsProject) {
    auto first = make_stage_runner()->run(NOODLE_BRIEF);
    ASSERT_EQ(first["status"], "completed") << first["message"];
    const Json again = make_stage_runner()->run("  " + std::string(NOODLE_BRIEF) + "\n");
    ASSERT_EQ(again["status"], "completed") << again["message"];
    EXPECT_EQ(folders(), (std::set<std::string>{".pipeline", "coffee-shop"}));
    // Needed because the loop below would pass without checking anything if the list were empty.
    ASSERT_FALSE(again["pipeline_state"]["build_results"].empty());
    for (const auto& t : again["pipeline_state"]["build_results"]) EXPECT_EQ(t["resumed"], true) << t.dump();
}

// Follows one stack through four places: the plan, the context of each code prompt, the files on
// disk and the saved state. In the "partly" row the brief names just a database, so `postgresql`
// is planned while the backend still carries the reason "Scaffolded template".
TEST_F(ProjectRunTest, TheScaffoldAndTheCodePromptsShareTheStack) {
    struct Case {
        const char* name;
        const char* brief;
        const char* database;  // as planned; empty: the selector's
        bool named_backend;
    };
    const Case cases[] = {
        {"named", "A web app for a coffee shop built with fastapi, SQLite and React", "sqlite", true},
        {"partly", "A web app for a coffee shop on Postgres", "postgresql", false},
        {"none", "A web app for a coffee shop", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the folders are removed here, not the registry, and each row must still land in
        // `coffee-shop`.
        fs::remove_all(base());
        // Stacks left from the previous row would fail the comparison with this row's plan.
        prompt_stacks_.clear();
        auto runner = make_stage_runner();
        const Json result = runner->run(c.brief);
        ASSERT_EQ(result["status"], "completed") << result["message"];
        const Json& stack = result["pipeline_state"]["task_plan"]["stack"];
        // The stack the code was written against is the one on disk: FastAPI and React, the only template.
        EXPECT_EQ(stack["backend"]["framework"], "fastapi");
        EXPECT_EQ(stack["frontend"]["framework"], "react");
        const Json expected_reason = c.named_backend ? "Named in the brief" : "Scaffolded template";
        EXPECT_EQ(stack["backend"]["reasons"][0], expected_reason) << stack.dump();
        if (*c.database) {
            EXPECT_EQ(stack["database"]["framework"], c.database);
        }
        // Proves that the code hook ran at all; otherwise the next loop would compare nothing.
        ASSERT_FALSE(prompt_stacks_.empty());
        for (const auto& s : prompt_stacks_) EXPECT_EQ(s, stack);
        const fs::path project = base() / "coffee-shop";
        EXPECT_TRUE(fs::exists(project / "backend/app/main.py"));
        EXPECT_TRUE(fs::exists(project / "frontend/src/App.tsx"));
        EXPECT_TRUE(fs::exists(project / "Makefile"));
        // No empty placeholder that would count as a Docker stack.
        EXPECT_FALSE(fs::exists(project / "docker-compose.yml"));
        EXPECT_NE(slurp_file(project / "CLAUDE.md").find("\"framework\": \"fastapi\""), std::string::npos);
        const Json saved = Json::parse(slurp_file(project / STATE_FILE_NAME));
        EXPECT_EQ(saved["tech_stack"], stack);
    }
}

// Needs no fixture, as the result is checked from the spec and the brief's text alone. An empty
// expected key means that the layer must be missing from the result, not present with an empty
// value.
TEST(NamedStackTest, TheBriefsOwnWordsPickTheLayers) {
    struct Case {
        const char* brief;
        Json preferred;
        const char* backend;
        const char* frontend;
        const char* database;
    };
    // The same word can land in different layers: "next.js api" gives the backend `nextjs_api`,
    // while "Next.js site" gives the frontend `nextjs` and no backend. Where a brief names two
    // backends, as in "Django or Flask", the spec's `preferred_stack` settles it, and its "Flask"
    // matches the key `flask` despite the capital.
    const Case cases[] = {
        {"FastAPI backend, a React UI and SQLite", Json::array(), "fastapi", "react", "sqlite"},
        {"a next.js api with a VUE front and postgres", Json::array(), "nextjs_api", "vue", "postgresql"},
        {"Next.js site over MongoDB", Json::array(), "", "nextjs", "mongodb"},
        {"reactive flasks and expressions in a mysqlite", Json::array(), "", "", ""},  // whole words only
        {"Django or Flask, with MySQL", Json::array({"Flask"}), "flask", "", "mysql"},
        {"ระบบร้านค้า", Json::array(), "", "", ""},
        // Everyday words name a technology only in a technology context.
        {"An express courier tracking page where dispatchers react to delays", Json::array(), "", "", ""},
        {"Express delivery of a flask of soup; riders react fast", Json::array(), "", "", ""},
        {"A todo list in React", Json::array(), "", "react", ""},
        {"an express.js api with a react frontend", Json::array(), "express", "react", ""},
        {"built with fastapi, sqlite and react", Json::array(), "fastapi", "react", "sqlite"},
        {"a flask backend for the courier page", Json::array(), "flask", "", ""},
        {"next steps for the garden club", Json::array(), "", "", ""},
        // In a title every word has a capital, so a capital names nothing there.
        {"# Pony Express Parcel Tracker", Json::array(), "", "", ""},
        {"Garden Club. Riders React To Delays", Json::array(), "", "", ""},
        {"Courier App With An Express Backend", Json::array(), "express", "", ""},
        {"A shop whose users react, built on Express and React", Json::array(), "express", "react", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brief);
        const Json named = named_stack({{"preferred_stack", c.preferred}}, c.brief);
        for (const auto& [layer, key] : {std::pair{"backend", c.backend}, {"frontend", c.frontend}, {"database", c.database}}) {
            if (!*key) {
                EXPECT_FALSE(named.contains(layer)) << layer;
                continue;
            }
            // Stops here if the layer is missing, because `operator[]` on a const Json may not be
            // used with an absent key.
            ASSERT_TRUE(named.contains(layer)) << layer;
            EXPECT_EQ(named[layer]["framework"], key);
            EXPECT_EQ(named[layer]["score"], 1.0);
            EXPECT_EQ(named[layer]["reasons"], Json::array({"Named in the brief"}));
        }
    }
    // A null spec is accepted, and the brief alone decides. "name" holds the display form,
    // "framework" the lower-case key.
    EXPECT_EQ(named_stack(nullptr, "with PostgreSQL")["database"]["name"], "PostgreSQL");
}

// Builds one task whose description has no headings while the fake `claude` answers that the
// prompt is too long. The fake's log then shows what was sent: one of the three prompts must hold
// the description's opening but not the whole of it.
TEST_F(ProjectRunTest, AHeadinglessBriefKeepsItsTextWhenThePromptOverflows) {
    const fs::path log = root_.path() / "claude-log";
    root_.set("FAKE_CLAUDE_LOG", log.string());
    root_.set("FAKE_CLAUDE_ANSWER", "Error: Prompt is too long for this model");
    // An empty file list gives the task no code, and the prompts examined below are those that
    // reached the fake tool.
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) { return Json{{"files", Json::array()}}; };
    auto runner = make_stage_runner("review:\n  max_retries: 1\n");
    std::string description;
    // The sentence has 53 characters, so 100 copies make 5300, well past the 3000 that the
    // shortened prompt must keep.
    for (int i = 0; i < 100; ++i) description += "The menu lists every drink with its price and photo. ";
    Json task = task_json("task_1");
    task["description"] = description;
    (void)stages_impl_->_build_single_task(*runner, task, base().string(), Json::object());

    std::vector<std::string> prompts;
    for (const auto& call : fs::directory_iterator(log)) {
        // Finds the last argument of the call, which holds the prompt. If `arg1` to `arg4` exist,
        // the loop stops at n = 4 and `arg4` is read.
        int n = 0;
        while (fs::exists(call.path() / ("arg" + std::to_string(n + 1)))) ++n;
        prompts.push_back(slurp_file(call.path() / ("arg" + std::to_string(n))));
    }
    ASSERT_EQ(prompts.size(), 3u);
    const std::string opening = common::cp_prefix(description, 3000);
    // Counted rather than looked up by position, because a directory iterator returns the calls in
    // no set order.
    const auto outlined = std::count_if(prompts.begin(), prompts.end(), [&](const std::string& p) {
        return p.find(description) == std::string::npos && p.find(opening) != std::string::npos;
    });
    EXPECT_EQ(outlined, 1);
}

// Calls the deploy stage twice: first with a target that is not configured, then with no target
// hook but a deploy hook that fails. `steps` counts calls of the build, migrate, deploy, monitor
// and rollback hooks, so zero after the first call shows that the skip came before any of them.
TEST_F(ProjectRunTest, TheDeployGateRecordsTheStagesErrorsOrNothingToDeployTo) {
    int steps = 0;
    // Makes a hook that counts its call and gives a fixed answer. The answer is captured by value
    // because the parameter is gone by the time the hook runs; the counter is shared by reference.
    const auto step = [&steps](Json answer) {
        return [&steps, answer](const fs::path&) {
            ++steps;
            return answer;
        };
    };
    modules_.build = step({{"success", true}});
    modules_.migrate = step({{"success", true}});
    // There are no per-step results to quote, so the gate's error falls back to the general text
    // "the deployment did not succeed" expected below.
    modules_.deploy = step({{"success", false}, {"results", Json::array()}});
    modules_.monitor = step({{"passed", true}});
    modules_.rollback = [&steps](const fs::path&, const std::string&, const std::string&) {
        ++steps;
        return Json{{"success", true}};
    };
    const Json build = {{"project_path", base().string()}};

    auto runner = make_stage_runner();
    give_persistent_state(*runner, base() / "proj");
    const Json skipped = stages_impl_->_stage_deploy(*runner, {{"project_name", "P"}}, build);
    EXPECT_EQ(skipped["skipped"], "none here");
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(deploy_verdict(skipped).outcome, StageVerdict::Outcome::skipped);
    {
        // The inner scope releases the mutex before `runner` is replaced below. The old runner is
        // destroyed there, and its mutex must not be locked at that point.
        std::lock_guard lock(runner->state_mutex());
        EXPECT_EQ(runner->persistent_state()->stages["deploy"]["status"], "skipped");
    }

    // Empties the hook instead of letting it answer "not configured", so the stage no longer skips
    // and gets to the failing deploy hook.
    modules_.deploy_target = {};
    runner = make_stage_runner();
    const Json failed = stages_impl_->_stage_deploy(*runner, {{"project_name", "P"}}, build);
    EXPECT_EQ(deploy_verdict(failed).outcome, StageVerdict::Outcome::failed);
    // The stage's own gate record is the last one in the summary.
    const Json gate = runner->gate().get_summary()["results"].back();
    EXPECT_EQ(gate["stage_name"], "deploy");
    EXPECT_EQ(gate["message"].get<std::string>().rfind("Stage produced 1 error(s): ", 0), 0u) << gate["message"];
    EXPECT_EQ(gate["data"]["errors"], Json::array({"Deploy: deploy failed: the deployment did not succeed"}));
    EXPECT_EQ(runner->gate().get_summary()["stage_index"], 1);  // it still advances
}

TEST_F(ProjectRunTest, EveryModelCallOfARunIsCounted) {
    // The metrics are shared across the process, so calls counted by an earlier test could satisfy
    // the check below on their own.
    get_pipeline_metrics().reset();
    auto runner = make_stage_runner();
    const Json result = runner->run("Build an online coffee shop");
    EXPECT_GT(result["metrics"]["total_llm_calls"].get<int64_t>(), 0) << result["metrics"].dump();
}

// Both tasks get no files from the hook and an answer without code from the fake tool. The run's
// errors must then start with the summary, "2 of 2 tasks failed", followed by one line per task
// with its reason. With `max_retries: 1` the reason names attempt 1.
TEST_F(ProjectRunTest, AFailedBuildSaysWhichTasksFailedAndWhy) {
    modules_.write_code = [](const ai_client::ClaudeCLI&, const Json&, const Json&) { return Json{{"files", Json::array()}}; };
    auto runner = make_stage_runner("review:\n  max_retries: 1\n");
    root_.set("FAKE_CLAUDE_ANSWER", "no code here");
    const Json plan = {{"tasks", Json::array({task_json("task_1"), task_json("task_2")})}, {"stack", Json::object()}};
    give_persistent_state(*runner, base() / "proj");
    EXPECT_FALSE(stages_impl_->_stage_build(*runner, {{"project_slug", "proj"}}, Json::object(), plan));
    // The run's state is shared, so its errors are read under the state mutex, taken only after
    // the stage has returned.
    std::lock_guard lock(runner->state_mutex());
    EXPECT_EQ(runner->pipeline_state().errors,
              (std::vector<std::string>{"Build stage failed: 2 of 2 tasks failed",
                                        "Task task_1 failed: Could not parse code files from AI response (attempt 1)",
                                        "Task task_2 failed: Could not parse code files from AI response (attempt 1)"}));
}

// Records outcomes for the folders in the order first, second, first, all with the slug `proj`.
// The first folder's two builds must add up under `proj`, and the second folder's single build
// must go under `proj-2`.
TEST_F(ProjectRunTest, OneSlugBuiltInTwoFoldersKeepsTwoRevisionHistories) {
    const fs::path revisions_dir = root_.path() / "yarlo/projects/.revisions";
    const Json spec = {{"project_name", "Proj"}, {"project_slug", "proj"}, {"project_type", "web_app"}};
    const fs::path first = base() / "proj", second = root_.path() / "other-base" / "proj";
    for (const fs::path& folder : {first, second, first}) {
        SCOPED_TRACE(folder.string());
        fs::create_directories(folder);
        auto runner = make_stage_runner();
        give_persistent_state(*runner, folder);
        // The outcome is recorded before the folder is registered. On the second pass `proj`
        // already belongs to the first folder, so the key `proj-2` has to be found for a folder
        // the registry does not hold yet.
        stages_impl_->_record_outcome(*runner, spec, {{"project_path", folder.string()}}, "completed", {});
        // As the run's end registers it.
        projects::ProjectInfo info;
        // The name is the same for both folders; only the path tells the registry that they are
        // different projects.
        info.name = "proj";
        info.path = folder.string();
        runner->registry().register_folder(info);
    }
    const auto versions = [&](const char* key) {
        // A new tracker is opened for each count, so the figures do not depend on an object used
        // by the runners.
        return projects::RevisionTracker(revisions_dir).get_history(key).size();
    };
    EXPECT_EQ(versions("proj"), 2u);  // the first folder, built twice
    EXPECT_EQ(versions("proj-2"), 1u);
}

// Checkpoints are kept under the registry's key for the folder: one slug built in two folders keeps two
// checkpoint histories, and pruning one never touches the other's.
TEST_F(ProjectRunTest, OneSlugBuiltInTwoFoldersKeepsTwoCheckpointHistories) {
    const fs::path first = base() / "proj", second = root_.path() / "other-base" / "proj";
    // Keeps both runners alive past the loop, so that one can prune while the other reads.
    std::vector<std::unique_ptr<Anvilrun>> runners;
    for (const fs::path& folder : {first, second}) {
        fs::create_directories(folder);
        auto runner = make_stage_runner();
        give_persistent_state(*runner, folder);
        projects::ProjectInfo info;
        info.name = "proj";
        info.path = folder.string();
        // Registered before any stage is marked, because the checkpoints are filed under the key
        // that the registry gives this folder.
        runner->registry().register_folder(info);
        // Five completed stages are expected to leave five checkpoints per folder.
        for (const char* stage : {"intake", "design", "planning", "build", "quality"})
            runner->update_persistent_stage(stage, "completed");
        runners.push_back(std::move(runner));
    }
    EXPECT_EQ(runners[0]->checkpoints().list("proj").size(), 5u);
    // The second folder's history is read through the first runner, so both runners must be
    // looking at the same stored checkpoints.
    EXPECT_EQ(runners[0]->checkpoints().list("proj-2").size(), 5u);
    // Keeps three of the five under `proj-2`. The other runner then has to see 3 there and still 5
    // under `proj`, although one key is a prefix of the other.
    runners[1]->checkpoints().cleanup("proj-2", 3);
    EXPECT_EQ(runners[0]->checkpoints().list("proj").size(), 5u);
    EXPECT_EQ(runners[0]->checkpoints().list("proj-2").size(), 3u);
}

}  // namespace
}  // namespace pipeline::runner
