/*
 * Scores a message by adding points for table keywords, regex patterns and surface cues such as
 * exclamation marks, then divides by the total so the points become probabilities.
 * RoutingMatrices::route drives the four matrices, and the agent must be picked first because its
 * domain feeds the complexity score. Several steps address scores by fixed index, so the row order
 * of the tables is part of the logic. Scoring works on local lists; the route counter and the
 * agent history are the mutable state, each behind its own mutex.
 */
#include "pipeline/brain/v2/language/routing_matrices.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <unicode/uchar.h>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/routing_matrices_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

constexpr const char* ROUTING_LOGGER = "cognara.v2.routing_matrices";

// Copies only the views, so the result stays valid as long as the table's text does.
template <std::size_t N>
std::vector<std::string_view> slice(const std::array<std::string_view, N>& words, const tb::WordGroup& g) {
    return {words.begin() + static_cast<long>(g.first), words.begin() + static_cast<long>(g.first + g.count)};
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Absorbs std::runtime_error alone. Callers evaluate compiled() as an argument, before the try is
// entered, so its logic_error still reaches them.
bool regex_hit(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text).has_value();
    } catch (const std::runtime_error& e) {
        // ".*" patterns can pass the kit's match limit on very long messages; routing goes on without them.
        common::logger(ROUTING_LOGGER).warn("pattern {} gave up on a {}-byte message: {}", re.pattern(), text.size(), e.what());
        return false;
    }
}

// Looks the pattern up by linear search in a list built on first use; static initialisation makes
// that safe when threads race. The list is never deleted, so returned references hold until the
// process ends.
const common::Regex& compiled(std::string_view pattern) {
    struct Entry {
        std::string_view pattern;
        std::unique_ptr<common::Regex> re;
    };
    // Every pattern here comes from the fixed tables, so the list is built once and never changes.
    static const auto* entries = [] {
        auto* v = new std::vector<Entry>();
        for (const auto p : tb::URGENCY_PATTERNS_WORDS) v->push_back({p, std::make_unique<common::Regex>(p)});
        // Plain complexity signals are matched as substrings and get no Regex.
        // ComplexityMatrix::assess must use the same ".*" test, or its lookup here ends in the
        // throw below.
        for (const auto p : tb::COMPLEXITY_INDICATORS_WORDS)
            if (contains(p, ".*")) v->push_back({p, std::make_unique<common::Regex>(p)});
        return v;
    }();
    for (const auto& e : *entries)
        if (e.pattern == pattern) return *e.re;
    throw std::logic_error("pattern not in the routing tables");
}

// Counts code points, with spaces, digits and punctuation in the divisor: "HELP ME NOW" has 9
// capitals in 11, about 0.82, so it passes. Texts of five code points or fewer, such as "HELP!",
// never do.
bool mostly_upper(std::string_view text) {
    const std::u32string t = common::to_u32(text);
    if (t.size() <= 5) return false;
    const auto upper = std::count_if(t.begin(), t.end(), [](char32_t c) { return u_isupper(static_cast<UChar32>(c)); });
    return static_cast<double>(upper) / static_cast<double>(t.size()) > 0.5;
}

void normalise(ProbabilityList& scores) {
    double total = 0.0;
    for (const auto& s : scores) total += s.second;
    // Leaves an empty or all-zero list as it is instead of dividing by zero.
    if (total <= 0) return;
    for (auto& s : scores) s.second /= total;
}

// The first entry with the highest value.
const std::pair<std::string, double>& best_of(const ProbabilityList& list) {
    // The list must not be empty. The returned reference points into it, so the list has to
    // outlive the use.
    const auto* best = &list.front();
    for (const auto& e : list)
        if (e.second > best->second) best = &e;
    return *best;
}

// Finds the entry or appends it with 0.0, which keeps first-seen order. An append can reallocate
// the list, so use the reference at once and don't hold it across another call.
double& score_of(ProbabilityList& list, std::string_view key) {
    for (auto& e : list)
        if (e.first == key) return e.second;
    list.emplace_back(std::string(key), 0.0);
    return list.back().second;
}

}  // namespace

