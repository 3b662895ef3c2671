/*
 * Gives each test an isolated runner whose outside world is faked. SetUp fills the environment
 * before any runner exists, make_runner() then wires in the gate streams, the folders and the
 * scripted stages, and the test reads back the gate output and the stage counters. The fixture
 * owns the streams and the runner holds plain pointers to them, so a runner must not be used after
 * the next make_runner() call. The circuit breaker and the event bus outlive a single test and are
 * therefore cleared on both sides of it.
 */
#pragma once
// Test-only: a runner over a fresh temporary root with the fake coding assistant, memory tool and chat
// program first on PATH, the loopback vector-memory fake, and a scripted build in place of the real one.
// Include from *_test.cpp files only.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/runner/anvilrun.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::runner::testing {

// A file that is missing or cannot be opened gives an empty string, not an error.
inline std::string slurp_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The coding assistant's answer to the brief parser: a complete specification.
inline const char* const SPEC_ANSWER = R"({"project_name": "Coffee Shop", "project_slug": "coffee-shop",
  "description": "Online coffee ordering", "project_type": "web_app", "complexity": "medium",
  "priority": "mvp", "core_features": ["menu", "orders", "payments"], "target_users": ["customers"],
  "problem_statement": "Queues are long", "budget_monthly_thb": 5000, "timeline_days": 30,
  "confidence_score": 0.87})";

// A build that does what the test says, and records that it ran.
class ScriptedStages : public LaterStages {
public:
    // When set, it replaces the all-pass result; returning no value lets a test play a build that
    // yields nothing.
    std::function<std::optional<common::Json>(Anvilrun&, const common::Json& plan)> on_build;
    int builds = 0;
    int monitors = 0;

    std::optional<common::Json> build(Anvilrun& runner, const common::Json&, const common::Json&,
                                      const common::Json& plan) override {
        // Counted before the hook runs, so a build that throws or returns nothing is counted too.
        ++builds;
        if (on_build) return on_build(runner, plan);
        common::Json results = common::Json::array();
        // The plan must hold "tasks", each with "id" and "name", since a const lookup cannot add a
        // missing key. Two tasks give two "pass" results.
        for (const auto& t : plan["tasks"]) {
            results.push_back({{"task_id", t["id"]}, {"task_name", t["name"]}, {"status", "pass"}});
        }
        return common::Json{{"scaffold", {{"path", ""}, {"files_created", common::Json::array()}}},
                            {"task_results", results},
                            {"project_path", ""}};
    }
    common::Json monitor(Anvilrun&, const common::Json&, const common::Json&) override {
        ++monitors;
        return common::Json{{"failures", common::Json::array()}};
    }
};

class RunnerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The fakes' folder goes first so that it shadows installed programs of the same name, and
        // the old PATH stays behind it for everything else. The old value is copied into the new
        // string before the variable changes.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("CHROMADB_URL", memory_.url());
        root_.set("YARLO_DATA_HOME", (root_.path() / "yarlo").string());
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("FAKE_BRAIN_LOG", (root_.path() / "brain.log").string());
        root_.set("FAKE_CLAUDE_ANSWER", SPEC_ANSWER);
        // Values left in the developer's shell would otherwise change how the fakes behave.
        for (const char* v : {"FAKE_ZUMO_MEMORY", "FAKE_ZUMO_HANG", "FAKE_BRAIN_ANSWER", "FAKE_BRAIN_HANG",
                              "FAKE_CLAUDE_LOG", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP", "FAKE_CLAUDE_STDERR"}) {
            root_.unset(v);
        }
        ai_client::llm_api_breaker().reset();
        get_event_bus().clear();
    }
    void TearDown() override {
        get_event_bus().clear();
        ai_client::llm_api_breaker().reset();
    }

    std::filesystem::path base() const { return root_.path() / "projects"; }
    // The fixture does not create this folder; a test that writes settings has to create it first.
    std::filesystem::path config_dir() const { return root_.path() / "config"; }

    // A runner whose human gates read `answers` (auto-approving when `auto_approve`).
    std::unique_ptr<Anvilrun> make_runner(const std::string& answers = "", bool auto_approve = false,
                                          RunnerHooks hooks = {}) {
        // Fresh streams on every call: answers left unread and output from an earlier runner are
        // dropped.
        in_ = std::make_unique<std::istringstream>(answers);
        out_ = std::make_unique<std::ostringstream>();
        AnvilrunOptions o;
        o.project_base_dir = base();
        o.auto_approve = auto_approve;
        o.gate_in = in_.get();
        o.gate_out = out_.get();
        o.config_dir = config_dir();
        o.hooks = std::move(hooks);
        // Shared by all runners of one test, so the build and monitor counts add up across them.
        o.later_stages = stages_;
        return std::make_unique<Anvilrun>(std::move(o));
    }
    std::string gate_output() const { return out_ ? out_->str() : ""; }

    // Declared first and so destroyed last, after the other members that a test may have pointed
    // at it.
    common::testing::TempRoot root_;
    tests::fakes::FakeMemoryService memory_;
    std::shared_ptr<ScriptedStages> stages_ = std::make_shared<ScriptedStages>();
    std::unique_ptr<std::istringstream> in_;
    std::unique_ptr<std::ostringstream> out_;
};

}  // namespace pipeline::runner::testing
