/*
 * Learns in memory from finished exchanges which stage routes and answers work for an intent, and
 * caches stage results for a limited time. on_complete feeds the route history and the good
 * answers, on_followup the bad ones. Recording a route does not change what get_route returns:
 * distill must first condense the history into learned routes. should_prefer reads the answer
 * lists directly, so it sees a new answer at once. The clock passed in dates the records and
 * decides when cached results expire.
 */
#include "pipeline/brain/v3/self_evolution.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace pipeline::brain::v3 {

namespace {

constexpr std::size_t MAX_PAIRS = 2000;
constexpr std::size_t KEPT_ANSWERS = 50;
constexpr std::size_t ANSWER_CHARS = 200;

// An empty domain gives the bare intent, the same key get_route falls back to; "ask" with "math"
// gives "ask:math".
std::string route_key(const std::string& intent, const std::string& domain) {
    return domain.empty() ? intent : intent + ":" + domain;
}

template <typename T>
void push_capped(std::deque<T>& d, T value, std::size_t cap) {
    d.push_back(std::move(value));
    while (d.size() > cap) d.pop_front();
}

std::set<std::string> word_set(const std::string& text) {
    const auto words = common::split(text);
    return {words.begin(), words.end()};
}

}  // namespace

// --- RouteLearning ---

RouteLearning::RouteLearning(common::Clock clock, std::size_t max_history)
    : clock_(std::move(clock)), max_(max_history) {}

void RouteLearning::record(const std::string& intent, const std::string& domain,
                           const std::vector<std::string>& stages, bool success, double confidence,
                           double elapsed_ms) {
    push_capped(history_, RouteRecord{intent, domain, stages, success, confidence, elapsed_ms, clock_()},
                max_);
}

void RouteLearning::distill(std::size_t min_samples) {
    std::vector<std::string> keys;
    // The pointers lead into history_, which must not change while the groups are in use.
    std::map<std::string, std::vector<const RouteRecord*>> groups;
    for (const auto& r : history_) {
        const std::string key = route_key(r.intent, r.domain);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) keys.push_back(key);
        it->second.push_back(&r);
    }
    for (const auto& key : keys) {
        const auto& group = groups[key];
        if (group.size() < min_samples) continue;
        struct Tally {
            std::size_t count = 0, successes = 0;
            double time = 0.0, confidence = 0.0;
        };
        std::vector<std::string> order;
        std::map<std::string, Tally> tallies;
        for (const RouteRecord* r : group) {
            // The joined stages serve as the route's key and are split again below, so a stage
            // name must not contain "|".
            const std::string route = common::join(r->stages, "|");
            auto [it, fresh] = tallies.try_emplace(route);
            if (fresh) order.push_back(route);
            Tally& t = it->second;
            ++t.count;
            t.successes += r->success;
            t.time += r->elapsed_ms;
            t.confidence += r->confidence;
        }
        const std::string* best = nullptr;
        double best_score = 0.0;
        for (const auto& route : order) {
            const Tally& t = tallies[route];
            if (t.count < 3) continue;  // too few to compete
            const double n = static_cast<double>(t.count);
            // Success weighs most, and time is a small deduction: 80% success, mean confidence 0.7
            // and a mean of 2000 ms give 0.48 + 0.21 - 0.02 = 0.67.
            const double score = t.successes / n * 0.6 + t.confidence / n * 0.3 - t.time / n / 10000.0 * 0.1;
            // The null test lets the first contender in even with a score below 0, which a slow
            // route can have. On a tie the route seen first stays, as `order` keeps first
            // appearance.
            if (!best || score > best_score) {
                best = &route;
                best_score = score;
            }
        }
        // A group can be large enough and still have no route used three times, such as five runs
        // over five routes; what an earlier distill learned then stays.
        if (!best) continue;
        const Tally& t = tallies[*best];
        const double n = static_cast<double>(t.count);
        learned_[key] =
            LearnedRoute{common::split(*best, "|"), t.successes / n, t.time / n, t.confidence / n, t.count};
    }
}

std::optional<std::vector<std::string>> RouteLearning::get_route(const std::string& intent,
                                                                 const std::string& domain) const {
    // The bare intent's entry comes from records without a domain, not from a sum over its
    // domains.
    for (const auto& key : {route_key(intent, domain), intent}) {
        auto it = learned_.find(key);
        if (it != learned_.end()) return it->second.stages;
    }
    return std::nullopt;
}

// --- PreferenceLearning ---

PreferenceLearning::PreferenceLearning(common::Clock clock) : clock_(std::move(clock)) {}

void PreferenceLearning::record_good(const std::string& intent, const std::string& answer) {
    push_capped(lists_[intent].good, common::cp_prefix(answer, ANSWER_CHARS), KEPT_ANSWERS);
}

void PreferenceLearning::record_bad(const std::string& intent, const std::string& answer) {
    push_capped(lists_[intent].bad, common::cp_prefix(answer, ANSWER_CHARS), KEPT_ANSWERS);
}

