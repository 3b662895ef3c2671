/*
 * Turns one query into a vector of scores, mainly by starting an axis at a base value and adding
 * or subtracting fixed weights for markers, patterns and upstream results. compute_phase1 has to
 * run first: it builds the vector, compares the query with the shared history, lets an attached
 * store add its dynamic axes, and only then records the query. update_phase2 later fills the axes
 * that depend on the answer and recomputes risk from what phase 1 left in the same vector. The
 * mutex covers just the history and the counter, so the scoring itself runs unlocked.
 */
#include "pipeline/brain/v2/language/axis_vector.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/axis_vector_tables.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/routing_matrices.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

constexpr const char* AXIS_VECTOR_LOGGER = "cognara.v2.axis_vector";

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Counts how many different markers occur, not how often: a marker repeated in the query still
// adds one, while two overlapping markers add two.
template <std::size_t N>
int hits(std::string_view q, const std::array<std::string_view, N>& markers) {
    return static_cast<int>(
        std::count_if(markers.begin(), markers.end(), [&](std::string_view m) { return q.find(m) != std::string_view::npos; }));
}

// Exact, case-sensitive lookup; a level missing from the table, including an empty one, gets the
// fallback instead of an error.
double level_value(const std::string& level, std::initializer_list<std::pair<std::string_view, double>> table,
                   double fallback) {
    for (const auto& [name, v] : table)
        if (name == level) return v;
    return fallback;
}

// A pattern that throws while matching counts as not found, so one difficult query cannot abort
// the whole computation.
bool any_search(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text).has_value();
    } catch (const std::runtime_error& e) {
        common::logger(AXIS_VECTOR_LOGGER).debug("anomaly pattern gave up: {}", e.what());
        return false;
    }
}

// Risk needs sensitivity: it is zero without it, and shrinks with the better of confidence and
// evidence. Complexity counts as at least 0.3, so trivial questions keep some risk: sensitivity
// 1.0, confidence 0.2 and complexity 0.1 give 1.0 * 0.8 * 0.3 = 0.24.
double risk(const AxisVector& a) {
    return clamp01(a.sensitivity * (1.0 - std::max(a.confidence, a.evidence_strength)) * std::max(a.complexity, 0.3));
}

// The cut to 20 words comes before duplicates are dropped, so the set may hold fewer than 20.
std::set<std::string> first_words(std::string_view text) {
    auto words = common::split(text);
    if (words.size() > 20) words.resize(20);
    return {words.begin(), words.end()};
}

}  // namespace

void AxisVector::set_dynamic(const std::string& name, double value) { dynamic[name] = clamp01(value); }

double AxisVector::get_dynamic(const std::string& name, double fallback) const {
    const auto it = dynamic.find(name);
    return it == dynamic.end() ? fallback : it->second;
}

double AxisVector::semantic_avg() const { return (topic_clarity + intent_confidence + complexity + specificity) / 4; }
double AxisVector::quality_avg() const { return (confidence + evidence_strength + consistency + freshness_need) / 4; }
double AxisVector::routing_avg() const { return (source_type + domain_match + priority + knowledge_distance) / 4; }
double AxisVector::safety_avg() const { return (sensitivity + trust_level + anomaly_score + risk_score) / 4; }
double AxisVector::cognitive_avg() const {
    return (reasoning_depth + abstraction_level + multi_step + creativity_need) / 4;
}
double AxisVector::meta_avg() const {
    return (self_consistency + prediction_accuracy + learning_value + novelty) / 4;
}

// Only risk above 0.5 costs anything: averages of 0.8 with risk 0.9 give 0.8 - 0.3 * 0.4 = 0.68.
double AxisVector::overall() const {
    return clamp01((semantic_avg() + quality_avg()) / 2 - 0.3 * std::max(0.0, risk_score - 0.5));
}

