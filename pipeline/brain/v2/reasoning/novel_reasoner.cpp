/*
 * Answers a problem by scoring stored principles against its words, turning the chosen ones into
 * hypotheses, testing these against known facts and ranking them by confidence. reason() runs that
 * path from start to end and stores a copy of each result in a bounded history. The principles
 * live in lists per domain, which learning, adding and loading change under the same mutex that
 * reasoning holds. The mutex is not recursive, so code that already holds it must call the _locked
 * methods and not their public counterparts. A separate list of positions marks the principles
 * added later, so they can be exported apart from the built-in table.
 */
#include "pipeline/brain/v2/reasoning/novel_reasoner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/novel_reasoner_tables.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

spdlog::logger& novel_reasoner_log() { return common::logger("cognara.v2.novel_reasoner"); }

// NaN and both infinities become 0, so even positive infinity does not count as full confidence.
// The test is needed because std::clamp would pass NaN through, and NaN would break the ordering
// used by the sorts.
double clamp01(double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; }

Json texts(const std::vector<std::string>& v) { return Json(v); }

// Added to the relevance score in decompose_locked, where an axiom gains 0.2 over a principle of
// unknown origin.
double source_bonus(const std::string& source) {
    if (source == "axiom") return 0.2;
    if (source == "principle") return 0.15;
    if (source == "experience" || source == "cultural") return 0.1;
    if (source == "observation") return 0.05;
    return 0.0;
}

// Works on both principles and hypotheses, since all it needs is a `statement` member. Fewer than
// n items are simply all listed, and an empty list gives an empty text.
std::string first_statements(const auto& items, std::size_t n) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < items.size() && i < n; ++i) parts.push_back(items[i].statement);
    return common::join(parts, "; ");
}

// Compares without regard to case, the same rule add_principle_locked uses to recognise a
// duplicate.
bool holds_statement(const std::vector<ReasoningPrinciple>& list, const std::string& statement) {
    const std::string low = common::lower(statement);
    return std::any_of(list.begin(), list.end(),
                       [&](const ReasoningPrinciple& p) { return common::lower(p.statement) == low; });
}

}  // namespace

std::string_view mode_value(ReasoningMode mode) {
    switch (mode) {
        case ReasoningMode::FIRST_PRINCIPLES:
            return "first_principles";
        case ReasoningMode::ANALOGY:
            return "analogy";
        case ReasoningMode::ELIMINATION:
            return "elimination";
        case ReasoningMode::SYNTHESIS:
            return "synthesis";
        case ReasoningMode::COUNTERFACTUAL:
            return "counterfactual";
    }
    // Reached just for a value outside the enumerators, such as one cast from an integer.
    return "first_principles";
}

ReasoningPrinciple ReasoningPrinciple::make(std::string statement, double confidence, std::string source,
                                            std::string domain) {
    return {std::move(statement), clamp01(confidence), std::move(source), std::move(domain)};
}

Json ReasoningPrinciple::to_dict() const {
    return {{"statement", statement},
            {"confidence", common::py_round(confidence, 3)},
            {"source", source},
            {"domain", domain}};
}

ReasoningPrinciple ReasoningPrinciple::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("principle must be a map");
    const auto st = d.find("statement");
    if (st == d.end() || !st->is_string()) throw std::invalid_argument("principle lacks a text 'statement'");
    // A field of the wrong type is treated like a missing one: it takes the fallback and raises no
    // error. Only the statement is mandatory.
    const auto text_or = [&d](const char* key, const char* fallback) {
        const auto it = d.find(key);
        return it != d.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const auto conf = d.find("confidence");
    // A confidence given as text, such as "0.9", becomes 0.5, while a number like 1.7 is accepted
    // here and clamped to 1 by make().
    const double c = conf != d.end() && conf->is_number() ? conf->get<double>() : 0.5;
    return make(st->get<std::string>(), c, text_or("source", "unknown"), text_or("domain", "general"));
}

Hypothesis Hypothesis::make(std::string statement, double confidence, std::string test_method,
                            std::vector<std::string> source_principles,
                            std::vector<std::string> supporting_evidence) {
    // Contradicting evidence is not a parameter and starts out empty.
    Hypothesis h;
    h.statement = std::move(statement);
    h.confidence = clamp01(confidence);
    h.test_method = std::move(test_method);
    h.source_principles = std::move(source_principles);
    h.supporting_evidence = std::move(supporting_evidence);
    return h;
}

Json Hypothesis::to_dict() const {
    return {{"statement", statement},
            {"supporting_evidence", texts(supporting_evidence)},
            {"contradicting_evidence", texts(contradicting_evidence)},
            {"confidence", common::py_round(confidence, 3)},
            {"testable", testable},
            {"test_method", test_method},
            {"source_principles", texts(source_principles)}};
}