// Explicit ratings are kept apart from the answer lists, so they do not move the score of
// should_prefer.
void PreferenceLearning::record_explicit(const std::string& question, const std::string& intent,
                                         const std::string& preferred, const std::string& rejected) {
    push_capped(pairs_, PreferencePair{question, intent, preferred, rejected, "explicit_rating", clock_()},
                MAX_PAIRS);
}

// Returns the share of good answers among the stored ones that resemble the candidate: three good
// and one bad give 0.75. With no evidence, from an unknown intent or no similar answer, the result
// is a neutral 0.5.
double PreferenceLearning::should_prefer(const std::string& intent, const std::string& candidate) const {
    auto it = lists_.find(intent);
    if (it == lists_.end()) return 0.5;
    const auto words = word_set(candidate);
    auto similar = [&](const std::deque<std::string>& list) {
        std::size_t n = 0;
        for (const auto& a : list) {
            std::size_t shared = 0;
            for (const auto& w : word_set(a)) shared += words.count(w);
            // Similar means at least four distinct words in common, so a candidate with fewer
            // words matches nothing.
            n += shared > 3;
        }
        return n;
    };
    const std::size_t good = similar(it->second.good), bad = similar(it->second.bad);
    if (good + bad == 0) return 0.5;
    return static_cast<double>(good) / static_cast<double>(good + bad);
}

// Null means nothing was recorded for the intent; once either list has an answer, the other comes
// back empty, not null. The pointer leads into live data that later records change.
const std::deque<std::string>* PreferenceLearning::bad(const std::string& intent) const {
    auto it = lists_.find(intent);
    return it == lists_.end() ? nullptr : &it->second.bad;
}

const std::deque<std::string>* PreferenceLearning::good(const std::string& intent) const {
    auto it = lists_.find(intent);
    return it == lists_.end() ? nullptr : &it->second.good;
}

// --- StageCache ---

StageCache::StageCache(common::Clock clock, double ttl_s, std::size_t max_per_stage)
    : clock_(std::move(clock)), ttl_(ttl_s), max_(max_per_stage) {}

std::optional<common::Json> StageCache::get(const std::string& stage, const std::string& question_hash) {
    auto it = entries_.find(stage);
    if (it == entries_.end()) return std::nullopt;
    const double now = clock_();
    for (auto& e : it->second) {
        // An age equal to the lifetime is already too old. Expired entries are passed over, not
        // removed, and still count in stats.
        if (e.question_hash != question_hash || now - e.created >= ttl_) continue;
        ++e.hits;
        e.last_hit = now;
        return e.result;
    }
    return std::nullopt;
}

void StageCache::put(const std::string& stage, const std::string& question_hash, common::Json result,
                     double confidence) {
    const double now = clock_();
    auto& list = entries_[stage];
    list.push_back(Entry{question_hash, stage, std::move(result), confidence, 0, now, now});
    if (list.size() > max_) {
        // The entries hit longest ago move to the front and half the limit is dropped at once:
        // with a limit of 100, the 101st entry leaves 51. A new entry counts as hit at its
        // creation, so it sorts last and survives as long as the clock does not run backwards.
        std::stable_sort(list.begin(), list.end(),
                         [](const Entry& a, const Entry& b) { return a.last_hit < b.last_hit; });
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(max_ / 2));
    }
}

void StageCache::invalidate(const std::string& stage) {
    if (stage.empty()) {
        entries_.clear();
    } else {
        entries_.erase(stage);
    }
}

common::Json StageCache::stats() const {
    common::Json stages = common::Json::object();
    std::size_t total = 0;
    int hits = 0;
    for (const auto& [name, list] : entries_) {
        stages[name] = list.size();
        total += list.size();
        // Hits leave the total together with evicted entries, so it can fall.
        for (const auto& e : list) hits += e.hits;
    }
    return common::Json{{"stages", stages}, {"total_entries", total}, {"total_hits", hits}};
}

// --- SelfEvolution ---

SelfEvolution::SelfEvolution(common::Clock clock) : routes(clock), preferences(clock), stage_cache(clock) {}

void SelfEvolution::on_followup(const std::string& intent, const std::string& answer) {
    // A follow-up counts against the answer. If on_complete already listed the same answer as
    // good, both lists hold it and balance out in should_prefer: one each gives 0.5.
    preferences.record_bad(intent, answer);
}

void SelfEvolution::on_complete(const CompletedExchange& e) {
    routes.record(e.intent, e.domain, e.stages, e.success, e.confidence, e.elapsed_ms);
    // A failure lowers the route's success rate but does not mark the answer as bad.
    if (e.success) preferences.record_good(e.intent, e.answer);
}

common::Json SelfEvolution::stats() {
    common::Json learned = common::Json::object();
    // These rates date from the last distill, while the history follows each record.
    for (const auto& [key, r] : routes.learned()) learned[key] = r.success_rate;
    return common::Json{
        {"routes",
         {{"history_size", routes.history_size()},
          {"learned_routes", routes.learned().size()},
          {"routes", learned}}},
        {"preferences", {{"pairs", preferences.pairs()}, {"intents_tracked", preferences.intents_tracked()}}},
        {"cache", stage_cache.stats()},
    };
}

}  // namespace pipeline::brain::v3
