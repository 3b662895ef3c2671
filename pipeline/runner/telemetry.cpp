/*
 * Turns recorded calls, stages and memory operations into totals, rankings and JSON text. A span
 * built with its full constructor settles its cost there, so the summary and the rankings only
 * read stored numbers. Recording appends to one of three lists, which grow until reset() empties
 * them. Readers work on copies taken under the lock, so their results stay valid whatever is
 * recorded or reset later.
 */
#include "pipeline/runner/telemetry.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/num.h"
#include "common/text.h"

namespace pipeline::runner {

// Prices are per million tokens: 1,000 input and 500 output tokens on a claude-sonnet model give
// (1000 * 3 + 500 * 15) / 1000000 = 0.0105 dollars. A model that matches no key costs 0.0.
double estimate_cost(std::string_view model, long long input_tokens, long long output_tokens) {
    const std::string name = common::lower(model);
    for (const auto& price : COST_TABLE) {
        // Only the model name is lower-cased, so a table key must be written in lower case to
        // match.
        if (name.find(price.key) == std::string::npos) continue;
        return (static_cast<double>(input_tokens) * price.input + static_cast<double>(output_tokens) * price.output) /
               1000000.0;
    }
    return 0.0;
}

LLMSpan::LLMSpan(std::string provider_, std::string model_, std::string operation_, double start, double end,
                 long long in, long long out, std::string status_, std::optional<std::string> error_, double cost)
    : provider(std::move(provider_)),
      model(std::move(model_)),
      operation(std::move(operation_)),
      start_time(start),
      end_time(end),
      input_tokens(in),
      output_tokens(out),
      status(std::move(status_)),
      error(std::move(error_)),
      cost_usd(cost) {
    // Reads the member model, because the parameter model_ has already been moved from. A span
    // made with the default constructor skips this step and keeps the cost it is assigned.
    if (cost_usd == 0.0) cost_usd = estimate_cost(model, input_tokens, output_tokens);
}

// The error key is present even without an error, as null, so the set of keys stays the same for
// each span.
common::Json LLMSpan::to_dict() const {
    common::Json d = common::Json::object();
    d["provider"] = provider;
    d["model"] = model;
    d["operation"] = operation;
    d["start_time"] = start_time;
    d["end_time"] = end_time;
    d["input_tokens"] = input_tokens;
    d["output_tokens"] = output_tokens;
    d["status"] = status;
    d["error"] = error ? common::Json(*error) : common::Json(nullptr);
    d["cost_usd"] = cost_usd;
    return d;
}

void PipelineMetrics::record_llm_call(const LLMSpan& span) {
    std::lock_guard lock(mutex_);
    spans_.push_back(span);
}

void PipelineMetrics::record_stage(const std::string& stage, double duration_ms, const std::string& status) {
    std::lock_guard lock(mutex_);
    stages_.push_back({stage, duration_ms, status});
}

void PipelineMetrics::record_memory_op(const std::string& operation, double duration_ms, long long items) {
    std::lock_guard lock(mutex_);
    memory_.push_back({operation, duration_ms, items});
}

// Groups calls by provider and stages by name in one pass over each list, then derives averages
// and rates from the sums.
common::Json PipelineMetrics::get_summary() const {
    std::vector<LLMSpan> spans;
    std::vector<StageRecord> stages;
    std::size_t memory_ops = 0;
    {
        // Copies under one lock, so the three values belong to the same moment, and recording
        // threads wait only for the copy and not for the arithmetic below.
        std::lock_guard lock(mutex_);
        spans = spans_;
        stages = stages_;
        memory_ops = memory_.size();
    }
    long long input = 0, output = 0, errors = 0;
    double cost = 0.0;
    common::Json providers = common::Json::object();
    std::map<std::string, double> provider_ms;
    for (const auto& s : spans) {
        input += s.input_tokens;
        output += s.output_tokens;
        cost += s.cost_usd;
        if (s.status == "error") ++errors;
        // Indexing adds a null entry for a provider not seen before; the null marks that its
        // counters must be set up first.
        auto& p = providers[s.provider];
        if (p.is_null()) p = {{"calls", 0}, {"input_tokens", 0}, {"output_tokens", 0}, {"cost_usd", 0.0}};
        p["calls"] = p["calls"].get<long long>() + 1;
        p["input_tokens"] = p["input_tokens"].get<long long>() + s.input_tokens;
        p["output_tokens"] = p["output_tokens"].get<long long>() + s.output_tokens;
        p["cost_usd"] = p["cost_usd"].get<double>() + s.cost_usd;
        // Summed outside the JSON, since only the average is reported. Calls of 500 ms and 2000 ms
        // give 1250.
        provider_ms[s.provider] += s.duration_ms();
    }
    // A provider is entered only together with a call, so the divisor is at least 1.
    for (auto& [name, p] : providers.items())
        p["avg_duration_ms"] = provider_ms[name] / static_cast<double>(p["calls"].get<long long>());

    common::Json stage_map = common::Json::object();
    // The set drops repeated statuses and sorts them, so the output does not depend on the order
    // of recording.
    std::map<std::string, std::set<std::string>> statuses;
    for (const auto& r : stages) {
        auto& st = stage_map[r.stage];
        if (st.is_null()) st = {{"count", 0}, {"total_duration_ms", 0.0}};
        st["count"] = st["count"].get<long long>() + 1;
        st["total_duration_ms"] = st["total_duration_ms"].get<double>() + r.duration_ms;
        statuses[r.stage].insert(r.status);
    }
    for (auto& [name, st] : stage_map.items()) {
        const auto& set = statuses[name];
        st["statuses"] = std::vector<std::string>(set.begin(), set.end());
    }

    common::Json out = common::Json::object();
    out["total_llm_calls"] = spans.size();
    out["total_input_tokens"] = input;
    out["total_output_tokens"] = output;
    out["total_tokens"] = input + output;
    // Only the total is rounded; the costs per provider keep full precision.
    out["total_cost_usd"] = common::py_round(cost, 6);
    out["providers"] = providers;
    out["stages"] = stage_map;
    out["memory_ops"] = memory_ops;
    out["error_count"] = errors;
    // One error in three calls gives 0.3333. Without calls the rate is set to 0.0, as dividing
    // zero by zero would give NaN.
    out["error_rate"] =
        spans.empty() ? 0.0 : common::py_round(static_cast<double>(errors) / static_cast<double>(spans.size()), 4);
    return out;
}

namespace {
template <typename Key>
std::vector<LLMSpan> top_spans(std::vector<LLMSpan> spans, std::size_t n, Key key) {
    // Sorts its own copy in descending order; stability keeps spans with equal keys in the order
    // they were recorded.
    std::stable_sort(spans.begin(), spans.end(), [&](const LLMSpan& a, const LLMSpan& b) { return key(a) > key(b); });
    if (spans.size() > n) spans.resize(n);
    return spans;
}
}  // namespace

std::vector<LLMSpan> PipelineMetrics::get_slowest(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return top_spans(spans_, n, [](const LLMSpan& s) { return s.duration_ms(); });
}

std::vector<LLMSpan> PipelineMetrics::get_costliest(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return top_spans(spans_, n, [](const LLMSpan& s) { return s.cost_usd; });
}

void PipelineMetrics::reset() {
    std::lock_guard lock(mutex_);
    spans_.clear();
    stages_.clear();
    memory_.clear();
}

// Must not hold the lock itself: the three getters each take it, and std::mutex cannot be locked
// twice by one thread. A call recorded between them can therefore appear in a ranking but not in
// the summary.
std::string PipelineMetrics::export_json() const {
    auto list = [](const std::vector<LLMSpan>& spans) {
        common::Json a = common::Json::array();
        for (const auto& s : spans) a.push_back(s.to_dict());
        return a;
    };
    common::Json out = common::Json::object();
    out["summary"] = get_summary();
    out["slowest"] = list(get_slowest());
    out["costliest"] = list(get_costliest());
    common::DumpOptions options;
    options.indent = 2;
    return common::dumps(out, options);
}

PipelineMetrics& get_pipeline_metrics() {
    // A function-local static is created once even when threads race to the first call.
    static PipelineMetrics metrics;
    return metrics;
}

}  // namespace pipeline::runner
