#pragma once
// Test-only: a runner with the full later stages, whose stage modules a test replaces one by one, and a
// project folder to build into. Include from *_test.cpp files only.

#include <mutex>

#include "pipeline/runner/anvilrun_test_support.h"
#include "pipeline/runner/pipeline_stages.h"

namespace pipeline::runner::testing {

class StagesFixture : public RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        project_ = base() / "proj";
        std::filesystem::create_directories(project_);
        modules_ = StageModules::standard();
        modules_.deploy_target = {};  // every project deploys, as a machine with a target would
        // By default a task writes one file named after it and the review approves it.
        modules_.write_code = [this](const ai_client::ClaudeCLI&, const common::Json& task, const common::Json&) {
            const std::string id = task["id"].get<std::string>();
            {
                std::lock_guard lock(mu_);
                written_.push_back(id);
            }
            return common::Json{{"files", {{"backend/app/" + id + ".py", "VALUE = 1\n"}}}};
        };
        modules_.review_code = [](const ai_client::ClaudeCLI&, const FileList&, const std::string&, const common::Json&) {
            return common::Json{{"status", "PASS"}, {"score", 8.5}, {"issues", common::Json::array()},
                                {"suggestions", common::Json::array()}};
        };
        modules_.generate_tests = [](const ai_client::ClaudeCLI&, const FileList&, const std::string&,
                                     const common::Json&) {
            return common::Json{{"status", "PASS"}, {"tests", common::Json::array()}, {"results", common::Json::array()}};
        };
    }

    // A runner over the current modules; `pipeline_yaml` becomes its pipeline.yaml when given.
    std::unique_ptr<Anvilrun> make_stage_runner(const std::string& pipeline_yaml = "", bool auto_approve = true) {
        if (!pipeline_yaml.empty()) common::write_atomic(config_dir() / "pipeline.yaml", pipeline_yaml);
        stages_impl_ = std::make_shared<PipelineStages>(modules_);
        in_ = std::make_unique<std::istringstream>("");
        out_ = std::make_unique<std::ostringstream>();
        AnvilrunOptions o;
        o.project_base_dir = base();
        o.auto_approve = auto_approve;
        o.gate_in = in_.get();
        o.gate_out = out_.get();
        o.config_dir = config_dir();
        o.later_stages = stages_impl_;
        return std::make_unique<Anvilrun>(std::move(o));
    }

    // Gives the runner a persistent state saved into the project folder.
    static void give_persistent_state(Anvilrun& runner, const std::filesystem::path& project) {
        PipelineProjectState state;
        state.project_name = "proj";
        state.project_slug = "proj";
        state.project_path = project.string();
        std::lock_guard lock(runner.state_mutex());
        runner.persistent_state() = state;
    }

    static common::Json task_json(const std::string& id, std::vector<std::string> deps = {}) {
        common::Json d = common::Json::array();
        for (const auto& x : deps) d.push_back(x);
        return {{"id", id}, {"name", "Build " + id}, {"description", "Write " + id}, {"dependencies", d}};
    }

    std::vector<std::string> written() {
        std::lock_guard lock(mu_);
        return written_;
    }

    std::filesystem::path project_;
    StageModules modules_;
    std::shared_ptr<PipelineStages> stages_impl_;
    std::mutex mu_;
    std::vector<std::string> written_;
};

}  // namespace pipeline::runner::testing