// Values are rounded to three decimals here, unlike in to_list. The "dynamic" key is present only
// when there is at least one such axis, so readers must not rely on it.
Json AxisVector::to_dict() const {
    const auto r = [](double v) { return common::py_round(v, 3); };
    Json d = Json::object();
    d["semantic"] = Json{{"topic_clarity", r(topic_clarity)}, {"intent_confidence", r(intent_confidence)},
                         {"complexity", r(complexity)}, {"specificity", r(specificity)}};
    d["quality"] = Json{{"confidence", r(confidence)}, {"evidence_strength", r(evidence_strength)},
                        {"consistency", r(consistency)}, {"freshness_need", r(freshness_need)}};
    d["routing"] = Json{{"source_type", r(source_type)}, {"domain_match", r(domain_match)}, {"priority", r(priority)},
                        {"knowledge_distance", r(knowledge_distance)}};
    d["safety"] = Json{{"sensitivity", r(sensitivity)}, {"trust_level", r(trust_level)},
                       {"anomaly_score", r(anomaly_score)}, {"risk_score", r(risk_score)}};
    d["cognitive"] = Json{{"reasoning_depth", r(reasoning_depth)}, {"abstraction_level", r(abstraction_level)},
                          {"multi_step", r(multi_step)}, {"creativity_need", r(creativity_need)}};
    d["meta"] = Json{{"self_consistency", r(self_consistency)}, {"prediction_accuracy", r(prediction_accuracy)},
                     {"learning_value", r(learning_value)}, {"novelty", r(novelty)}};
    if (!dynamic.empty()) {
        Json dyn = Json::object();
        for (const auto& [k, v] : dynamic) dyn[k] = r(v);
        d["dynamic"] = dyn;
    }
    return d;
}

// Positions are the contract: the 24 fixed axes in declaration order, then the dynamic ones by
// name. A new dynamic axis can shift the later dynamic positions but not the fixed ones.
std::vector<double> AxisVector::to_list() const {
    std::vector<double> v = {topic_clarity,   intent_confidence,   complexity,      specificity,     confidence,
                             evidence_strength, consistency,       freshness_need,  source_type,     domain_match,
                             priority,        knowledge_distance,  sensitivity,     trust_level,     anomaly_score,
                             risk_score,      reasoning_depth,     abstraction_level, multi_step,    creativity_need,
                             self_consistency, prediction_accuracy, learning_value, novelty};
    for (const auto& [k, val] : dynamic) v.push_back(val);
    return v;
}