Json ReasoningResult::to_dict() const {
    Json ps = Json::array();
    for (const auto& p : principles) ps.push_back(p.to_dict());
    Json hs = Json::array();
    for (const auto& h : hypotheses) hs.push_back(h.to_dict());
    // Without a best hypothesis the key is still present, with a null value.
    return {{"principles", std::move(ps)},
            {"hypotheses", std::move(hs)},
            {"best_hypothesis", best_hypothesis ? best_hypothesis->to_dict() : Json()},
            {"reasoning_chain", texts(reasoning_chain)},
            {"confidence", common::py_round(confidence, 3)},
            {"elapsed_ms", common::py_round(elapsed_ms, 2)},
            {"mode", mode}};
}

std::set<std::string> reasoner_words(std::string_view text) {
    std::set<std::string> out;
    std::u32string run;
    // Works on code points rather than bytes, so a multi-byte Thai letter is classified as a
    // whole. "Foo_1, bar foo_1" yields {"bar", "foo_1"}: case and repetition disappear.
    for (char32_t c : common::to_u32(common::lower(text))) {
        if (common::is_alnum(c) || c == U'_') {
            run.push_back(c);
        } else if (!run.empty()) {
            out.insert(common::from_u32(run));
            run.clear();
        }
    }
    // A text that ends in a word has no separator after it to flush the last run.
    if (!run.empty()) out.insert(common::from_u32(run));
    return out;
}

// The map keeps insertion order, so the order of the table decides the order in which domains()
// and the exports list the domains.
NovelReasoner::NovelReasoner() {
    for (const auto& p : novel_tables::PRINCIPLES)
        principles_[std::string(p.domain)].push_back(ReasoningPrinciple::make(
            std::string(p.statement), p.confidence, std::string(p.source), std::string(p.domain)));
    novel_reasoner_log().info("NovelReasoner initialized with {} domains", principles_.size());
}

std::string NovelReasoner::detect_domain(const std::string& problem) {
    const std::string low = common::lower(problem);
    std::string best = "general";
    std::size_t best_hits = 0;
    for (const auto& d : novel_tables::DOMAIN_KEYWORDS) {
        std::size_t hits = 0;
        // Each keyword counts once however often it occurs, and it also counts inside a longer
        // word, because this is a substring search.
        for (std::string_view k : d.keywords) hits += low.find(k) != std::string::npos ? 1 : 0;
        // The strict comparison lets the earlier table entry win a tie, and with no hits at all
        // the domain stays "general".
        if (hits > best_hits) {
            best_hits = hits;
            best = std::string(d.domain);
        }
    }
    return best;
}

ReasoningResult NovelReasoner::reason(const std::string& problem, const Json& /*context*/, ReasoningMode mode,
                                      const std::vector<std::string>& known_facts) {
    const auto start = std::chrono::steady_clock::now();
    const std::string domain = detect_domain(problem);
    ReasoningResult r;
    r.mode = std::string(mode_value(mode));
    r.reasoning_chain = {"Problem: " + problem, "Mode: " + r.mode, "Domain detected: " + domain};

    // Held until the result is stored, so the principles cannot change between choosing them and
    // recording the outcome.
    std::lock_guard lock(mu_);
    r.principles = decompose_locked(problem, domain);
    r.reasoning_chain.push_back("Decompose: fundamental principles are: " +
                                first_statements(r.principles, 5));
    std::vector<Hypothesis> hyps = by_mode_locked(problem, mode, r.principles, known_facts);
    r.reasoning_chain.push_back("Generate: possible explanations are: " + first_statements(hyps, 5));
    for (Hypothesis& h : hyps) {
        // Testing may change the confidence, so it has to happen before the sort. The hypothesis
        // is moved in and the tested one assigned back before its fields are read for the chain.
        h = test_hypothesis(std::move(h), known_facts);
        r.reasoning_chain.push_back("Test: '" + h.statement +
                                    "' -- support=" + std::to_string(h.supporting_evidence.size()) +
                                    ", contradict=" + std::to_string(h.contradicting_evidence.size()) +
                                    ", confidence=" + common::fixed_text(h.confidence, 2));
    }
    // Stable, so hypotheses of equal confidence stay in the order they were generated and the best
    // one is reproducible.
    std::stable_sort(hyps.begin(), hyps.end(),
                     [](const Hypothesis& a, const Hypothesis& b) { return a.confidence > b.confidence; });
    // With no hypotheses the best one stays unset, the confidence stays 0 and the chain has no
    // "Conclude" line.
    if (!hyps.empty()) {
        r.best_hypothesis = hyps.front();
        r.confidence = hyps.front().confidence;
        r.reasoning_chain.push_back("Conclude: best explanation is '" + hyps.front().statement +
                                    "' with confidence " + common::fixed_text(hyps.front().confidence, 2));
    }
    r.hypotheses = std::move(hyps);
    r.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Stored after the hypotheses were generated, so a run cannot draw on its own result, and
    // after elapsed_ms was set, so the copy is complete. The oldest results are then dropped
    // beyond HISTORY_KEPT.
    history_.push_back(r);
    while (history_.size() > HISTORY_KEPT) history_.pop_front();
    novel_reasoner_log().info(
        "Reasoning complete: mode={}, domain={}, hypotheses={}, best_confidence={:.2f}, elapsed={:.1f}ms",
        r.mode, domain, r.hypotheses.size(), r.confidence, r.elapsed_ms);
    return r;
}

