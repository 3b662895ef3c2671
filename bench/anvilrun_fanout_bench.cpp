// The build loop's level fan-out: four independent tasks built as one level beside the same four tasks as
// a chain, in one run, against the stand-in coding assistant sleeping 200 ms per call. Goal: the level takes
// at most 0.35 of the chain's wall time (counter "ratio").

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/runner/pipeline_stages.h"

namespace {

using common::Json;
using namespace pipeline::runner;

// Times `_build_tasks_fanout` twice per iteration on one shared runner, first with tasks that have
// no dependencies, then with tasks that each wait for the one before. The environment and the
// stage stubs must be set before the stages and the runner are built, since both take their
// settings from them. The clock reading between the two calls ends the first span and starts the
// second, and the totals over the iterations become the counters.
Json fanout_task(const std::string& id, const std::string& dep) {
    Json deps = Json::array();
    if (!dep.empty()) deps.push_back(dep);
    return {{"id", id}, {"name", id}, {"description", "Write " + id}, {"dependencies", deps}};
}

void BM_LevelBesideChain(benchmark::State& state) {
    common::testing::TempRoot root;
    const char* path = std::getenv("PATH");
    root.set("PATH", std::string(VELK_BENCH_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    root.set("CHROMADB_URL", "http://127.0.0.1:9");
    root.set("YARLO_DATA_HOME", (root.path() / "yarlo").string());
    root.set("FAKE_CLAUDE_SLEEP", "0.2");
    root.set("FAKE_CLAUDE_ANSWER", "### FILE: backend/app/x.py\n```python\nX = 1\n```\n");
    root.unset("FAKE_CLAUDE_LOG");

    StageModules modules = StageModules::standard();
    modules.write_code = [](const pipeline::ai_client::ClaudeCLI&, const Json&, const Json&) -> Json {
        throw std::runtime_error("no output files named");
    };
    // Passes whatever it is given with a fixed score and ignores its client, so a review adds no
    // assistant call to either side.
    modules.review_code = [](const pipeline::ai_client::ClaudeCLI&, const FileList&, const std::string&, const Json&) {
        return Json{{"status", "PASS"}, {"score", 9.0}};
    };
    // Only the coding-assistant calls are measured: the test runs are the generator's own cost.
    modules.generate_tests = [](const pipeline::ai_client::ClaudeCLI&, const FileList&, const std::string&, const Json&) {
        return Json{{"tests", Json::array()}, {"results", Json::array()}};
    };
    auto stages = std::make_shared<PipelineStages>(modules);
    std::istringstream in;
    std::ostringstream out;
    AnvilrunOptions options;
    options.project_base_dir = root.path() / "projects";
    options.auto_approve = true;
    // The runner gets bare pointers to these local streams, so they are declared before it and
    // outlive it.
    options.gate_in = &in;
    options.gate_out = &out;
    options.config_dir = root.path() / "config";
    options.later_stages = stages;
    Anvilrun runner(std::move(options));
    const auto project = root.path() / "projects" / "bench";
    std::filesystem::create_directories(project);

    const Json level = {fanout_task("a", ""), fanout_task("b", ""), fanout_task("c", ""), fanout_task("d", "")};
    // Each task names its predecessor (a, then b, c, d), so no two of them can be built at the
    // same time.
    const Json chain = {fanout_task("a", ""), fanout_task("b", "a"), fanout_task("c", "b"), fanout_task("d", "c")};
    double level_s = 0, chain_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(stages->_build_tasks_fanout(runner, level, {}, project.string(), Json::object()));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(stages->_build_tasks_fanout(runner, chain, {}, project.string(), Json::object()));
        const auto t2 = std::chrono::steady_clock::now();
        level_s += std::chrono::duration<double>(t1 - t0).count();
        chain_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["level_ms"] = level_s / n * 1000.0;
    state.counters["chain_ms"] = chain_s / n * 1000.0;
    // Divides the summed times. With one 200 ms call per task, the level needs about 0.2 s and the
    // chain about 0.8 s, giving 0.25. A zero chain time reports 0 instead of dividing by it.
    state.counters["ratio"] = chain_s > 0 ? level_s / chain_s : 0.0;
}
// Wall time is needed because the calls mostly sleep, which CPU time would not show.
BENCHMARK(BM_LevelBesideChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