// Carries the rounded headline values; signals, evidence, full distributions, the agent's reason
// and the token estimate are left out.
Json RoutingResult::to_dict() const {
    Json d = Json::object();
    d["agent"] = Json{{"id", agent.agent_id}, {"probability", common::py_round(agent.probability, 3)}, {"domain", agent.domain}};
    d["urgency"] = Json{{"level", urgency.level}, {"probability", common::py_round(urgency.probability, 3)}};
    d["complexity"] = Json{{"level", complexity.level},
                           {"probability", common::py_round(complexity.probability, 3)},
                           {"needs_system2", complexity.needs_system2}};
    d["emotion"] = Json{{"emotion", emotion.emotion},
                        {"probability", common::py_round(emotion.probability, 3)},
                        {"intensity", common::py_round(emotion.intensity, 2)},
                        {"tone", emotion.tone}};
    d["latency_ms"] = common::py_round(latency_ms, 2);
    return d;
}

std::string RoutingResult::summary() const {
    return "Agent=" + agent.agent_id + "(" + common::fixed_text(agent.probability * 100, 0) + "%) Urgency=" +
           urgency.level + " Complexity=" + complexity.level + " Emotion=" + emotion.emotion;
}

// Works in two stages: keywords give points to domains, then each domain hands its points to its
// agents by rank.
ProbabilityList AgentMatrix::route(std::string_view text, std::string_view intent_domain) const {
    const std::string lowered = common::lower(text);
    ProbabilityList domains;
    for (const auto& g : tb::AGENT_DOMAIN_KEYWORDS) {
        double score = 0.0;
        for (const auto kw : slice(tb::AGENT_DOMAIN_KEYWORDS_WORDS, g)) {
            const std::size_t length = common::cp_length(kw);
            if (length < 2) continue;
            // Longer keywords weigh more: 4 code points add 1.4, 10 add 2.0. A keyword counts once
            // however often it occurs.
            if (contains(lowered, common::lower(kw))) score += 1.0 + static_cast<double>(length) / 10.0;
        }
        if (score > 0) domains.emplace_back(std::string(g.name), score);
    }
    const bool agent_domain = std::any_of(tb::DOMAIN_AGENTS.begin(), tb::DOMAIN_AGENTS.end(),
                                          [&](const auto& g) { return g.name == intent_domain; });
    // The intent can bring in a domain that matched no keyword. A name without a row in
    // DOMAIN_AGENTS gets no bonus.
    if (!intent_domain.empty() && agent_domain) score_of(domains, intent_domain) += 2.0;
    if (domains.empty()) domains.emplace_back("general", 1.0);

    ProbabilityList agents;
    for (const auto& [domain, score] : domains) {
        const auto row = std::find_if(tb::DOMAIN_AGENTS.begin(), tb::DOMAIN_AGENTS.end(),
                                      [&, &domain = domain](const auto& g) { return g.name == domain; });
        if (row == tb::DOMAIN_AGENTS.end()) continue;
        const auto list = slice(tb::DOMAIN_AGENTS_WORDS, *row);
        // The share falls with rank: a domain score of 2.4 gives its first three agents 2.4, 1.2
        // and 0.8. An agent listed under several scoring domains collects from each.
        for (std::size_t i = 0; i < list.size(); ++i) score_of(agents, list[i]) += score / static_cast<double>(i + 1);
    }
    normalise(agents);
    return agents;
}

// Relies on route() returning at least one agent, so the domains it scores, "general" included,
// need agents in DOMAIN_AGENTS.
AgentScore AgentMatrix::best_agent(std::string_view text, std::string_view intent_domain) const {
    const ProbabilityList agents = route(text, intent_domain);
    AgentScore s;
    const auto& best = best_of(agents);
    s.agent_id = best.first;
    s.probability = best.second;
    // Takes the first domain in table order that lists the agent, which may differ from the domain
    // that earned it the points.
    for (const auto& g : tb::DOMAIN_AGENTS) {
        const auto list = slice(tb::DOMAIN_AGENTS_WORDS, g);
        if (std::find(list.begin(), list.end(), s.agent_id) != list.end()) {
            s.domain = std::string(g.name);
            break;
        }
    }
    return s;
}