std::vector<ReasoningPrinciple> NovelReasoner::decompose_to_principles(const std::string& problem,
                                                                       const std::string& domain) const {
    const std::string d = domain.empty() ? detect_domain(problem) : domain;
    std::lock_guard lock(mu_);
    return decompose_locked(problem, d);
}

// The caller must hold mu_. Candidates are pointers into the stored lists, and adding a principle
// meanwhile could reallocate a list and leave them dangling; copies are made just for the ones
// returned.
std::vector<ReasoningPrinciple> NovelReasoner::decompose_locked(const std::string& problem,
                                                                const std::string& domain) const {
    std::vector<const ReasoningPrinciple*> candidates;
    if (const auto it = principles_.find(domain); it != principles_.end())
        for (const auto& p : it->second) candidates.push_back(&p);
    // Without this check the general principles would be candidates twice for a problem in the
    // general domain.
    if (domain != "general")
        if (const auto it = principles_.find("general"); it != principles_.end())
            for (const auto& p : it->second) candidates.push_back(&p);

    const std::set<std::string> words = reasoner_words(problem);
    std::vector<std::pair<double, const ReasoningPrinciple*>> scored;
    for (const ReasoningPrinciple* p : candidates) {
        double relevance = 0.0;
        // A problem made only of punctuation has no words, and the division below would then be 0
        // / 0.
        if (!words.empty()) {
            const std::set<std::string> sw = reasoner_words(p->statement);
            std::size_t shared = 0;
            for (const auto& w : words) shared += sw.count(w);
            // The share of the problem's words found in the statement: 2 of 4 words give 0.5,
            // however long the statement is.
            relevance = static_cast<double>(shared) / static_cast<double>(words.size());
        }
        // For example, relevance 0.5, a matching domain, an axiom and confidence 0.9 give 0.5 +
        // 0.3 + 0.2 + 0.18 = 1.18. The domain bonus outweighs the whole confidence term, which is
        // at most 0.2.
        const double score =
            relevance + (p->domain == domain ? 0.3 : 0.0) + source_bonus(p->source) + 0.2 * p->confidence;
        scored.emplace_back(score, p);
    }
    // On equal scores the domain's own principles stay ahead of the general ones, as they were
    // collected first.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ReasoningPrinciple> out;
    for (std::size_t i = 0; i < scored.size() && i < 8; ++i) out.push_back(*scored[i].second);
    if (out.empty())
        if (const auto it = principles_.find("general"); it != principles_.end())
            for (std::size_t i = 0; i < it->second.size() && i < 3; ++i) out.push_back(it->second[i]);
    return out;
}

void NovelReasoner::add_principle(const std::string& domain, ReasoningPrinciple principle) {
    std::lock_guard lock(mu_);
    add_principle_locked(domain, std::move(principle));
}

// The caller must hold mu_. A statement already in this domain, compared without case, is merged:
// its confidence can rise but not fall, and nothing is added to custom_.
void NovelReasoner::add_principle_locked(const std::string& domain, ReasoningPrinciple principle) {
    // The struct can be filled without make(), so the range is enforced again here.
    principle.confidence = clamp01(principle.confidence);
    auto& list = principles_[domain];
    const std::string low = common::lower(principle.statement);
    for (ReasoningPrinciple& p : list) {
        if (common::lower(p.statement) != low) continue;
        p.confidence = std::max(p.confidence, principle.confidence);
        return;
    }
    list.push_back(std::move(principle));
    // Stores a position, not a pointer, because the list may reallocate as it grows. This relies
    // on lists growing at the end only: erasing or reordering entries would make custom_ refer to
    // other principles.
    custom_.emplace_back(domain, list.size() - 1);
}

