/*
 * Gathers per-chat events in memory and answers questions about them as rates, percentiles,
 * distributions and hourly counts. Each event enters through record(), which updates a bounded
 * event buffer, a bounded latency buffer, running totals, and intent, method and hour counters
 * under one mutex. Trimming the buffers leaves the totals alone, so rates cover the time since
 * construction or the last reset() while percentiles cover only the retained samples. Helpers
 * ending in _locked expect the caller to hold mu_, which lets snapshot() combine them into one
 * consistent view.
 */
#include "pipeline/brain/v2/metrics/collector.h"

#include <algorithm>
#include <cmath>

#include "common/num.h"
#include "pipeline/brain/v2/metrics/time_series.h"

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {

// Descending by count; stable, so equal counts keep their first-seen order.
template <typename Pair, typename CountOf>
std::vector<const Pair*> by_count(const std::vector<Pair>& items, CountOf count_of) {
    // The pointers refer into the caller's vector, so they hold only while it is unchanged; both
    // callers use them with mu_ held.
    std::vector<const Pair*> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(&item);
    std::stable_sort(out.begin(), out.end(),
                     [&](const Pair* a, const Pair* b) { return count_of(*a) > count_of(*b); });
    return out;
}

}  // namespace

// The error key is present in every map and holds null when there was no error.
Json MetricEvent::to_dict() const {
    return Json{{"timestamp", timestamp},     {"event_type", event_type},
                {"latency_ms", latency_ms},   {"intent_type", intent_type},
                {"method_used", method_used}, {"thinking_levels", thinking_levels},
                {"confidence", confidence},   {"success", success},
                {"escalated", escalated},     {"response_length", response_length},
                {"session_id", session_id},   {"error", error ? Json(*error) : Json(nullptr)},
                {"category", category},       {"learned", learned}};
}

std::string utc_hour_key(double epoch_seconds) {
    // A NaN or infinite time is treated as 0, because converting it to an integer hour would be
    // undefined.
    const double t = std::isfinite(epoch_seconds) ? std::floor(epoch_seconds) : 0.0;
    const int hour = static_cast<int>(common::floor_mod(t, 86400.0) / 3600);
    // The hour is padded to two digits, so within a day the text order of keys matches time order.
    // For 90000 seconds the remainder is 3600, which gives T01.
    return utc_date(t) + (hour < 10 ? "T0" : "T") + std::to_string(hour);
}

// The start time is read through the clock_ member, so clock_ must be declared before start_time_
// in the class; members initialise in declaration order.
MetricCollector::MetricCollector(std::size_t max_events, common::Clock clock)
    : max_events_(max_events), clock_(std::move(clock)), start_time_(clock_()) {}

// One lock spans all the updates, so a reader never sees an event counted in one total but not yet
// in another.
void MetricCollector::record(const MetricEvent& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    // With a capacity of 1000, the 1001st event drops the oldest 100 and leaves 901. With a
    // capacity of 5 a tenth rounds down to 0, so one event is dropped instead.
    if (events_.size() > max_events_) {
        // A tenth at once keeps trimming rare; at least one, so a tiny capacity still bounds the buffer.
        const std::size_t drop = std::min(events_.size(), std::max<std::size_t>(max_events_ / 10, 1));
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(drop));
    }

    // These totals are never reduced when old events are trimmed.
    ++total_chats_;
    latency_sum_ += event.latency_ms;
    if (event.escalated) ++total_escalations_;
    // A chat that failed without being escalated counts neither as a self answer nor as an
    // escalation, so the two rates need not add up to 1.
    if (!event.escalated && event.success) ++total_self_answers_;
    if (event.error) ++total_errors_;
    if (event.learned) ++total_learned_;

    // Samples keep arrival order, so erasing from the front removes the oldest. Dropping a fixed
    // 1000 needs a cap of at least 999, or the range would run past the end.
    latency_samples_.push_back(event.latency_ms);
    if (latency_samples_.size() > _MAX_LATENCY_SAMPLES)
        latency_samples_.erase(latency_samples_.begin(), latency_samples_.begin() + 1000);

    // The index maps a name to its position in intents_, which keeps first-seen order. For a new
    // name the current size is the position it is about to take; an existing name leaves the index
    // unchanged. Positions stay valid because entries are only appended until reset() clears both
    // containers.
    auto [it, fresh] = intent_index_.try_emplace(event.intent_type, intents_.size());
    if (fresh) intents_.emplace_back(event.intent_type, IntentCount{});
    IntentCount& ic = intents_[it->second].second;
    ++ic.count;
    if (event.success) ++ic.success_count;
    auto [mt, mfresh] = method_index_.try_emplace(event.method_used, methods_.size());
    if (mfresh) methods_.emplace_back(event.method_used, 0);
    ++methods_[mt->second].second;

    // The bucket follows the event's own timestamp rather than the current time, so an event
    // recorded late still counts towards the hour it carries.
    ++hourly_[utc_hour_key(event.timestamp)];
    while (hourly_.size() > _MAX_HOURLY_BUCKETS) hourly_.erase(hourly_.begin());
}

