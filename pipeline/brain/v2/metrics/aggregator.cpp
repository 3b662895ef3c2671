/*
 * Copies collector events into the aggregator's own records, reduces a list of them to one
 * AggregatedMetrics, and turns summaries into Json. aggregate first picks out the chats, which
 * feed the volume, latency, intelligence and quality figures, then walks the whole list again for
 * learning and errors. Its figures stay unrounded; compare reads them that way and to_dict rounds
 * them for output. The clock is used just for the start and end of a period whose events give no
 * time.
 */
#include "pipeline/brain/v2/metrics/aggregator.h"

#include <algorithm>
#include <cmath>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/metrics/collector.h"

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace aggregator {

// The two MetricEvent types share a name: unqualified it is the aggregator's, with metrics:: the
// collector's. actual_correct is not set here, so converted events add nothing to
// confidence_accuracy.
MetricEvent from_collector(const metrics::MetricEvent& e) {
    MetricEvent out;
    out.timestamp = e.timestamp;
    // A collector "learn" event also becomes a chat, so it reaches items_learned through its
    // learned flag and not through its type.
    out.event_type = e.event_type == "error" ? "error" : "chat";
    out.intent = e.intent_type;
    out.method = e.method_used;
    out.category = e.category;
    out.latency_ms = e.latency_ms;
    out.self_sufficient = e.success && !e.escalated;
    out.escalated = e.escalated;
    out.thinking_levels = e.thinking_levels;
    out.confidence = e.confidence;
    out.response_length = e.response_length;
    out.learned_item = e.learned;
    out.error = e.error;
    return out;
}

std::vector<MetricEvent> from_collector(const std::vector<metrics::MetricEvent>& events) {
    std::vector<MetricEvent> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(from_collector(e));
    return out;
}

}  // namespace aggregator

namespace {

// Linear interpolation between the two nearest ranks of sorted values.
double interpolated(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    // k is a fractional index into the sorted values. For 100, 200, 300 and p = 95 it is 0.95 * 2
    // = 1.9, which gives 200 * 0.1 + 300 * 0.9 = 290.
    const double k = p / 100.0 * static_cast<double>(sorted.size() - 1);
    const double f = std::floor(k);
    const double c = std::ceil(k);
    const auto at = [&](double i) { return sorted[static_cast<std::size_t>(i)]; };
    // On a whole rank both weights below would be 0 and the result would be 0 instead of the value
    // itself.
    if (f == c) return at(f);
    return at(f) * (c - k) + at(c) * (k - f);
}

// Adds one to the lower-cased name, so "Define" and "define" share an entry. Empty names are
// skipped, so the counts of a distribution can add up to less than total_chats.
void count_name(Json& map, const std::string& name) {
    if (name.empty()) return;
    const std::string key = common::lower(name);
    auto it = map.find(key);
    if (it == map.end()) {
        map[key] = 1;
    } else {
        *it = it->get<int64_t>() + 1;
    }
}

// The twenty compared metrics in summary order, with whether a lower value is better.
std::vector<std::pair<const char*, Json>> compared_values(const AggregatedMetrics& m) {
    // compare pairs two of these lists by index, so the order must not depend on the values in m.
    return {{"total_chats", m.total_chats},
            {"chats_per_minute", m.chats_per_minute},
            {"latency_avg_ms", m.latency_avg_ms},
            {"latency_p50_ms", m.latency_p50_ms},
            {"latency_p95_ms", m.latency_p95_ms},
            {"latency_p99_ms", m.latency_p99_ms},
            {"latency_min_ms", m.latency_min_ms},
            {"latency_max_ms", m.latency_max_ms},
            {"self_sufficient_rate", m.self_sufficient_rate},
            {"escalation_rate", m.escalation_rate},
            {"first_try_success_rate", m.first_try_success_rate},
            {"avg_thinking_depth", m.avg_thinking_depth},
            {"confidence_accuracy", m.confidence_accuracy},
            {"intent_accuracy", m.intent_accuracy},
            {"fallback_rate", m.fallback_rate},
            {"avg_response_length", m.avg_response_length},
            {"items_learned", m.items_learned},
            {"learn_rate_per_hour", m.learn_rate_per_hour},
            {"error_rate", m.error_rate},
            {"error_count", m.error_count}};
}
// These must match the spelling in compared_values, since a name not found here is judged as
// higher is better. confidence_accuracy belongs here because it holds a mean error.
constexpr std::string_view LOWER_IS_BETTER[] = {
    "latency_avg_ms", "latency_p50_ms",  "latency_p95_ms",      "latency_p99_ms",
    "latency_min_ms", "latency_max_ms",  "fallback_rate",       "error_rate",
    "error_count",    "escalation_rate", "confidence_accuracy", "avg_thinking_depth",
};

// A value that is not a number counts as 0.
Json number_or_zero(const Json& v) {
    // NaN and infinity would otherwise spread into change and change_pct. Finite numbers keep
    // their Json type, so an integer count stays an integer in the output.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return 0.0;
    return v.is_number() ? v : Json(0);
}

}  // namespace

