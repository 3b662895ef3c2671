/*
 * Collects outcomes per topic and turns them into trends on request. Both ways of adding data end
 * in add_locked, which must keep the series map, the two topic lists, the position map and the
 * point counter in step. Both ways of analysing end in analyze_locked, which runs trend_of over
 * the whole series and, with enough points, over each half. Public methods take the mutex and the
 * _locked helpers expect it to be held, because std::mutex cannot be locked again by the same
 * thread.
 */
#include "pipeline/brain/v2/reasoning/trend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/num.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

// A series is cyclic when at least 40 % of its neighbouring differences change sign.
bool is_cyclic(const std::vector<double>& v) {
    // The product test below needs strictly opposite signs, so a flat step hides a turn: 1, 0, 0,
    // 1 has differences -1, 0, 1 and no change. For 1, 0, 1, 0, 1, 0 there are 4 changes in 5
    // differences, above the limit of 2.
    if (v.size() < 4) return false;
    std::vector<double> diffs;
    for (std::size_t i = 1; i < v.size(); ++i) diffs.push_back(v[i] - v[i - 1]);
    std::size_t changes = 0;
    for (std::size_t i = 1; i < diffs.size(); ++i)
        if (diffs[i] * diffs[i - 1] < 0) ++changes;
    return static_cast<double>(changes) >= 0.4 * static_cast<double>(diffs.size());
}

std::string projection_for(const std::string& name, const std::string& direction) {
    if (direction == "rising") return name + " กำลังดีขึ้น — ลงทุนเรียนรู้เพิ่มเติมได้";
    if (direction == "falling") return name + " กำลังแย่ลง — ต้องทบทวนวิธีการ";
    if (direction == "cyclic") return name + " เป็นรอบ — รอจังหวะที่เหมาะสม";
    // Reached for any other direction, not just "stable"; shift entries bring their own text and
    // do not come through here.
    return name + " คงที่ — ระดับปัจจุบันเพียงพอ";
}

}  // namespace

Json Trend::to_dict() const {
    return Json{{"name", name},
                {"direction", direction},
                {"strength", common::py_round(strength, 3)},
                {"data_points", data_points.size()},
                {"projection", projection}};
}

std::string TrendResult::summary() const {
    return "Trend: " + topic + " | " + std::to_string(trends.size()) +
           " trends | dominant: " + dominant_trend;
}

Json TrendResult::to_dict() const {
    Json list = Json::array();
    for (const Trend& t : trends) list.push_back(t.to_dict());
    return Json{{"topic", topic},
                {"trends", std::move(list)},
                {"dominant_trend", dominant_trend},
                {"confidence", common::py_round(confidence, 3)}};
}

Trend trend_of(const std::string& name, const std::vector<double>& values) {
    Trend t;
    t.name = name;
    t.data_points = values;
    const std::size_t n = values.size();
    // One value or none has no slope, so direction and strength are fixed here rather than
    // computed.
    if (n < 2) {
        t.direction = "stable";
        t.strength = 0.5;
        t.projection = projection_for(name, t.direction);
        return t;
    }
    // The position in the series is the x value, not the timestamp, so gaps in time have no
    // effect. For 0, 0, 1, 1 the middle is 1.5, num is 2 and den is 5, which gives a slope of 0.4.
    const double m = static_cast<double>(n - 1) / 2.0;
    double mean = 0.0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(n);
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) - m;
        num += d * (values[i] - mean);
        den += d * d;
    }
    const double slope = den == 0.0 ? 0.0 : num / den;
    // The slope is tested before the cycle, so 1, 0, 1, 0 with a slope of -0.2 is falling, not
    // cyclic. A slope of exactly 0.1 is not rising.
    if (slope > 0.1)
        t.direction = "rising";
    else if (slope < -0.1)
        t.direction = "falling";
    else
        t.direction = is_cyclic(values) ? "cyclic" : "stable";
    // Reaches 1 at a slope of 0.5 in either direction.
    t.strength = std::min(1.0, 2.0 * std::abs(slope));
    t.projection = projection_for(name, t.direction);
    return t;
}

// An empty clock is replaced by the system clock, since calling an empty function object would
// throw.
TrendProjectionEngine::TrendProjectionEngine(common::Clock clock)
    : clock_(clock ? std::move(clock) : common::system_clock()) {}