// Stores owned copies, since the views may not outlive the call. route() doesn't read this
// history; stats() reports its size.
void AgentMatrix::record(std::string_view text, std::string_view agent_id) {
    std::lock_guard lock(mu_);
    history_.emplace_back(std::string(text), std::string(agent_id));
}

Json AgentMatrix::stats() const {
    std::size_t history = 0;
    {
        std::lock_guard lock(mu_);
        history = history_.size();
    }
    std::size_t agents = 0;
    // Sums list positions, so an agent serving two domains counts twice.
    for (const auto& g : tb::DOMAIN_AGENTS) agents += g.count;
    return Json{{"domains", tb::AGENT_DOMAIN_KEYWORDS.size()}, {"total_agents", agents}, {"history_size", history}};
}

// Rows of URGENCY_KEYWORDS and URGENCY_PATTERNS are paired by index and must keep the same order;
// the cue bonuses below also rely on it.
UrgencyResult UrgencyMatrix::assess(std::string_view text) const {
    const std::string lowered = common::lower(text);
    ProbabilityList scores;
    std::vector<std::vector<std::string>> signals;
    for (std::size_t level = 0; level < tb::URGENCY_KEYWORDS.size(); ++level) {
        const auto& row = tb::URGENCY_KEYWORDS[level];
        double score = 0.0;
        std::vector<std::string> found;
        for (std::size_t i = row.first; i < row.first + row.count; ++i) {
            const auto kw = tb::URGENCY_KEYWORDS_WORDS[i];
            // Keywords are compared as stored, so they must be lower case in the table. The
            // patterns below run on the original text instead.
            if (contains(lowered, kw)) {
                score += row.base;
                found.emplace_back(kw);
            }
        }
        for (const auto p : slice(tb::URGENCY_PATTERNS_WORDS, tb::URGENCY_PATTERNS[level])) {
            if (regex_hit(compiled(p), text)) {
                score += row.base / 2;
                found.push_back("pattern:" + std::string(p));
            }
        }
        // The floor keeps each level's probability above zero.
        scores.emplace_back(std::string(row.level), std::max(score, 0.01));
        signals.push_back(std::move(found));
    }
    // Only one of the three bonuses applies. Cue bonuses change the scores but are not listed in
    // signals.
    const std::size_t marks = common::count_of(text, "!");
    if (marks >= 3) scores[0].second += 0.3;
    else if (marks == 2) scores[1].second += 0.2;
    else if (marks == 1) scores[2].second += 0.1;
    if (mostly_upper(text)) scores[1].second += 0.3;
    if (contains(text, "?") && marks == 0) scores[3].second += 0.2;
    double total = 0.0;
    for (const auto& s : scores) total += s.second;
    // With no hit and no cue the four floors total 0.04, so the last row is set to 1.0 and ends
    // near 0.97. Even the smallest bonus lifts the total to 0.14 and skips this.
    if (total < 0.1) scores[3].second = 1.0;
    normalise(scores);
    UrgencyResult r;
    const auto& best = best_of(scores);
    r.level = best.first;
    r.probability = best.second;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i].first == r.level) r.signals = signals[i];
    r.all_probs = scores;
    return r;
}