MetricEvent MetricCollector::record_chat(double latency_ms, const std::string& intent_type,
                                         const std::string& method_used, int64_t thinking_levels,
                                         double confidence, bool success, bool escalated,
                                         int64_t response_length, const std::string& session_id,
                                         std::optional<std::string> error, const std::string& category,
                                         bool learned) {
    MetricEvent e;
    e.timestamp = clock_();
    // The first match names the event: an escalated chat that also learned something is labelled
    // escalate. Only the label is exclusive, since record() counts from the flags and still adds
    // that chat to total_learned_.
    if (error) {
        e.event_type = "error";
    } else if (escalated) {
        e.event_type = "escalate";
    } else if (learned) {
        e.event_type = "learn";
    } else if (thinking_levels > 1) {
        e.event_type = "think";
    } else {
        e.event_type = "chat";
    }
    e.latency_ms = latency_ms;
    e.intent_type = intent_type;
    e.method_used = method_used;
    e.thinking_levels = thinking_levels;
    e.confidence = confidence;
    e.success = success;
    e.escalated = escalated;
    e.response_length = response_length;
    e.session_id = session_id;
    // Moved only after the type was chosen above, since that choice tests the same parameter.
    e.error = std::move(error);
    e.category = category;
    e.learned = learned;
    // record() takes the mutex itself, so it is called here without holding it.
    record(e);
    return e;
}

// Requires mu_ to be held. Before the first chat the rate is 0.0 instead of a division by zero.
double MetricCollector::rate_locked(int64_t part) const {
    return total_chats_ > 0 ? static_cast<double>(part) / static_cast<double>(total_chats_) : 0.0;
}

int64_t MetricCollector::total_chats() const {
    std::lock_guard lock(mu_);
    return total_chats_;
}
double MetricCollector::self_sufficient_rate() const {
    std::lock_guard lock(mu_);
    return rate_locked(total_self_answers_);
}
double MetricCollector::escalation_rate() const {
    std::lock_guard lock(mu_);
    return rate_locked(total_escalations_);
}
double MetricCollector::error_rate() const {
    std::lock_guard lock(mu_);
    return rate_locked(total_errors_);
}
double MetricCollector::avg_latency_ms() const {
    std::lock_guard lock(mu_);
    // Averages over every chat since the last reset, including those whose samples were already
    // trimmed.
    return total_chats_ > 0 ? latency_sum_ / static_cast<double>(total_chats_) : 0.0;
}