void TrendProjectionEngine::add_locked(const std::string& topic, TrendPoint point) {
    auto it = series_.find(topic);
    if (it == series_.end()) {
        if (series_.size() >= MAX_TREND_TOPICS) {
            // A copy, because pop_front destroys the list's string while the name is still needed
            // for the other containers.
            const std::string oldest = recency_.front();
            auto gone = series_.find(oldest);
            // Must come before the series is erased, or its point count would be lost and the
            // total would stay too high.
            held_points_ -= gone->second.points.size();
            recency_.pop_front();
            order_.erase(order_pos_.at(oldest));
            order_pos_.erase(oldest);
            series_.erase(gone);
        }
        it = series_.emplace(topic, Series{}).first;
        // List iterators stay valid while other elements come and go, so the stored positions
        // allow removal and reordering without a search.
        order_pos_[topic] = order_.insert(order_.end(), topic);
        it->second.recency = recency_.insert(recency_.end(), topic);
    } else {
        // Moves the node without invalidating the stored iterator. Adding points refreshes a
        // topic; analysing it does not.
        recency_.splice(recency_.end(), recency_, it->second.recency);
    }
    auto& points = it->second.points;
    // Kept in time order; a point at a time already present goes after the ones there.
    const auto pos = std::upper_bound(points.begin(), points.end(), point.timestamp,
                                      [](double t, const TrendPoint& p) { return t < p.timestamp; });
    points.insert(pos, std::move(point));
    ++held_points_;
    // The earliest point by time goes, which can be the one just inserted if it is older than the
    // 1000 already held.
    if (points.size() > MAX_TREND_POINTS) {
        points.pop_front();
        --held_points_;
    }
}

void TrendProjectionEngine::add_data_point(const std::string& topic, bool success,
                                           std::optional<double> timestamp) {
    double t = timestamp.value_or(0.0);
    // A NaN would compare false with everything and break the sorted order that upper_bound relies
    // on.
    if (!std::isfinite(t) || t == 0.0) t = clock_();
    std::lock_guard lock(mu_);
    add_locked(topic, TrendPoint{t, success ? 1.0 : 0.0, success ? "success" : "failure"});
}

std::size_t TrendProjectionEngine::add_from_history(const Json& records) {
    if (!records.is_array()) return 0;
    std::size_t added = 0;
    for (const Json& r : records) {
        const Json empty = Json::object();
        // A record that is not a map is treated as an empty one, so it still adds a failure for
        // "unknown" at the current time.
        const Json& rec = r.is_object() ? r : empty;
        std::string topic = "unknown";
        if (auto p = rec.find("problem"); p != rec.end() && p->is_string())
            topic = p->get<std::string>();
        else if (auto q = rec.find("topic"); q != rec.end() && q->is_string())
            topic = q->get<std::string>();
        bool success = false;
        if (auto s = rec.find("success"); s != rec.end() && s->is_boolean()) success = s->get<bool>();
        std::optional<double> t;
        if (auto ts = rec.find("timestamp"); ts != rec.end() && ts->is_number()) t = ts->get<double>();
        // Takes the lock for each record, so points from other threads may come in between.
        add_data_point(topic, success, t);
        ++added;
    }
    return added;
}

TrendResult TrendProjectionEngine::analyze_locked(const std::string& topic) {
    TrendResult result;
    result.topic = topic;
    auto it = series_.find(topic);
    const std::size_t n = it == series_.end() ? 0 : it->second.points.size();
    // Returned without being stored or counted. Two points also score 0.1, so the empty trends
    // list, not the confidence, marks this case.
    if (n < 2) {
        result.confidence = 0.1;
        return result;
    }
    std::vector<double> values;
    values.reserve(n);
    for (const TrendPoint& p : it->second.points) values.push_back(p.value);
    result.trends.push_back(trend_of(topic, values));
    result.dominant_trend = result.trends.front().direction;
    // From four points on, each half has at least two and so gets a real slope. With an odd count
    // the later half is larger: 5 points split into 2 and 3.
    if (n >= 4) {
        const std::size_t half = n / 2;
        Trend early = trend_of(topic + "_early", {values.begin(), values.begin() + static_cast<long>(half)});
        Trend recent = trend_of(topic + "_recent", {values.begin() + static_cast<long>(half), values.end()});
        // The comparison and the text must be made before the halves are moved into the result.
        const bool shifted = early.direction != recent.direction;
        const std::string shift_text = "เปลี่ยนจาก " + early.direction + " → " + recent.direction;
        result.trends.push_back(std::move(early));
        result.trends.push_back(std::move(recent));
        if (shifted) result.trends.push_back(Trend{topic + "_shift", "changing", 0.7, {}, shift_text});
    }
    // Grows by 0.05 per point: 4 points give 0.2, and 20 or more give 1.
    result.confidence = std::min(1.0, 0.05 * static_cast<double>(n));
    ++total_analyses_;
    results_.push_back(result);
    if (results_.size() > MAX_TREND_RESULTS) results_.pop_front();
    return result;
}

TrendResult TrendProjectionEngine::analyze(const std::string& topic) {
    std::lock_guard lock(mu_);
    return analyze_locked(topic);
}

Json TrendProjectionEngine::get_all_trends() {
    std::lock_guard lock(mu_);
    Json out = Json::object();
    // Each topic with two or more points counts as a new analysis and enters results_; a topic
    // with a single point maps to an empty string.
    for (const std::string& topic : order_) out[topic] = analyze_locked(topic).dominant_trend;
    return out;
}

Json TrendProjectionEngine::stats() const {
    std::lock_guard lock(mu_);
    return Json{{"topics_tracked", series_.size()},
                {"total_data_points", held_points_},
                {"total_analyses", total_analyses_}};
}

}  // namespace pipeline::brain::v2::reasoning