void NovelReasoner::learn_from_result(const std::string& problem, const ReasoningResult& result,
                                      bool was_correct) {
    std::lock_guard lock(mu_);
    // The result holds copies, so the stored principles are found again by exact statement, in
    // whatever domain they occur. A confidence of 0.90 becomes 0.92 after a correct result and
    // 0.85 after a wrong one; a mistake thus costs more than a success earns.
    for (const ReasoningPrinciple& used : result.principles)
        for (auto it = principles_.begin(); it != principles_.end(); ++it)
            for (ReasoningPrinciple& p : it.value())
                if (p.statement == used.statement)
                    p.confidence =
                        was_correct ? std::min(1.0, p.confidence + 0.02) : std::max(0.1, p.confidence - 0.05);
    // A lesson is written just for a wrong result that had a best hypothesis to name.
    if (was_correct || !result.best_hypothesis) return;
    // The text holds the start of the problem, so its words can match a similar problem later. The
    // same mistake on the same problem gives the same text, which is merged instead of stored
    // twice.
    const std::string lesson = "'" + result.best_hypothesis->statement + "' ไม่ถูกต้องสำหรับปัญหาแบบ '" +
                               common::cp_prefix(problem, 50) + "'";
    const std::string domain = detect_domain(problem);
    add_principle_locked(domain, ReasoningPrinciple::make(lesson, 0.7, "experience", domain));
    novel_reasoner_log().info("Learned from mistake: {}", common::cp_prefix(lesson, 80));
}

std::vector<std::string> NovelReasoner::domains() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [d, list] : principles_) out.push_back(d);
    return out;
}

std::size_t NovelReasoner::total_principles() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [d, list] : principles_) n += list.size();
    return n;
}

std::size_t NovelReasoner::history_count() const {
    std::lock_guard lock(mu_);
    return history_.size();
}

Json NovelReasoner::to_dict() const {
    std::lock_guard lock(mu_);
    Json principles = Json::object();
    for (const auto& [d, list] : principles_) {
        Json maps = Json::array();
        for (const auto& p : list) maps.push_back(p.to_dict());
        principles[d] = std::move(maps);
    }
    Json custom = Json::array();
    // Custom principles are exported a second time here, besides their place under their domain,
    // so that load_from_dict can tell them from the rest.
    for (const auto& [d, i] : custom_) custom.push_back(principles_.at(d)[i].to_dict());
    return {{"principles", std::move(principles)},
            {"custom_principles", std::move(custom)},
            {"history_count", history_.size()}};
}

std::size_t NovelReasoner::load_from_dict(const Json& data) {
    if (!data.is_object()) return 0;
    std::size_t loaded = 0;
    std::lock_guard lock(mu_);
    // Must come before the "principles" part. Entries read here pass through add_principle_locked
    // and are recorded in custom_; had the other part stored them first, they would be merged as
    // duplicates and lose their custom mark.
    if (const auto it = data.find("custom_principles"); it != data.end() && it->is_array()) {
        for (const Json& entry : *it) {
            // Inside the loop, so one invalid entry is logged and skipped while the rest still
            // load.
            try {
                ReasoningPrinciple p = ReasoningPrinciple::from_dict(entry);
                // Copied out first, because the principle is moved in the same call that needs its
                // domain.
                const std::string domain = p.domain;
                add_principle_locked(domain, std::move(p));
                // Counts an entry even when it was merged into a principle already held.
                ++loaded;
            } catch (const std::exception& e) {
                novel_reasoner_log().warn("Skip invalid principle: {}", e.what());
            }
        }
    }
    if (const auto it = data.find("principles"); it != data.end() && it->is_object()) {
        for (const auto& [domain, list] : it->items()) {
            if (!list.is_array()) continue;
            for (const Json& entry : list) {
                ReasoningPrinciple p;
                try {
                    p = ReasoningPrinciple::from_dict(entry);
                } catch (const std::exception&) {
                    continue;
                }
                // The map key picks the list, not the entry's own "domain" field. Looking it up
                // after parsing means that a domain with no valid entry is not created.
                auto& held = principles_[domain];
                // A statement already held keeps its current confidence and is not counted.
                if (holds_statement(held, p.statement)) continue;
                held.push_back(std::move(p));
                ++loaded;
            }
        }
    }
    novel_reasoner_log().info("Loaded {} principles", loaded);
    return loaded;
}

Json NovelReasoner::get_stats() const {
    std::lock_guard lock(mu_);
    Json per_domain = Json::object();
    std::size_t total = 0;
    for (const auto& [d, list] : principles_) {
        per_domain[d] = list.size();
        total += list.size();
    }
    // The custom count covers appended principles and is already part of the total, so the two
    // must not be added together.
    return {{"total_principles", total},
            {"domains", std::move(per_domain)},
            {"custom_principles", custom_.size()},
            {"reasoning_history", history_.size()}};
}

}  // namespace pipeline::brain::v2::reasoning