std::vector<double> MetricCollector::sorted_samples_locked() const {
    // Sorts a copy, because the stored samples must stay in arrival order for trimming to remove
    // the oldest.
    std::vector<double> v(latency_samples_.begin(), latency_samples_.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Expects ascending input and returns an actual sample without interpolating. With 10 samples and
// p = 0.95, k is 8.55, so index 8, the ninth smallest, is returned.
double MetricCollector::percentile_locked(const std::vector<double>& sorted, double p) const {
    if (sorted.empty()) return 0.0;
    const double last = static_cast<double>(sorted.size() - 1);
    const double k = p * last;
    // Truncation toward zero, then clamped; a NaN `p` reads as the first sample.
    std::size_t idx = 0;
    // Testing the upper end first keeps a p above 1 from producing an index outside the vector,
    // and also covers a single sample, where last is 0.
    if (k >= last) {
        idx = sorted.size() - 1;
    } else if (k > 0) {
        idx = static_cast<std::size_t>(k);
    }
    return sorted[idx];
}

double MetricCollector::latency_percentile(double p) const {
    std::lock_guard lock(mu_);
    return percentile_locked(sorted_samples_locked(), p);
}

Json MetricCollector::intents_locked() const {
    const double total = total_chats_ > 0 ? static_cast<double>(total_chats_) : 1.0;
    Json out = Json::object();
    // Entries are inserted from most to least frequent; whether readers see that order depends on
    // common::Json keeping insertion order.
    for (const auto* item : by_count(intents_, [](const auto& i) { return i.second.count; })) {
        // The count is at least 1, because record() increments an entry as soon as it creates it,
        // so the success rate can divide by it.
        const IntentCount& c = item->second;
        out[item->first] =
            Json{{"count", c.count},
                 {"success_count", c.success_count},
                 {"success_rate", static_cast<double>(c.success_count) / static_cast<double>(c.count)},
                 {"pct", static_cast<double>(c.count) / total}};
    }
    return out;
}

Json MetricCollector::methods_locked() const {
    Json out = Json::object();
    for (const auto* item : by_count(methods_, [](const auto& m) { return m.second; }))
        out[item->first] = item->second;
    return out;
}

Json MetricCollector::intent_distribution() const {
    std::lock_guard lock(mu_);
    return intents_locked();
}

Json MetricCollector::method_distribution() const {
    std::lock_guard lock(mu_);
    return methods_locked();
}

Json MetricCollector::hourly_trend(int hours) const {
    std::lock_guard lock(mu_);
    const double now = clock_();
    Json out = Json::array();
    // Runs from the oldest hour to the current one: for 3 hours at 10:30 UTC the rows are 08, 09
    // and 10. Hours without a bucket appear with 0 chats, and a count of zero or less gives an
    // empty array.
    for (int h = hours - 1; h >= 0; --h) {
        const std::string key = utc_hour_key(now - h * 3600.0);
        auto it = hourly_.find(key);
        out.push_back(Json{{"hour", key}, {"chats", it == hourly_.end() ? 0 : it->second}});
    }
    return out;
}

std::vector<MetricEvent> MetricCollector::recent_events(std::size_t count) const {
    std::lock_guard lock(mu_);
    // Asking for more events than are buffered returns all of them, oldest first.
    const std::size_t n = std::min(count, events_.size());
    return {events_.end() - static_cast<std::ptrdiff_t>(n), events_.end()};
}

std::vector<MetricEvent> MetricCollector::events_since(double timestamp) const {
    std::lock_guard lock(mu_);
    // Walks back from the newest event and stops at the first one not later than the given time,
    // so it relies on events being recorded in time order. An event stamped exactly at that time
    // is left out.
    auto first = events_.end();
    while (first != events_.begin() && std::prev(first)->timestamp > timestamp) --first;
    return {first, events_.end()};
}

// Counts buffered events only, so after trimming it is lower than total_chats().
std::size_t MetricCollector::events_count() const {
    std::lock_guard lock(mu_);
    return events_.size();
}

// The index maps and their vectors must be cleared together, since a leftover position would point
// into an emptied vector. The start time moves as well, so uptime and rates cover the same period.
void MetricCollector::reset() {
    std::lock_guard lock(mu_);
    events_.clear();
    latency_samples_.clear();
    intents_.clear();
    intent_index_.clear();
    methods_.clear();
    method_index_.clear();
    hourly_.clear();
    total_chats_ = total_escalations_ = total_errors_ = total_self_answers_ = total_learned_ = 0;
    latency_sum_ = 0.0;
    start_time_ = clock_();
}

Json MetricCollector::snapshot() const {
    std::lock_guard lock(mu_);
    const double now = clock_();
    // Sorted once and shared by the three percentiles below. The _locked helpers are used
    // throughout because the public getters would try to take mu_ again.
    const std::vector<double> sorted = sorted_samples_locked();
    return Json{{"timestamp", now},
                {"uptime_seconds", now - start_time_},
                {"total_chats", total_chats_},
                {"total_self_answers", total_self_answers_},
                {"total_escalations", total_escalations_},
                {"total_errors", total_errors_},
                {"total_learned", total_learned_},
                {"self_sufficient_rate", rate_locked(total_self_answers_)},
                {"escalation_rate", rate_locked(total_escalations_)},
                {"error_rate", rate_locked(total_errors_)},
                {"avg_latency_ms", total_chats_ > 0 ? latency_sum_ / static_cast<double>(total_chats_) : 0.0},
                {"latency_p50", percentile_locked(sorted, 0.5)},
                {"latency_p95", percentile_locked(sorted, 0.95)},
                {"latency_p99", percentile_locked(sorted, 0.99)},
                {"intent_distribution", intents_locked()},
                {"method_distribution", methods_locked()},
                {"events_count", events_.size()}};
}

MetricCollector& get_collector() {
    // Created once even when two threads ask first at the same moment; never destroyed, so a background
    // thread recording at exit never meets a destroyed collector.
    static MetricCollector* collector = new MetricCollector();
    return *collector;
}

}  // namespace pipeline::brain::v2::metrics