// Both upstream results are optional; a null one leaves its axes at neutral defaults. Axes that
// need the answer keep their initial values until update_phase2.
AxisVector AxisComputer::compute_phase1(std::string_view text, const UnderstandResult* u, const RoutingResult* routing) {
    const auto start = std::chrono::steady_clock::now();
    AxisVector a;
    // Marker tests use the lower-cased copy, while the anomaly checks below read the original
    // text, because lower-casing would hide long runs of capitals.
    const std::string q = common::lower(text);
    // Length is in code points, so a Thai character counts as one and not as its three UTF-8
    // bytes.
    const std::size_t length = common::cp_length(q);

    // A leading concept with probability 0.5 or more already gives full clarity; without concepts
    // the overall confidence stands in.
    a.topic_clarity = !u ? 0.3 : !u->top_concepts.empty() ? std::min(1.0, 2 * u->top_concepts.front().probability) : u->confidence;
    a.intent_confidence = u ? std::min(1.0, u->confidence) : 0.3;
    a.complexity = routing ? level_value(routing->complexity.level,
                                         {{"trivial", 0.1}, {"simple", 0.3}, {"moderate", 0.5}, {"complex", 0.7}, {"expert", 0.9}}, 0.3)
                           : 0.3;

    double spec = 0.5 + 0.1 * (hits(q, tb::AXIS_SPECIFIC_TH) + hits(q, tb::AXIS_SPECIFIC_EN)) -
                  0.15 * (hits(q, tb::AXIS_BROAD_TH) + hits(q, tb::AXIS_BROAD_EN));
    // Entries are counted over all kinds and kinds that are not arrays count as zero; three
    // entities reach the 0.3 cap.
    if (u && u->entities_detected) {
        std::size_t n = 0;
        for (const auto& [kind, list] : u->entities_detected->items()) n += list.is_array() ? list.size() : 0;
        spec += std::min(0.3, 0.1 * static_cast<double>(n));
    }
    static const common::Regex digits(R"(\d+)");
    static const common::Regex year(R"(20[23]\d)");
    std::size_t digit_runs = 0;
    // If the digit scan throws, the count stays 0 and the query merely loses this bonus, which is
    // capped at four runs of digits.
    try {
        digit_runs = digits.finditer(q).size();
    } catch (const std::runtime_error&) {
    }
    spec += std::min(0.2, 0.05 * static_cast<double>(digit_runs));
    if (length > 100) spec += 0.1;
    if (length < 10) spec -= 0.1;
    if (u) {
        double top3 = 0.0;
        for (std::size_t i = 0; i < u->top_concepts.size() && i < 3; ++i) top3 += u->top_concepts[i].probability;
        // Rewards a leader that stands out among the top three concepts: a single concept has
        // share 1 and adds 0.15, three equal ones have share 1/3 and take off 0.05. A positive sum
        // also implies that front() exists.
        if (top3 > 0) spec += 0.3 * (u->top_concepts.front().probability / std::max(top3, 0.01) - 0.5);
    }
    a.specificity = clamp01(spec);

    a.confidence = u ? u->confidence : 0.3;
    double fresh = 0.1 + 0.2 * (hits(q, tb::AXIS_FRESH_TH) + hits(q, tb::AXIS_FRESH_EN));
    // Matches 2020 to 2039 and adds to the marker hits: a query with "2026" gets 0.1 + 0.2 + 0.15
    // = 0.45 before static markers are taken off.
    if (any_search(year, q)) fresh += 0.15;
    fresh -= 0.15 * hits(q, tb::AXIS_STATIC);
    a.freshness_need = clamp01(fresh);

    std::string domain;
    if (!u || u->domain_probs.empty()) {
        a.domain_match = 0.3;
    } else {
        // The scan does not assume sorted probabilities; on a tie the earlier domain stays.
        const auto* best = &u->domain_probs.front();
        for (const auto& e : u->domain_probs)
            if (e.second > best->second) best = &e;
        // Scaled so that a probability of about 0.67 already counts as a full match; 0.6 gives
        // 0.9.
        a.domain_match = std::min(1.0, 1.5 * best->second);
        domain = best->first;
    }
    a.priority = routing ? level_value(routing->urgency.level, {{"low", 0.1}, {"medium", 0.4}, {"high", 0.7}, {"critical", 1.0}}, 0.3)
                         : 0.3;

    // The routed agent's domain takes over for the sensitivity base only; domain_match keeps the
    // value from the probabilities above.
    if (routing && !routing->agent.domain.empty()) domain = routing->agent.domain;
    // Domains not listed start at 0. Markers add to the base, so "medical" plus one sensitive
    // marker is 0.8 + 0.25, clamped to 1.0.
    double sens = level_value(domain, {{"medical", 0.8}, {"legal", 0.7}, {"finance", 0.6}, {"web3", 0.4}}, 0.0);
    sens += 0.25 * (hits(q, tb::AXIS_SENSITIVE_TH) + hits(q, tb::AXIS_SENSITIVE_EN)) + 0.2 * hits(q, tb::AXIS_PERSONAL);
    a.sensitivity = clamp01(sens);
    a.trust_level = clamp01(0.5 + 0.05 * hits(q, tb::AXIS_TRUST_UP) - 0.15 * hits(q, tb::AXIS_TRUST_DOWN));

    // A character followed by at least four copies of itself, so five in a row. Each of these four
    // patterns adds 0.3 at most once; the control range includes tab and newline, so a query of
    // several lines scores too.
    static const common::Regex repeated(R"((.)\1{4,})");
    static const common::Regex capitals(R"([A-Z]{10,})");
    static const common::Regex long_number(R"(\d{15,})");
    static const common::Regex control(R"([\x00-\x1f])");
    double anomaly = 0.0;
    for (const auto* re : {&repeated, &capitals, &long_number, &control})
        if (any_search(*re, text)) anomaly += 0.3;
    if (text.find("<script") != std::string_view::npos || text.find("javascript:") != std::string_view::npos)
        anomaly += 0.3;
    const std::size_t raw_length = common::cp_length(text);
    // The bands exclude each other, so a very long text gets 0.4 and not 0.4 + 0.15.
    if (raw_length > 2000) anomaly += 0.4;
    else if (raw_length > 500) anomaly += 0.15;
    else if (raw_length < 2) anomaly += 0.2;
    const std::u32string t32 = common::to_u32(text);
    bool thai = false, latin = false, cjk = false, cyrillic = false;
    for (char32_t c : t32) {
        thai |= c >= 0x0E00 && c <= 0x0E7F;
        latin |= (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        cjk |= c >= 0x4E00 && c <= 0x9FFF;
        cyrillic |= c >= 0x0400 && c <= 0x04FF;
    }
    // Three of the four scripts must be present; Thai mixed with Latin alone is only two and adds
    // nothing.
    if (int(thai) + int(latin) + int(cjk) + int(cyrillic) >= 3) anomaly += 0.3;
    const std::u32string q32 = common::to_u32(q);
    if (q32.size() > 20) {
        std::unordered_map<std::u32string, int> grams;
        int most = 0;
        // Slides a window of five code points over the query and keeps the highest count. Some
        // window must occur at least four times to score: "ha" written eleven times holds "hahah"
        // nine times.
        for (std::size_t i = 0; i + 5 <= q32.size(); ++i) most = std::max(most, ++grams[q32.substr(i, 5)]);
        if (most > 3) anomaly += 0.2;
    }

    // Only the first 200 code points are kept, which bounds the memory of the history; novelty
    // compares this shortened form.
    const std::string entry = common::cp_prefix(q, 200);
    std::vector<std::string> history;
    {
        // Copying the history keeps the lock short. The query is added only at the end, so it
        // cannot match itself, but calls running at the same time may not see each other's query.
        std::lock_guard lock(mu_);
        history.assign(history_.begin(), history_.end());
    }
    for (std::size_t i = history.size() >= 5 ? history.size() - 5 : 0; i < history.size(); ++i)
        if (history[i] == q) {
            anomaly += 0.1;
            break;
        }
    a.anomaly_score = clamp01(anomaly);
    // Needs sensitivity, confidence and complexity from above; evidence_strength is still 0, so
    // confidence alone lowers the risk here.
    a.risk_score = risk(a);

    // Uses its own scale, not the one for complexity: "trivial" is 0.0 here but 0.1 there.
    double depth = 0.2;
    if (routing)
        depth = level_value(routing->complexity.level,
                            {{"trivial", 0.0}, {"simple", 0.2}, {"moderate", 0.4}, {"complex", 0.7}, {"expert", 0.9}}, 0.2);
    a.reasoning_depth = clamp01(depth + 0.2 * hits(q, tb::AXIS_WHY));
    a.abstraction_level = clamp01(0.3 + 0.15 * (hits(q, tb::AXIS_ABSTRACT_TH) + hits(q, tb::AXIS_ABSTRACT_EN)) -
                                  0.1 * hits(q, tb::AXIS_CONCRETE));
    double steps = 0.1 + 0.15 * (hits(q, tb::AXIS_MULTI_STEP_TH) + hits(q, tb::AXIS_MULTI_STEP_EN));
    if (common::count_of(q, "?") >= 2) steps += 0.2;
    // The English word needs its spaces so that "sand" does not match, while Thai is written
    // without spaces between words. Short queries get no bonus, since a conjunction there often
    // just joins two nouns.
    if ((q.find("และ") != std::string::npos || q.find(" and ") != std::string::npos) && length > 30) steps += 0.1;
    a.multi_step = clamp01(steps);
    a.creativity_need = clamp01(0.1 + 0.2 * (hits(q, tb::AXIS_CREATIVITY_TH) + hits(q, tb::AXIS_CREATIVITY_EN)));

    if (history.empty()) {
        a.novelty = 0.5;
    } else {
        // Exact repeats are counted over the whole history, similar queries only over the last 20
        // entries.
        const auto exact = std::count(history.begin(), history.end(), entry);
        const std::set<std::string> words = first_words(q);
        int partial = 0;
        for (std::size_t i = history.size() >= 20 ? history.size() - 20 : 0; i < history.size(); ++i) {
            const std::set<std::string> other = first_words(history[i]);
            std::size_t shared = 0;
            for (const auto& w : words) shared += other.count(w);
            // More than half of this query's distinct words must recur: with 7 words, 4 shared are
            // enough and 3 are not. A query without words never counts as similar.
            if (static_cast<double>(shared) > static_cast<double>(words.size()) / 2) ++partial;
        }
        // Exact repeats outrank similar ones, so one exact match gives 0.3 however many similar
        // queries there are.
        a.novelty = exact >= 2 ? 0.1 : exact == 1 ? 0.3 : partial >= 3 ? 0.4 : partial >= 1 ? 0.6 : 0.8;
    }
    // Runs with mu_ released, so the computer's lock and the store's lock are not held together.
    // The store expects the lower-cased text.
    if (store_) store_->compute_dynamic(q, a);
    {
        std::lock_guard lock(mu_);
        history_.push_back(entry);
        while (history_.size() > 100) history_.pop_front();
        ++total_computed_;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > 5.0) common::logger(AXIS_VECTOR_LOGGER).warn("AxisComputer phase1 slow: {:.1f}ms", ms);
    return a;
}

// Assigns instead of accumulating, so it may be called again on the same vector with newer
// results. It relies on novelty, confidence, sensitivity and complexity from phase 1.
void AxisComputer::update_phase2(AxisVector& a, int evidence_count, std::string_view source, bool is_consistent,
                                 bool knowledge_found) {
    a.evidence_strength = evidence_count >= 5 ? 1.0 : evidence_count >= 3 ? 0.8 : evidence_count >= 1 ? 0.5 : 0.1;
    a.consistency = is_consistent ? 0.9 : 0.3;
    a.source_type = level_value(std::string(source),
                                {{"memory", 0.1}, {"knowledge_base", 0.2}, {"procedure", 0.2}, {"core_facts", 0.15},
                                 {"retrieve", 0.2}, {"inference", 0.4}, {"chain", 0.5}, {"compose", 0.6},
                                 {"generative", 0.7}, {"teacher", 0.9}, {"web", 1.0}},
                                0.5);
    a.knowledge_distance = knowledge_found ? std::max(0.0, 1.0 - a.evidence_strength) : 0.9;
    a.self_consistency = is_consistent && knowledge_found ? 0.8 : 0.3;
    // Evidence, source and consistency must be set before this line. Five pieces of evidence from
    // a consistent "teacher" give 0.5 + 0.3 * 0.1 + 0.2 * 0.9 = 0.71.
    a.prediction_accuracy =
        std::min(1.0, 0.5 * a.evidence_strength + 0.3 * (1.0 - a.source_type) + 0.2 * a.consistency);
    a.learning_value = std::min(1.0, 0.4 * a.novelty + 0.3 * a.knowledge_distance + 0.3 * a.source_type);
    // Recomputed last because evidence now counts: full evidence brings the risk to 0 whatever the
    // sensitivity.
    a.risk_score = risk(a);
}

Json AxisComputer::stats() const {
    Json s = Json::object();
    {
        // The scope ends before the store is asked, since its stats() takes a lock of its own.
        std::lock_guard lock(mu_);
        s["total_computed"] = total_computed_;
        s["history_size"] = history_.size();
    }
    s["fixed_axes"] = 24;
    if (store_) s["dynamic_axes"] = store_->stats();
    return s;
}

}  // namespace pipeline::brain::v2::language