ComplexityResult ComplexityMatrix::assess(std::string_view text, std::string_view domain) const {
    const std::string lowered = common::lower(text);
    // Code points, not bytes, are needed to look at the characters on either side of a match.
    const std::u32string low32 = common::to_u32(lowered);
    // A token is a run of two or more Thai characters or of ASCII letters and digits: "fix a bug
    // in v2" gives 4, as "a" is too short. Thai written without spaces counts as one token per
    // run.
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < low32.size();) {
        const bool thai = common::is_thai_char(low32[i]);
        const auto ascii = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); };
        if (!thai && !ascii(low32[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < low32.size() && (thai ? common::is_thai_char(low32[j]) : ascii(low32[j]))) ++j;
        if (j - i > 1) ++tokens;
        i = j;
    }

    ProbabilityList scores;
    for (std::size_t level = 0; level < tb::COMPLEXITY_INDICATORS.size(); ++level) {
        const auto& g = tb::COMPLEXITY_INDICATORS[level];
        double score = 0.0;
        for (const auto signal : slice(tb::COMPLEXITY_INDICATORS_WORDS, g)) {
            bool found = false;
            if (contains(signal, ".*")) {
                found = regex_hit(compiled(signal), lowered);
            } else {
                const std::u32string s = common::to_u32(signal);
                const auto pos = low32.find(s);
                found = pos != std::u32string::npos;
                const bool short_thai = s.size() <= 3 && std::any_of(s.begin(), s.end(), common::is_thai_char);
                if (found && short_thai) {
                    // Short Thai signals ("ดี", "กี่") are parts of many words; only a free-standing one counts.
                    const bool before = pos > 0 && common::is_thai_char(low32[pos - 1]);
                    const bool after = pos + s.size() < low32.size() && common::is_thai_char(low32[pos + s.size()]);
                    found = !before && !after;
                }
            }
            // Harder levels earn more per signal, from 0.5 at index 0 to 1.3 at index 4.
            if (found) score += 0.5 + 0.2 * static_cast<double>(level);
        }
        scores.emplace_back(std::string(g.name), score);
    }
    // Upper bounds are inclusive: 8 tokens favour index 1, 9 favour index 2.
    if (tokens <= 3) scores[0].second += 0.5;
    else if (tokens <= 8) scores[1].second += 0.4;
    else if (tokens <= 20) scores[2].second += 0.3;
    else if (tokens <= 40) scores[3].second += 0.3;
    else scores[4].second += 0.3;

    // An unlisted domain keeps 0.2, below both thresholds, and so adds nothing.
    double weight = 0.2;
    for (const auto& row : tb::DOMAIN_COMPLEXITY)
        if (row.domain == domain) weight = row.weight;
    if (weight >= 0.6) scores[3].second += weight * 0.5;
    else if (weight >= 0.4) scores[2].second += weight * 0.4;

    // Counts distinct markers present, not their occurrences.
    const auto clauses = std::count_if(tb::CLAUSE_MARKERS.begin(), tb::CLAUSE_MARKERS.end(),
                                       [&](std::string_view m) { return contains(lowered, m); });
    if (clauses >= 3) scores[3].second += 0.8;
    else if (clauses == 2) scores[2].second += 0.5;
    else if (clauses == 1) scores[2].second += 0.3;

    // Unlike clause markers, repeats count here. A single question adds nothing.
    const std::size_t questions =
        common::count_of(lowered, "?") + common::count_of(lowered, "ไหม") + common::count_of(lowered, "หรือเปล่า");
    if (questions >= 3) scores[3].second += 0.6;
    else if (questions == 2) scores[2].second += 0.4;

    for (auto& s : scores) s.second = std::max(s.second, 0.01);
    normalise(scores);
    ComplexityResult r;
    const auto& best = best_of(scores);
    r.level = best.first;
    r.probability = best.second;
    // Ends because r.level was copied from this list. The index also selects from
    // ESTIMATED_TOKENS, which must follow the order of COMPLEXITY_INDICATORS.
    std::size_t index = 0;
    while (scores[index].first != r.level) ++index;
    r.needs_system2 = index >= 3;
    r.estimated_tokens = tb::ESTIMATED_TOKENS[index];
    r.all_probs = scores;
    return r;
}