// Matches the label exactly, including case, by scanning PERIODS.
std::optional<double> period_seconds(std::string_view label) {
    for (const auto& [name, seconds] : PERIODS)
        if (name == label) return seconds;
    return std::nullopt;
}

AggregatedMetrics MetricAggregator::aggregate(const std::vector<aggregator::MetricEvent>& events,
                                              const std::string& period) const {
    AggregatedMetrics m;
    m.period = period;
    const double now = clock_();
    // Leaving early also keeps events.size() above 0 for the error_rate division at the end.
    if (events.empty()) {
        m.start_time = m.end_time = now;
        return m;
    }

    // Points into events, so nothing is copied; the list must stay unchanged during the call.
    std::vector<const aggregator::MetricEvent*> chats;
    std::optional<double> start, end;
    for (const auto& e : events) {
        if (e.event_type == "chat") chats.push_back(&e);
        // A timestamp of 0 or less counts as not set and does not stretch the period. Events of
        // every type take part, so an error can set the end time.
        if (e.timestamp > 0) {
            start = start ? std::min(*start, e.timestamp) : e.timestamp;
            end = end ? std::max(*end, e.timestamp) : e.timestamp;
        }
    }
    m.start_time = start.value_or(now);
    m.end_time = end.value_or(now);
    // The floor of one millisecond avoids dividing by zero when all times are equal. A single chat
    // then gives 1 / (0.001 / 60) = 60000 chats per minute.
    const double duration = std::max(m.end_time - m.start_time, 0.001);

    m.total_chats = static_cast<int64_t>(chats.size());
    m.chats_per_minute = static_cast<double>(m.total_chats) / (duration / 60.0);

    std::vector<double> latencies;
    for (const auto* e : chats)
        if (e->latency_ms > 0) latencies.push_back(e->latency_ms);
    if (!latencies.empty()) {
        // interpolated, front and back all rely on ascending order.
        std::sort(latencies.begin(), latencies.end());
        double sum = 0.0;
        for (double v : latencies) sum += v;
        m.latency_avg_ms = sum / static_cast<double>(latencies.size());
        m.latency_p50_ms = interpolated(latencies, 50);
        m.latency_p95_ms = interpolated(latencies, 95);
        m.latency_p99_ms = interpolated(latencies, 99);
        m.latency_min_ms = latencies.front();
        m.latency_max_ms = latencies.back();
    }

    // At least 1, so a period with events but no chats gets rates of 0 instead of 0 / 0.
    const double total = static_cast<double>(std::max<std::size_t>(chats.size(), 1));
    int64_t self = 0, escalated = 0, first_try = 0, known_intent = 0, unknown_intent = 0;
    double depth = 0.0, conf_error = 0.0, length_sum = 0.0;
    int64_t judged = 0, lengths = 0;
    for (const auto* e : chats) {
        if (e->self_sufficient) ++self;
        if (e->escalated) ++escalated;
        if (e->thinking_levels == 1 && e->self_sufficient) ++first_try;
        depth += static_cast<double>(e->thinking_levels);
        // Only chats with a known outcome are judged: confidence 0.4 on a correct answer adds an
        // error of 0.6.
        if (e->actual_correct) {
            conf_error += std::fabs(e->confidence - (*e->actual_correct ? 1.0 : 0.0));
            ++judged;
        }
        const std::string intent = common::lower(e->intent);
        // A chat with an empty intent counts as neither known nor unknown but stays in total, so
        // intent_accuracy and fallback_rate may add up to less than 1.
        if (intent == "unknown") {
            ++unknown_intent;
        } else if (!intent.empty()) {
            ++known_intent;
        }
        if (e->response_length > 0) {
            length_sum += static_cast<double>(e->response_length);
            ++lengths;
        }
        count_name(m.intent_distribution, e->intent);
        count_name(m.method_distribution, e->method);
        count_name(m.category_distribution, e->category);
    }
    m.self_sufficient_rate = static_cast<double>(self) / total;
    m.escalation_rate = static_cast<double>(escalated) / total;
    m.first_try_success_rate = static_cast<double>(first_try) / total;
    m.avg_thinking_depth = chats.empty() ? 0.0 : depth / static_cast<double>(chats.size());
    m.confidence_accuracy = judged > 0 ? conf_error / static_cast<double>(judged) : 0.0;
    m.intent_accuracy = static_cast<double>(known_intent) / total;
    m.fallback_rate = static_cast<double>(unknown_intent) / total;
    m.avg_response_length = lengths > 0 ? length_sum / static_cast<double>(lengths) : 0.0;

    // Covers events of every type, not just chats. Each test is a single "or", so an event that
    // meets both halves still counts once; an empty error text alone does not count.
    for (const auto& e : events) {
        if (e.event_type == "learn" || e.learned_item) ++m.items_learned;
        if ((e.error && !e.error->empty()) || e.event_type == "error") ++m.error_count;
    }
    m.learn_rate_per_hour = static_cast<double>(m.items_learned) / (duration / 3600.0);
    // The divisor is all events, unlike the chat-based rates above.
    m.error_rate = static_cast<double>(m.error_count) / static_cast<double>(events.size());
    return m;
}

