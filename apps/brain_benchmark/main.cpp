// brain_benchmark: asks the brain engine the benchmark's questions (all, or one category), stores the
// result in the metrics time series and prints the benchmark report and the brain score with its grade.
// Every question is a real chat turn, which teaches the hub: run it in a throwaway data root.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/metrics/aggregator.h"
#include "pipeline/brain/v2/metrics/benchmark.h"
#include "pipeline/brain/v2/metrics/brain_score.h"
#include "pipeline/brain/v2/metrics/collector.h"
#include "pipeline/brain/v2/metrics/reporter.h"
#include "pipeline/brain/v2/metrics/time_series.h"

namespace {

namespace metrics = pipeline::brain::v2::metrics;
using common::Json;

struct Options {
    std::string category;
    std::string db;
    bool json = false;
};

int run(const Options& options, const metrics::BenchmarkSuite& suite) {
    const double started = common::now();
    const auto shared_adapter = pipeline::brain::v2::hub::get_rerudi2_adapter();
    auto& adapter = *shared_adapter;
    const metrics::BenchmarkReport report =
        options.category.empty() ? suite.run(adapter) : suite.run_category(adapter, options.category);

    // The brain score over the chats of this run, as the collector recorded them. It reads the benchmark
    // as `overall_score`, which the report keeps as its accuracy.
    const metrics::AggregatedMetrics aggregated = metrics::MetricAggregator().aggregate(
        metrics::aggregator::from_collector(metrics::get_collector().events_since(started)), "1hour");
    const Json benchmark = {{"overall_score", report.accuracy}};
    metrics::BrainScoreCalculator calculator;
    const metrics::BrainScoreResult score = calculator.calculate(aggregated, adapter.brain->stats(), benchmark);

    if (options.json) {
        common::DumpOptions o;
        o.ensure_ascii = false;
        o.indent = 2;
        Json out = report.to_dict();
        out["brain_score"] = score.to_dict();
        std::cout << common::dumps(out, o) << "\n";
    } else {
        std::cout << metrics::MetricReporter().benchmark_report(report) << "\n\n"
                  << metrics::BrainScoreCalculator::summary_text(score) << "\n";
    }
    std::cout.flush();

    // The stored row keeps per-category scores out of 100, as the trend charts read them.
    Json categories = Json::object();
    for (const auto& [name, figures] : report.categories.items())
        categories[name] = figures.value("accuracy", 0.0) * 100;
    // What the run taught the hub is kept like any other session's learning, the abacus memory included,
    // before the score's own store is written: a store that cannot be written loses nothing learned.
    adapter.save_state();
    std::optional<std::filesystem::path> db;
    if (!options.db.empty()) db = options.db;
    metrics::TimeSeriesStore store(db);
    store.save_benchmark(report.brain_score_equivalent, categories, report.to_dict());
    return 0;
}

[[noreturn]] void finish(int status) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    // The hub's delayed builders still wait on their timers: no static destructor may race them.
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const metrics::BenchmarkSuite suite;
    Options options;
    CLI::App app{"Brain benchmark — the brain engine against the fixed question set.\n"
                 "Every question is a real chat that teaches the brain and is saved with its state; to keep a "
                 "node's brain as it is, run it with VELK_ROOT set to a throwaway folder.",
                 "brain_benchmark"};
    app.add_option("--category", options.category, "Ask only the questions of this category")
        ->check(CLI::IsMember(suite.categories()));
    app.add_option("--db", options.db, "Metrics database (default ~/ai_brain/rerudi2_metrics.db)");
    app.add_flag("--json", options.json, "Print the report's map form instead of the texts");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    int status = 1;
    try {
        status = run(options, suite);
    } catch (const std::exception& e) {
        std::cerr << "brain_benchmark: " << e.what() << "\n";
    }
    finish(status);
}