// scores and evidence grow in step, so one index serves both.
EmotionScore EmotionMatrix::assess(std::string_view text) const {
    const std::string lowered = common::lower(text);
    ProbabilityList scores;  // emotions in the order they first scored
    std::vector<std::vector<std::string>> evidence;
    std::size_t evidence_total = 0;
    for (const auto& row : tb::EMOTION_KEYWORDS) {
        double score = 0.0;
        std::vector<std::string> found;
        for (std::size_t i = row.first; i < row.first + row.count; ++i) {
            const auto kw = tb::EMOTION_KEYWORDS_WORDS[i];
            if (contains(lowered, kw)) {
                score += 0.3;
                found.emplace_back(kw);
            }
        }
        if (score > 0) {
            scores.emplace_back(std::string(row.emotion), score);
            evidence_total += found.size();
            evidence.push_back(std::move(found));
        }
    }
    // Capped at 0.3, so a fourth "!" changes nothing.
    double boost = std::min(0.3, 0.1 * static_cast<double>(common::count_of(text, "!")));
    for (const auto c : tb::REPEAT_CONSONANTS)
        if (contains(text, std::string(c) + std::string(c) + std::string(c))) {
            boost += 0.15;
            break;
        }
    if (mostly_upper(text)) boost += 0.2;
    for (auto& s : scores) {
        double sum = 0.0;
        // The sum is taken afresh each round and includes boosts already given. With scores 0.3
        // and 0.3 and a boost of 0.2, the first becomes 0.4 and the second about 0.386.
        for (const auto& e : scores) sum += e.second;
        s.second += boost * (s.second / std::max(sum, 0.01));
    }
    double sum = 0.0;
    for (const auto& e : scores) sum += e.second;
    // Neutral fades as emotion grows: a sum of 0.3 gives 0.21, and 0.9 gives the minimum 0.05.
    // When no keyword matched, neutral stands alone and normalises to 1.
    scores.emplace_back("neutral", sum >= 0.3 ? std::max(0.05, 0.3 - 0.3 * sum) : 0.5);
    // Keeps evidence aligned with the neutral entry.
    evidence.emplace_back();
    normalise(scores);

    EmotionScore r;
    std::size_t best = 0;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i].second > scores[best].second) best = i;
    r.emotion = scores[best].first;
    r.probability = scores[best].second;
    // Counts keywords of all emotions, not just the winner's: two keywords and one "!" give 0.5. A
    // neutral message can still have intensity from the boost.
    r.intensity = std::min(1.0, 0.2 * static_cast<double>(evidence_total) + boost);
    // The tone stays empty if no row names the winning emotion.
    for (const auto& row : tb::EMOTION_KEYWORDS)
        if (row.emotion == r.emotion) r.tone = std::string(row.tone);
    r.evidence = evidence[best];
    r.all_probs = scores;
    return r;
}

// The lock covers just the counter, so concurrent calls score in parallel. The chosen agent is not
// recorded in the history here.
RoutingResult RoutingMatrices::route(std::string_view text, std::string_view intent_domain) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mu_);
        ++total_routes_;
    }
    RoutingResult r;
    r.agent = agent_.best_agent(text, intent_domain);
    r.urgency = urgency_.assess(text);
    r.complexity = complexity_.assess(text, r.agent.domain);
    r.emotion = emotion_.assess(text);
    r.latency_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r;
}

Json RoutingMatrices::stats() const {
    std::size_t routes = 0;
    {
        // Released before agent_.stats() takes its own mutex, so the two are never held together.
        std::lock_guard lock(mu_);
        routes = total_routes_;
    }
    Json levels = Json::array(), complexity = Json::array(), emotions = Json::array();
    for (const auto& row : tb::URGENCY_KEYWORDS) levels.push_back(row.level);
    for (const auto& row : tb::COMPLEXITY_INDICATORS) complexity.push_back(row.name);
    for (const auto& row : tb::EMOTION_KEYWORDS) emotions.push_back(row.emotion);
    return Json{{"total_routes", routes},
                {"agent", agent_.stats()},
                {"urgency", Json{{"levels", levels}}},
                {"complexity", Json{{"levels", complexity}}},
                {"emotion", Json{{"emotions", emotions}}}};
}

}  // namespace pipeline::brain::v2::language
