// Queries of the inference engine over a published rule set: chaining, explanations, contradictions.

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/inference_engine_state.h"
#include "pipeline/brain/v2/reasoning/inference_engine_tables.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

namespace pipeline::brain::v2::reasoning {

using inference_detail::contains;
using inference_detail::lower_strip;
using State = InferenceEngine::State;

namespace {

int effective_depth(int max_depth) {
    return (max_depth <= 0 || max_depth > InferenceEngine::MAX_DEPTH) ? InferenceEngine::MAX_DEPTH : max_depth;
}

// Rules indexed under exactly this premise; else those of premise keys overlapping it by more than 0.5
// (at most 5).
std::vector<std::size_t> rules_matching(const State& st, const std::string& fact) {
    // An exact hit returns its whole rule list without the limit of 5; the limit holds only for
    // the overlap search below.
    if (auto it = st.premise_index.find(fact); it != st.premise_index.end() && !it->second.empty())
        return it->second;
    std::vector<std::size_t> out;
    const PairSet pairs = pair_set(fact);
    for (const auto& [k, shared] : st.premise_key_pairs.shared_with(pairs)) {
        if (out.size() == 5) break;
        if (st.premise_key_pairs.overlap(k, shared, pairs.size()) <= 0.5) continue;
        for (std::size_t r : st.premise_index.at(st.premise_keys[k])) {
            if (out.size() == 5) break;
            out.push_back(r);
        }
    }
    return out;
}

// Tries the exact conclusion first, then those overlapping the target by more than 0.4, at most 5.
// An exact hit keeps extraction order, which matters because backward follows only the first rule
// returned.
std::vector<std::size_t> rules_for_conclusion(const State& st, const std::string& target) {
    if (auto it = st.conclusion_index.find(target); it != st.conclusion_index.end() && !it->second.empty())
        return it->second;
    std::vector<std::size_t> out;
    const PairSet pairs = pair_set(target);
    for (const auto& [r, shared] : st.conclusion_pairs.shared_with(pairs)) {
        if (out.size() == 5) break;
        if (st.conclusion_pairs.overlap(r, shared, pairs.size()) > 0.4) out.push_back(r);
    }
    return out;
}

InferenceStep step_of(const CausalRule& rule, double confidence, int depth) {
    InferenceStep s;
    s.fact = rule.conclusion;
    s.derived_from = rule.premises;
    s.rule_used = rule;
    s.confidence = confidence;
    s.depth = depth;
    return s;
}

// Breadth-first derivation: each level expands the facts gained on the one before, until nothing
// new appears or the depth is used up. A conclusion enters known once, so rules that lead back to
// each other cannot loop.
std::vector<InferenceStep> forward(const State& st, const std::vector<std::string>& initial, int max_depth) {
    std::vector<InferenceStep> steps;
    if (!st.built) return steps;
    const int depth = effective_depth(max_depth);
    std::unordered_set<std::string> known;
    std::vector<std::string> current;
    for (const std::string& f : initial) {
        std::string k = lower_strip(common::sanitize_utf8(f));
        if (known.insert(k).second) current.push_back(std::move(k));
    }
    std::unordered_set<std::string> visited;
    for (int level = 1; level <= depth && !current.empty(); ++level) {
        std::vector<std::string> next;
        for (const std::string& fact : current) {
            if (!visited.insert(fact).second) continue;
            for (std::size_t r : rules_matching(st, fact)) {
                const CausalRule& rule = st.rules[r];
                // Overlap only nominates a rule. It fires only if each of its premises,
                // lower-cased, is itself in known, so a merely similar fact does not satisfy it.
                const bool premises_known = std::all_of(rule.premises.begin(), rule.premises.end(),
                                                        [&](const std::string& p) { return known.count(common::lower(p)); });
                const std::string& concl = st.conclusion_lower[r];
                if (!premises_known || known.count(concl)) continue;
                // Added at once, so a later rule in the same level can already count on it and no
                // second step repeats the conclusion; its own expansion waits for the next level.
                known.insert(concl);
                double conf = 1.0;
                // The firing rule's own confidence is raised to the level, not multiplied along
                // the path: 0.75 at level 2 gives 0.5625, and 0.65 at level 3 gives about 0.275.
                for (int i = 0; i < level; ++i) conf *= rule.confidence;
                steps.push_back(step_of(rule, conf, level));
                next.push_back(concl);
            }
        }
        current = std::move(next);
    }
    return steps;
}

// Depth-first search from the goal towards its causes, recording steps in visiting order, so the
// rule that concludes the goal comes first. A step carries its rule's plain confidence, with no
// reduction for depth as in forward.
std::vector<InferenceStep> backward(const State& st, std::string_view goal, int max_depth) {
    std::vector<InferenceStep> steps;
    if (!st.built) return steps;
    const int depth_cap = effective_depth(max_depth);
    std::unordered_set<std::string> visited;
    std::function<void(const std::string&, int)> walk = [&](const std::string& target, int depth) {
        // The goal starts at depth 0 and the cap is inclusive, so a cap of 3 allows steps at
        // depths 0 to 3. The visited set keeps circular rules from expanding a target twice.
        if (depth > depth_cap || !visited.insert(target).second) return;
        const std::vector<std::size_t> rules = rules_for_conclusion(st, target);
        if (rules.empty()) return;
        const CausalRule& rule = st.rules[rules.front()];
        steps.push_back(step_of(rule, rule.confidence, depth));
        for (const std::string& p : rule.premises) {
            const std::string key = common::lower(p);
            // A premise that is already a known fact needs no further cause, so its branch ends
            // here.
            if (!st.fact_set.count(key)) walk(key, depth + 1);
        }
    };
    walk(common::lower(common::sanitize_utf8(goal)), 0);
    return steps;
}

// The topic is lower-cased because the stored facts are. An empty topic takes the short branch
// and, as an empty string is found in any text, yields the first 10 facts.
std::vector<std::string> related(const State& st, std::string_view topic) {
    const std::string t = common::lower(topic);
    const PairSet tp = pair_set(t);
    std::vector<std::string> out;
    if (tp.empty()) {
        // Under two characters nothing overlaps; only containment counts.
        for (std::size_t i = 0; i < st.facts.size() && out.size() < 10; ++i)
            if (contains(st.facts[i], t)) out.push_back(st.facts[i]);
        return out;
    }
    // A fact that contains the topic holds all its pairs, so only facts sharing a pair can qualify.
    for (const auto& [i, shared] : st.fact_pairs.shared_with(tp)) {
        if (out.size() == 10) break;
        if (st.fact_pairs.overlap(i, shared, tp.size()) > 0.3 || contains(st.facts[i], t)) out.push_back(st.facts[i]);
    }
    return out;
}

// Steps must not be empty, since front() is read unchecked; callers test that first. A chain rates
// as its weakest step: 0.75 and 0.5625 give 0.5625.
double lowest_confidence(const std::vector<InferenceStep>& steps) {
    double m = steps.front().confidence;
    for (const InferenceStep& s : steps) m = std::min(m, s.confidence);
    return m;
}

std::string joined_facts(const std::vector<InferenceStep>& steps, std::size_t limit) {
    std::vector<std::string> facts;
    for (std::size_t i = 0; i < steps.size() && i < limit; ++i) facts.push_back(steps[i].fact);
    return common::join(facts, " → ");
}

// Chains forward from facts related to the topic and concludes with the last step, which lies at
// the deepest level reached. Only if that derives nothing does it search backward from the topic
// and join up to three facts. If both fail, the chain holds just the question.
InferenceChain explain(const State& st, const std::string& question) {
    InferenceChain chain;
    chain.question = question;
    const std::string topic = InferenceEngine::topic_of(question);
    if (topic.empty()) return chain;
    const std::vector<std::string> facts = related(st, topic);
    if (!facts.empty()) {
        auto steps = forward(st, facts, 3);
        if (!steps.empty()) {
            chain.conclusion = steps.back().fact;
            chain.confidence = lowest_confidence(steps);
            chain.method = "forward_chain";
            chain.steps = std::move(steps);
            return chain;
        }
    }
    auto steps = backward(st, topic, 3);
    if (!steps.empty()) {
        chain.conclusion = joined_facts(steps, 3);
        chain.confidence = lowest_confidence(steps);
        chain.method = "backward_chain";
        chain.steps = std::move(steps);
    }
    return chain;
}

std::string without(std::string text, std::string_view word) { return common::replace_all(text, word, ""); }

}  // namespace

// Deletes each listed word wherever it occurs, question words before particles, and trims what is
// left: "ทำไมฝนตกครับ" becomes "ฝนตก". The result is empty when the question holds nothing else.
std::string InferenceEngine::topic_of(std::string_view question) {
    std::string q = common::sanitize_utf8(question);
    for (std::string_view w : inference_tables::TOPIC_QUESTION_WORDS) q = without(std::move(q), w);
    for (std::string_view w : inference_tables::TOPIC_PARTICLES) q = without(std::move(q), w);
    return common::strip(q);
}

std::vector<std::string> InferenceEngine::related_facts(std::string_view topic) const {
    // The temporary shared pointer lives until the whole return expression is done, so the state
    // outlasts the call even if build publishes a new one meanwhile.
    return related(*snapshot(), common::sanitize_utf8(topic));
}

std::vector<InferenceStep> InferenceEngine::forward_chain(const std::vector<std::string>& initial_facts,
                                                          int max_depth) const {
    return forward(*snapshot(), initial_facts, max_depth);
}

std::vector<InferenceStep> InferenceEngine::backward_chain(std::string_view goal, int max_depth) const {
    return backward(*snapshot(), goal, max_depth);
}

InferenceChain InferenceEngine::explain_why(std::string_view question) const {
    return explain(*snapshot(), common::sanitize_utf8(question));
}

// Scores each premise by its rule's confidence times the overlap between that rule's conclusion
// and the observation: 0.75 with an overlap of 0.4 gives 0.3.
std::vector<std::pair<std::string, double>> InferenceEngine::best_explanation(
    std::string_view observation, const std::vector<std::string>* /*candidates*/) const {
    const auto st = snapshot();
    std::vector<std::pair<std::string, double>> scored;
    if (!st->built) return scored;
    const PairSet obs = pair_set(common::lower(common::sanitize_utf8(observation)));
    for (const auto& [r, shared] : st->conclusion_pairs.shared_with(obs)) {
        const double ov = st->conclusion_pairs.overlap(r, shared, obs.size());
        if (ov <= 0.3) continue;
        for (const std::string& p : st->rules[r].premises) scored.emplace_back(p, st->rules[r].confidence * ov);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::pair<std::string, double>> out;
    std::unordered_set<std::string> seen;
    // Going through the sorted list keeps the best score of a premise that several rules share;
    // the limit of 10 counts distinct premises.
    for (auto& item : scored) {
        if (out.size() == 10) break;
        if (seen.insert(common::lower(item.first)).second) out.push_back(std::move(item));
    }
    return out;
}

// Compares each pair of statements once, on lower-cased copies, and reports the original wording
// through the shared index. The two tests are independent, so one pair can be reported twice, once
// for each reason.
std::vector<StatementConflict> InferenceEngine::find_contradictions(const std::vector<std::string>& statements) const {
    static const common::Regex digit(inference_tables::DIGITS);
    static const common::Regex number(inference_tables::NUMBER);
    auto numbers = [](const std::string& s) {
        std::set<std::string> out;
        for (const auto& m : guarded_finditer(number, s)) out.insert(m.str());
        return out;
    };
    std::vector<std::string> lowered;
    for (const std::string& s : statements) lowered.push_back(common::lower(common::sanitize_utf8(s)));
    std::vector<StatementConflict> out;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        for (std::size_t j = i + 1; j < lowered.size(); ++j) {
            const std::string& a = lowered[i];
            const std::string& b = lowered[j];
            if (contains(a, "ไม่") || contains(b, "ไม่")) {
                // With the negations gone, statements that differ only in them become alike, so a
                // high overlap means similar wording with a negation on at least one side.
                std::string a2 = a, b2 = b;
                for (std::string_view w : inference_tables::NEGATION_REMOVALS) {
                    a2 = without(std::move(a2), w);
                    b2 = without(std::move(b2), w);
                }
                if (char_pair_overlap(a2, b2) > 0.5) out.emplace_back(statements[i], statements[j], "negation");
            }
            if (guarded_test(digit, a) && guarded_test(digit, b)) {
                const std::string a2 = guarded_sub(digit, a, "");
                const std::string b2 = guarded_sub(digit, b, "");
                // The overlap is taken on the texts after digit removal, so it measures wording.
                // The numbers are compared as sets of strings: order and repeats do not count, but
                // "5" and "5.0" differ.
                if (char_pair_overlap(a2, b2) > 0.6 && numbers(a) != numbers(b))
                    out.emplace_back(statements[i], statements[j], "numeric_conflict");
            }
        }
    }
    return out;
}

InferenceChain InferenceEngine::reason(std::string_view question_in, const std::vector<std::string>& context_facts) const {
    // One snapshot serves the whole question, so the facts, the forward pass and the backward pass
    // all come from the same rule set.
    const auto st = snapshot();
    const std::string question = common::sanitize_utf8(question_in);
    InferenceChain chain;
    chain.question = question;
    const std::string topic = topic_of(question);
    const std::string q_lower = common::lower(question);
    const bool is_why = std::any_of(inference_tables::WHY_CUES.begin(), inference_tables::WHY_CUES.end(),
                                    [&](std::string_view w) { return contains(q_lower, w); });
    const bool is_what_if =
        std::any_of(inference_tables::WHAT_IF_CUES.begin(), inference_tables::WHAT_IF_CUES.end(),
                    [&](std::string_view w) { return contains(question, w); });

    std::vector<std::string> initial = context_facts;
    for (std::string& f : related(*st, topic)) initial.push_back(std::move(f));
    // Comes before the cue branches, so even a why question ends here when neither the caller nor
    // the topic supplies a fact.
    if (initial.empty()) return chain;

    // Why wins over what-if when both cues occur. explain gathers its own facts from the question,
    // so context_facts do not reach it.
    if (is_why) return explain(*st, question);

    if (is_what_if) {
        auto steps = forward(*st, initial, 4);
        if (!steps.empty()) {
            chain.conclusion = steps.back().fact;
            chain.confidence = lowest_confidence(steps);
            chain.method = "what_if_forward";
            chain.steps = std::move(steps);
            return chain;
        }
    }

    auto steps = forward(*st, initial, 3);
    const PairSet target = pair_set(topic.empty() ? q_lower : topic);
    for (const InferenceStep& s : steps) {
        // The first step close enough to the topic becomes the conclusion, with its own confidence
        // rather than the lowest; the chain still keeps every derived step, including those after
        // it.
        if (pair_overlap(pair_set(s.fact), target) > 0.3) {
            chain.conclusion = s.fact;
            chain.confidence = s.confidence;
            chain.method = "forward_chain";
            chain.steps = std::move(steps);
            return chain;
        }
    }
    if (!topic.empty()) {
        auto back = backward(*st, topic, 3);
        if (!back.empty()) {
            chain.conclusion = common::cp_prefix(joined_facts(back, back.size()), 200);
            chain.confidence = lowest_confidence(back);
            chain.method = "backward_chain";
            chain.steps = std::move(back);
        }
    }
    return chain;
}

}  // namespace pipeline::brain::v2::reasoning