Json MetricAggregator::compare(const AggregatedMetrics& current, const AggregatedMetrics& previous) {
    Json out = Json::object();
    const auto cur_values = compared_values(current);
    const auto prev_values = compared_values(previous);
    for (std::size_t i = 0; i < cur_values.size(); ++i) {
        const char* name = cur_values[i].first;
        const Json cur_raw = number_or_zero(cur_values[i].second);
        const Json prev_raw = number_or_zero(prev_values[i].second);
        const double cur = cur_raw.get<double>();
        const double prev = prev_raw.get<double>();
        const double change = cur - prev;
        double pct = 0.0;
        // Dividing by the absolute previous value keeps the sign of the change. From 0 there is no
        // ratio, so a change of whatever size is reported as 100.
        if (prev != 0) {
            pct = change / std::fabs(prev) * 100.0;
        } else if (change != 0) {
            pct = 100.0;
        }
        std::string trend = "stable";
        // Stable needs both limits to hold. From 1000 to 1000.01 is just 0.001 %, but the change
        // of 0.01 exceeds its limit, so the row gets a direction even though change_pct rounds to
        // 0. A change of exactly 0 is always stable, so "declining" below never means "equal".
        if (!(std::fabs(pct) < 0.01 && std::fabs(change) < 0.001)) {
            const bool lower = std::find(std::begin(LOWER_IS_BETTER), std::end(LOWER_IS_BETTER), name) !=
                               std::end(LOWER_IS_BETTER);
            trend = (lower ? change < 0 : change > 0) ? "improving" : "declining";
        }
        // Rounding comes after the trend is chosen, and the two input values are passed on
        // unrounded.
        out[name] = Json{{"current", cur_raw},
                         {"previous", prev_raw},
                         {"change", common::py_round(change, 6)},
                         {"change_pct", common::py_round(pct, 2)},
                         {"trend", trend}};
    }
    return out;
}

// Rates keep four decimals, so 2 / 3 becomes 0.6667; milliseconds keep two. Times and counts pass
// through as they are, and m itself is not changed.
Json MetricAggregator::to_dict(const AggregatedMetrics& m) {
    using common::py_round;
    return Json{
        {"period", m.period},
        {"start_time", m.start_time},
        {"end_time", m.end_time},
        {"volume", {{"total_chats", m.total_chats}, {"chats_per_minute", py_round(m.chats_per_minute, 4)}}},
        {"performance",
         {{"latency_avg_ms", py_round(m.latency_avg_ms, 2)},
          {"latency_p50_ms", py_round(m.latency_p50_ms, 2)},
          {"latency_p95_ms", py_round(m.latency_p95_ms, 2)},
          {"latency_p99_ms", py_round(m.latency_p99_ms, 2)},
          {"latency_min_ms", py_round(m.latency_min_ms, 2)},
          {"latency_max_ms", py_round(m.latency_max_ms, 2)}}},
        {"intelligence",
         {{"self_sufficient_rate", py_round(m.self_sufficient_rate, 4)},
          {"escalation_rate", py_round(m.escalation_rate, 4)},
          {"first_try_success_rate", py_round(m.first_try_success_rate, 4)},
          {"confidence_accuracy", py_round(m.confidence_accuracy, 4)},
          {"avg_thinking_depth", py_round(m.avg_thinking_depth, 2)}}},
        {"quality",
         {{"intent_accuracy", py_round(m.intent_accuracy, 4)},
          {"fallback_rate", py_round(m.fallback_rate, 4)},
          {"avg_response_length", py_round(m.avg_response_length, 1)}}},
        {"learning",
         {{"items_learned", m.items_learned}, {"learn_rate_per_hour", py_round(m.learn_rate_per_hour, 2)}}},
        {"errors", {{"error_rate", py_round(m.error_rate, 4)}, {"error_count", m.error_count}}},
        {"distributions",
         {{"intent", m.intent_distribution},
          {"method", m.method_distribution},
          {"category", m.category_distribution}}},
    };
}

}  // namespace pipeline::brain::v2::metrics
