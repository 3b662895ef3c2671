/*
 * Turns loosely shaped metric maps into a graded composite score. The overload taking
 * AggregatedMetrics builds a flat map and forwards to the JSON overload, which reads the figures
 * with tolerant helpers, passes them through step functions and averages the resulting sub-scores
 * per category. The weighted category scores are then added up, stamped with the injected clock
 * and appended to history_, which trend() later filters by age. Scores stay unrounded in the
 * result and are rounded only when written to a map or to text, so grades follow the exact value.
 */
#include "pipeline/brain/v2/metrics/brain_score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/num.h"
#include "common/pyform.h"

namespace pipeline::brain::v2::metrics {

// calculate() spells out the same six weights as literals, so a change here has to be matched
// there, and the sum has to stay 1.0 for the composite to remain on the 0-100 scale.
const std::pair<const char*, double> WEIGHTS[6] = {
    {"performance", 0.15}, {"intelligence", 0.25}, {"knowledge", 0.2},
    {"quality", 0.25},     {"learning", 0.1},      {"cost", 0.05},
};

namespace {

using common::Json;

// A map that is not an object, a missing key and a value that is not a number all read as 0.0, so
// callers cannot tell absent data from a real zero. The step functions below decide what zero is
// worth.
double number_at(const Json& map, const char* key) {
    if (!map.is_object()) return 0.0;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

// The summary's value in its section, or at the top level for a flat summary.
double summary_value(const Json& aggregated, const char* section, const char* key) {
    // A key present in the section settles the lookup even if its value is not numeric: that reads
    // as 0.0 and the top level is not tried.
    if (aggregated.is_object()) {
        auto s = aggregated.find(section);
        if (s != aggregated.end() && s->is_object() && s->contains(key)) return number_at(*s, key);
    }
    return number_at(aggregated, key);
}

// Returns a reference into the map, so the map must outlive the result. The static empty object
// gives the fallback a lifetime long enough to be returned by reference as well.
const Json& section_of(const Json& map, const char* key) {
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}

// An empty list gives 0.0 instead of dividing by zero.
double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// Sub-scores are whole table values; keep them integers in the details map.
Json sub(double v) { return v == std::floor(v) ? Json(static_cast<int64_t>(v)) : Json(v); }

double latency_p50(double v) { return v <= 0 ? 100 : v < 50 ? 100 : v < 100 ? 80 : v < 200 ? 60 : v < 500 ? 40 : 20; }
double latency_p95(double v) { return v <= 0 ? 100 : v < 200 ? 100 : v < 500 ? 70 : v < 1000 ? 40 : 20; }
// Lower is better and the limits are exclusive, so 0.05 fails the second test and scores 40, not
// 70. A missing rate reads as 0 and scores 100.
double error_rate_score(double v) { return v < 0.01 ? 100 : v < 0.05 ? 70 : v < 0.1 ? 40 : 20; }
double throughput(double v) { return v > 100 ? 100 : v > 50 ? 80 : v > 20 ? 60 : 40; }
double self_sufficient(double v) { return v > 0.95 ? 100 : v > 0.9 ? 85 : v > 0.8 ? 70 : v > 0.6 ? 50 : 30; }
double first_try(double v) { return v > 0.9 ? 100 : v > 0.8 ? 80 : v > 0.6 ? 60 : 40; }
// Shallower is better; a depth of zero or less counts as full marks, and exactly 2 already drops
// to 80.
double thinking_depth(double v) { return v <= 0 ? 100 : v < 2 ? 100 : v < 3 ? 80 : v < 5 ? 60 : 40; }
// Smaller values score higher, so the input behaves like an error measure: 0.05 gives 80, while
// 0.95 gives only 40.
double confidence_acc(double v) { return v <= 0 ? 100 : v < 0.05 ? 100 : v < 0.1 ? 80 : v < 0.2 ? 60 : 40; }
// Unlike the neighbouring tables these limits are inclusive, because the input is a whole count: 4
// methods give 70, 3 give 50.
double method_coverage(double n) { return n >= 6 ? 100 : n >= 4 ? 70 : n >= 2 ? 50 : 30; }
double facts(double v) { return v > 10000 ? 100 : v > 5000 ? 80 : v > 1000 ? 60 : v > 100 ? 40 : 20; }
double procedures(double v) { return v > 2000 ? 100 : v > 1000 ? 80 : v > 500 ? 60 : 40; }
double intent_acc(double v) { return v > 0.95 ? 100 : v > 0.9 ? 85 : v > 0.8 ? 70 : 50; }
double fallback(double v) { return v < 0.02 ? 100 : v < 0.05 ? 80 : v < 0.1 ? 60 : 40; }
// A band rather than a slope: 50 to 200 inclusive is ideal, and both shorter and longer answers
// lose points. Zero or less gets a middling 50, which is more than the 40 given to a real length
// of 19.9 or 501.
double response_length(double v) {
    if (v <= 0) return 50;
    if (v >= 50 && v <= 200) return 100;
    if ((v >= 20 && v < 50) || (v > 200 && v <= 500)) return 70;
    return 40;
}
// Expects a rate per day; calculate() converts the hourly figure before calling.
double learn_rate(double v) { return v > 20 ? 100 : v > 10 ? 80 : v > 5 ? 60 : 40; }
double teacher_dependency(double v) { return v < 0.05 ? 100 : v < 0.1 ? 80 : v < 0.2 ? 60 : 40; }
double contrast_growth(double v) { return v > 500 ? 100 : v > 200 ? 80 : v > 50 ? 60 : 40; }
double pattern_extraction(double v) { return v > 100 ? 100 : v > 50 ? 80 : v > 10 ? 60 : 40; }
double cost_per_chat(double v) { return v < 0.001 ? 100 : v < 0.005 ? 80 : v < 0.01 ? 60 : 40; }
double free_chat(double v) { return v > 0.95 ? 100 : v > 0.9 ? 85 : v > 0.8 ? 70 : 50; }

// A fraction (at most 1.0) is read as a share, anything larger as a percentage capped at 100.
std::optional<double> benchmark_percent(const std::optional<Json>& benchmark) {
    // No value means the benchmark is left out of the averages altogether, which differs from a
    // score of 0 that would pull them down.
    if (!benchmark || !benchmark->is_object()) return std::nullopt;
    auto it = benchmark->find("overall_score");
    if (it == benchmark->end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // The switch sits at exactly 1.0: 0.8 becomes 80 and 1.0 becomes 100, whereas 1.5 is taken as
    // 1.5 percent and 150 is cut to 100.
    return v <= 1.0 ? v * 100.0 : std::min(v, 100.0);
}

// The grade comes from the unrounded mean, so a score of 89.96 is shown as 90.0 yet graded B+.
// Every sub-score passed in counts equally.
CategoryScore make_category(const char* name, double weight, const std::vector<double>& subs, Json details) {
    CategoryScore c;
    c.name = name;
    c.weight = weight;
    c.score = mean(subs);
    c.details = std::move(details);
    c.grade = grade_for(c.score);
    return c;
}

// Text already at or over the width is returned whole, which also keeps the unsigned subtraction
// from wrapping round.
std::string pad_right(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// The checks run from the highest limit down and each limit is inclusive, so their order matters.
// A NaN score fails every comparison and ends as F.
std::string grade_for(double score) {
    if (score >= 95) return "A+";
    if (score >= 90) return "A";
    if (score >= 85) return "B+";
    if (score >= 80) return "B";
    if (score >= 75) return "C+";
    if (score >= 70) return "C";
    if (score >= 60) return "D";
    return "F";
}

// Rounds only the copy placed in the map; the score field keeps its full precision for the
// composite.
Json CategoryScore::to_dict() const {
    return {{"name", name}, {"score", common::py_round(score, 1)}, {"weight", weight}, {"grade", grade},
            {"details", details}};
}

// The pointer refers into this result's own vector, so it is valid only while the result lives and
// its categories are not changed. An unknown name gives nullptr, which callers must check.
const CategoryScore* BrainScoreResult::category(const std::string& name) const {
    for (const auto& [key, value] : categories) {
        if (key == name) return &value;
    }
    return nullptr;
}

Json BrainScoreResult::to_dict() const {
    Json cats = Json::object();
    for (const auto& [key, value] : categories) cats[key] = value.to_dict();
    return {{"composite", common::py_round(composite, 1)},
            {"grade", grade},
            {"comparison_vs_claude", common::py_round(comparison_vs_claude, 1)},
            {"timestamp", timestamp},
            {"categories", cats}};
}

BrainScoreResult BrainScoreCalculator::calculate(const AggregatedMetrics& m, const Json& brain_stats,
                                                const std::optional<Json>& benchmark_results, double api_cost_today) {
    // The flat form: every figure under its own name at the top level.
    const Json flat = {{"total_chats", m.total_chats},
                       {"chats_per_minute", m.chats_per_minute},
                       {"latency_p50_ms", m.latency_p50_ms},
                       {"latency_p95_ms", m.latency_p95_ms},
                       {"self_sufficient_rate", m.self_sufficient_rate},
                       {"first_try_success_rate", m.first_try_success_rate},
                       {"avg_thinking_depth", m.avg_thinking_depth},
                       {"confidence_accuracy", m.confidence_accuracy},
                       {"intent_accuracy", m.intent_accuracy},
                       {"fallback_rate", m.fallback_rate},
                       {"avg_response_length", m.avg_response_length},
                       {"learn_rate_per_hour", m.learn_rate_per_hour},
                       {"error_rate", m.error_rate},
                       {"method_distribution", m.method_distribution}};
    // None of the section names looked up by the other overload exists in this map, so each figure
    // is found through the top-level fallback. The key names must match those read there exactly,
    // since a mismatch would quietly read as 0.0.
    return calculate(flat, brain_stats, benchmark_results, api_cost_today);
}

BrainScoreResult BrainScoreCalculator::calculate(const Json& aggregated, const Json& brain_stats,
                                                 const std::optional<Json>& benchmark_results, double api_cost_today) {
    // Each figure is looked up in its nested section first. Missing ones become 0.0, which is
    // favourable for latency and error rate but unfavourable for success rates.
    const double p50 = summary_value(aggregated, "performance", "latency_p50_ms");
    const double p95 = summary_value(aggregated, "performance", "latency_p95_ms");
    const double error_rate = summary_value(aggregated, "errors", "error_rate");
    const double per_minute = summary_value(aggregated, "volume", "chats_per_minute");
    const double total_chats = summary_value(aggregated, "volume", "total_chats");
    const double self_rate = summary_value(aggregated, "intelligence", "self_sufficient_rate");
    const double first_rate = summary_value(aggregated, "intelligence", "first_try_success_rate");
    const double depth = summary_value(aggregated, "intelligence", "avg_thinking_depth");
    const double conf = summary_value(aggregated, "intelligence", "confidence_accuracy");
    const double intent_accuracy = summary_value(aggregated, "quality", "intent_accuracy");
    const double fallback_rate = summary_value(aggregated, "quality", "fallback_rate");
    const double avg_length = summary_value(aggregated, "quality", "avg_response_length");
    const double learn_per_hour = summary_value(aggregated, "learning", "learn_rate_per_hour");

    const Json& distributions = section_of(aggregated, "distributions");
    // Held as a copy because the next line may replace it with the flat form's map, and a
    // reference could not be rebound.
    Json methods = section_of(distributions, "method");
    if (methods.empty()) methods = section_of(aggregated, "method_distribution");
    // Counts distinct method names, not how often each was used, so four methods with one use
    // apiece score 70.
    const double unique_methods = static_cast<double>(methods.size());

    const Json& knowledge = section_of(brain_stats, "knowledge");
    const Json& reasoning = section_of(brain_stats, "reasoning");
    const Json& language = section_of(brain_stats, "language");
    const double total_facts = number_at(knowledge, "total_facts");
    const double procs = number_at(reasoning, "procedures");
    const double contrasts = number_at(reasoning, "contrasts");
    const double patterns = number_at(language, "patterns_learned");
    // This chat count comes from the hub statistics and serves only the teacher ratio; the cost
    // per chat uses total_chats from the metrics summary.
    const double hub_chats = number_at(brain_stats, "total_chats");
    const double teacher_calls = number_at(brain_stats, "teacher_calls");
    const Json& fact_categories = section_of(knowledge, "categories");
    int rich = 0;
    for (const auto& [name, count] : fact_categories.items()) {
        // A fact category counts as rich only above 50 entries; exactly 50 does not qualify.
        if (count.is_number() && count.get<double>() > 50) ++rich;
    }
    // The share of rich categories: 4 out of 10 gives 0.4, later shown as a domain score of 40.
    // The minimum divisor of 1 makes an empty set yield 0 rather than NaN.
    const double coverage = static_cast<double>(rich) / std::max<double>(static_cast<double>(fact_categories.size()), 1);
    const std::optional<double> bench = benchmark_percent(benchmark_results);

    BrainScoreResult r;
    {
        // With every input missing the four sub-scores are 100, 100, 100 and 40, so this category
        // still averages 85.
        const double a = latency_p50(p50), b = latency_p95(p95), c = error_rate_score(error_rate), d = throughput(per_minute);
        r.categories.emplace_back("performance",
                                  make_category("performance", 0.15, {a, b, c, d},
                                                {{"latency_p50_score", sub(a)},
                                                 {"latency_p95_score", sub(b)},
                                                 {"error_rate_score", sub(c)},
                                                 {"throughput_score", sub(d)}}));
    }
    {
        const double a = self_sufficient(self_rate), b = first_try(first_rate), c = thinking_depth(depth),
                     d = confidence_acc(conf), e = method_coverage(unique_methods);
        r.categories.emplace_back("intelligence",
                                  make_category("intelligence", 0.25, {a, b, c, d, e},
                                                {{"self_sufficient_score", sub(a)},
                                                 {"first_try_success_score", sub(b)},
                                                 {"thinking_depth_score", sub(c)},
                                                 {"confidence_accuracy_score", sub(d)},
                                                 {"method_coverage_score", sub(e)},
                                                 {"unique_methods", static_cast<int64_t>(unique_methods)}}));
    }
    {
        const double a = facts(total_facts), b = procedures(procs), c = std::min(coverage * 100.0, 100.0);
        std::vector<double> subs{a, b, c};
        Json details = {{"facts_score", sub(a)},
                        {"facts_count", static_cast<int64_t>(total_facts)},
                        {"procedures_score", sub(b)},
                        {"procedures_count", static_cast<int64_t>(procs)},
                        {"domain_score", common::py_round(c, 1)},
                        {"domain_coverage", common::py_round(coverage, 4)}};
        // The benchmark joins as a fourth equal sub-score, so the divisor grows only when it
        // exists. Sub-scores of 20, 40 and 0 average 20 alone and 35 with a benchmark of 80.
        if (bench) {
            subs.push_back(*bench);
            details["benchmark_score"] = common::py_round(*bench, 1);
        }
        r.categories.emplace_back("knowledge", make_category("knowledge", 0.2, subs, std::move(details)));
    }
    {
        const double a = intent_acc(intent_accuracy), b = fallback(fallback_rate), c = response_length(avg_length);
        std::vector<double> subs{a, b, c};
        Json details = {{"intent_accuracy_score", sub(a)}, {"fallback_rate_score", sub(b)},
                        {"response_length_score", sub(c)}};
        // The same benchmark value also enters this average, so it influences the composite
        // through two categories.
        if (bench) {
            subs.push_back(*bench);
            details["benchmark_score"] = common::py_round(*bench, 1);
        }
        r.categories.emplace_back("quality", make_category("quality", 0.25, subs, std::move(details)));
    }
    {
        const double per_day = learn_per_hour * 24.0;
        // With no hub chats the ratio is taken as 0, which earns the full teacher dependency
        // score.
        const double ratio = hub_chats > 0 ? teacher_calls / hub_chats : 0.0;
        // The first table gets the daily figure: 0.5 per hour becomes 12 per day and scores 80.
        const double a = learn_rate(per_day), b = teacher_dependency(ratio), c = contrast_growth(contrasts),
                     d = pattern_extraction(patterns);
        r.categories.emplace_back("learning",
                                  make_category("learning", 0.1, {a, b, c, d},
                                                {{"learn_rate_score", sub(a)},
                                                 {"learn_rate_per_day", common::py_round(per_day, 1)},
                                                 {"teacher_dependency_score", sub(b)},
                                                 {"teacher_ratio", common::py_round(ratio, 4)},
                                                 {"contrast_growth_score", sub(c)},
                                                 {"contrasts_count", static_cast<int64_t>(contrasts)},
                                                 {"pattern_extraction_score", sub(d)},
                                                 {"patterns_learned", static_cast<int64_t>(patterns)}}));
    }
    {
        // The divisor is at least 1, so a cost recorded without any chats is charged as if to a
        // single chat. A cost of 2.0 over 1000 chats gives 0.002 and scores 80.
        const double per_chat = api_cost_today / std::max(total_chats, 1.0);
        // The self-sufficient rate is scored a second time here, through a different table than in
        // the intelligence category.
        const double a = cost_per_chat(per_chat), b = free_chat(self_rate);
        r.categories.emplace_back("cost", make_category("cost", 0.05, {a, b},
                                                        {{"cost_per_chat_score", sub(a)},
                                                         {"cost_per_chat", common::py_round(per_chat, 6)},
                                                         {"total_api_cost", common::py_round(api_cost_today, 4)},
                                                         {"free_chat_score", sub(b)},
                                                         {"free_chat_pct", common::py_round(self_rate, 4)}}));
    }
    // For empty inputs the parts are 12.75, 15, 4, 16.67, 5.5 and 3.75, adding up to about 57.67.
    for (const auto& [name, c] : r.categories) r.composite += c.score * c.weight;
    r.grade = grade_for(r.composite);
    r.comparison_vs_claude = r.composite;  // a baseline of 100 makes the percentage the composite itself
    r.timestamp = clock_();
    // The history keeps its own copy, so a caller changing the returned result does not affect
    // trend().
    history_.push_back(r);
    return r;
}

Json BrainScoreCalculator::trend(double days) const {
    const double since = clock_() - days * 86400.0;
    Json out = Json::array();
    for (const auto& r : history_) {
        // The lower edge is inclusive: a result stamped exactly at the cutoff stays, so trend(0)
        // still returns one computed at this very instant.
        if (r.timestamp < since) continue;
        Json cats = Json::object();
        // Only the rounded category scores go into a trend row; the details stay behind in
        // history_.
        for (const auto& [name, c] : r.categories) cats[name] = common::py_round(c.score, 1);
        out.push_back({{"timestamp", r.timestamp},
                       {"composite", common::py_round(r.composite, 1)},
                       {"grade", r.grade},
                       {"categories", cats}});
    }
    return out;
}

std::string BrainScoreCalculator::summary_text(const BrainScoreResult& result) {
    std::vector<std::string> lines;
    lines.push_back("BrainScore: " + common::fixed_text(result.composite, 1) + "/100 (" + result.grade + ")");
    lines.push_back("vs Claude baseline: " + common::fixed_text(result.comparison_vs_claude, 1) + "%");
    lines.emplace_back();
    // Sorts pointers so that neither the categories nor their details are copied and the result
    // keeps its own order.
    std::vector<const CategoryScore*> order;
    for (const auto& [name, c] : result.categories) order.push_back(&c);
    // Stability matters because intelligence and quality share the weight 0.25; they keep their
    // order from the result.
    std::stable_sort(order.begin(), order.end(),
                     [](const CategoryScore* a, const CategoryScore* b) { return a->weight > b->weight; });
    for (const CategoryScore* c : order) {
        // One mark stands for five points, with fractions cut off: 66.7 / 5 is 13.3, giving 13
        // marks. The clamp keeps both string lengths between 0 and 20 before they are cast to an
        // unsigned size.
        const int filled = std::clamp(static_cast<int>(c->score / 5.0), 0, 20);
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(20 - filled), '-') + "]";
        std::string score = common::fixed_text(c->score, 1);
        // Padding to five characters lines up 60.0 with 100.0.
        if (score.size() < 5) score.insert(0, 5 - score.size(), ' ');
        lines.push_back("  " + pad_right(c->name, 14) + " " + bar + " " + score + " (" + c->grade +
                        ")  weight=" + common::percent_text(c->weight, 0));
    }
    lines.emplace_back();
    // A result without this category simply omits the line, and a missing detail prints as 0.
    if (const auto* perf = result.category("performance")) {
        lines.push_back("  Latency p50 sub-score: " +
                        common::fixed_text(perf->details.value("latency_p50_score", 0.0), 0));
    }
    if (const auto* intel = result.category("intelligence")) {
        lines.push_back("  Self-sufficient sub-score: " +
                        common::fixed_text(intel->details.value("self_sufficient_score", 0.0), 0));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines only, so the text ends without one.
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace pipeline::brain::v2::metrics
