/*
 * Turns question-and-answer entries into if-then rules and known facts, and publishes them for the
 * queries. Each answer is cut into sentences and matched against the fixed patterns, and the
 * cleaned halves become premise and conclusion; titles and the separated pieces of the answer's
 * opening become facts. build fills a private State, whose index vectors must grow in step with
 * the rules, keys and facts they number, and swaps it in under the mutex. Readers copy the pointer
 * through snapshot and then work without the lock.
 */
#include "pipeline/brain/v2/reasoning/inference_engine.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/inference_engine_state.h"
#include "pipeline/brain/v2/reasoning/inference_engine_tables.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

namespace pipeline::brain::v2::reasoning {

namespace inference_detail {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string lower_strip(std::string_view text) { return common::strip(common::lower(text)); }

}  // namespace inference_detail

using inference_detail::lower_strip;

namespace {

spdlog::logger& inference_engine_log() { return common::logger("pipeline.brain.v2.inference_engine"); }

// Compiled once on first use and never freed, so the reference stays valid until the process ends.
// Entry i belongs to PATTERNS[i], which extract_rules relies on to find the rule type.
const std::vector<common::Regex>& extraction_regexes() {
    static const auto* res = [] {
        auto* v = new std::vector<common::Regex>();
        for (const auto& p : inference_tables::PATTERNS) v->emplace_back(p.pattern);
        return v;
    }();
    return *res;
}

bool is_rejected(std::string_view fact) {
    return std::find(inference_tables::REJECTED_FACTS.begin(), inference_tables::REJECTED_FACTS.end(),
                     fact) != inference_tables::REJECTED_FACTS.end();
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    // The size test must come first: without it the unsigned subtraction would wrap for a text
    // shorter than the suffix.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Trims, then drops the known particles from the front and the back when enough of the fact remains.
std::string clean_fact(std::string_view raw) {
    std::string text = common::strip(raw);
    for (std::string_view p : inference_tables::PREFIXES) {
        // The margin leaves at least 3 characters: "การ" has 3, so the text needs 6 or more.
        // Length is measured in characters but erase takes bytes, hence p.size().
        if (starts_with(text, p) && common::cp_length(text) > common::cp_length(p) + 2) text.erase(0, p.size());
    }
    for (std::string_view e : inference_tables::ENDINGS) {
        if (ends_with(text, e) && common::cp_length(text) > common::cp_length(e) + 2)
            text.erase(text.size() - e.size());
    }
    return common::strip(text);
}

// Needed after clean_fact, which can leave only 3 characters while a usable fact has at least 4.
bool usable_fact(const std::string& fact) {
    return !fact.empty() && common::cp_length(fact) >= 4 && !is_rejected(fact);
}

// Takes at most one rule from a sentence: the first pattern whose halves pass all checks wins, and
// a pattern that matches but fails a check lets the next one try.
void extract_rules(std::string_view answer, const std::string& source, std::vector<CausalRule>& out) {
    static const common::Regex sentence_split(inference_tables::SENTENCE_SPLIT);
    const auto& regexes = extraction_regexes();
    for (const std::string& raw : guarded_split(sentence_split, answer)) {
        const std::string sentence = common::strip(raw);
        if (common::cp_length(sentence) < 8) continue;
        for (std::size_t i = 0; i < regexes.size(); ++i) {
            const auto m = guarded_search(regexes[i], sentence);
            if (!m) continue;
            const std::string part1 = common::strip(m->str(1));
            const std::string part2 = common::strip(m->str(2));
            if (common::cp_length(part1) < 2 || common::cp_length(part2) < 2) continue;
            const std::string_view type = inference_tables::PATTERNS[i].rule_type;
            // In a reverse pattern the effect is written first, so the halves swap:
            // "ถนนลื่นเพราะฝนตกหนัก" gives the premise "ฝนตกหนัก" and the conclusion "ถนนลื่น".
            const bool reverse = type == "causal_reverse";
            const std::string premise = clean_fact(reverse ? part2 : part1);
            const std::string conclusion = clean_fact(reverse ? part1 : part2);
            if (!usable_fact(premise) || !usable_fact(conclusion) || premise == conclusion) continue;
            CausalRule rule;
            rule.premises = {premise};
            rule.conclusion = conclusion;
            // Only the exact type "causal" earns 0.75; "causal_reverse" gets 0.65 like the rest.
            rule.confidence = type == "causal" ? 0.75 : 0.65;
            rule.source = source;
            rule.rule_type = std::string(type);
            out.push_back(std::move(rule));
            break;
        }
    }
}

bool all_digits(const std::string& s) {
    const std::u32string cps = common::to_u32(s);
    if (cps.empty()) return false;
    return std::all_of(cps.begin(), cps.end(), [](char32_t c) { return common::is_digit(c); });
}

// Pieces of the text between separators: at least 3 characters, neither rejected nor all digits; at most 20.
std::vector<std::string> concepts_of(std::string_view text) {
    static const common::Regex splitter(inference_tables::CONCEPT_SPLIT);
    std::vector<std::string> out;
    for (const std::string& piece : guarded_split(splitter, text)) {
        if (common::cp_length(piece) < 3 || is_rejected(piece) || all_digits(piece)) continue;
        out.push_back(piece);
        if (out.size() == 20) break;
    }
    return out;
}

void add_fact(InferenceEngine::State& st, std::string fact) {
    // Set, pair index and list change together and only for a new fact, so entry i of fact_pairs
    // describes facts[i].
    if (fact.empty() || !st.fact_set.insert(fact).second) return;
    st.fact_pairs.add(pair_set(fact));
    st.facts.push_back(std::move(fact));
}

}  // namespace

std::string InferenceChain::explain() const {
    if (steps.empty()) return conclusion;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const InferenceStep& s = steps[i];
        const std::string n = std::to_string(i + 1);
        if (!s.derived_from.empty()) {
            std::vector<std::string> shown(s.derived_from.begin(),
                                           s.derived_from.begin() + std::min<std::size_t>(3, s.derived_from.size()));
            lines.push_back(n + ". จาก [" + common::join(shown, " + ") + "] → " + s.fact);
        } else {
            lines.push_back(n + ". ข้อเท็จจริง: " + s.fact);
        }
    }
    if (!conclusion.empty()) lines.push_back("สรุป: " + conclusion);
    return common::join(lines, "\n");
}

// Starts with an empty, unbuilt state, so state_ is not null before the first build and rule
// queries simply find nothing.
InferenceEngine::InferenceEngine() : state_(std::make_shared<const State>()) {}

std::shared_ptr<const InferenceEngine::State> InferenceEngine::snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}

void InferenceEngine::build(const common::Json& kb_entries) {
    auto st = std::make_shared<State>();
    std::vector<CausalRule> extracted;
    if (kb_entries.is_array()) {
        for (const common::Json& entry : kb_entries) {
            if (!entry.is_object()) continue;
            std::string title = common::sanitize_utf8(common::json_text(entry, "title"));
            if (title.empty()) title = common::sanitize_utf8(common::json_text(entry, "question"));
            const std::string answer = common::sanitize_utf8(common::json_text(entry, "answer"));
            extract_rules(answer, title, extracted);
            add_fact(*st, lower_strip(title));
            for (const std::string& c : concepts_of(common::cp_prefix(answer, 200))) add_fact(*st, lower_strip(c));
        }
    }
    std::unordered_set<std::string> seen;
    for (CausalRule& rule : extracted) {
        // Control characters separate the parts so that premises and conclusion cannot run
        // together into the same key. The comparison is case-sensitive, and the first occurrence
        // keeps its source and type.
        std::string key = common::join(rule.premises, "\x1f") + '\x1e' + rule.conclusion;
        if (!seen.insert(std::move(key)).second) continue;
        st->rules.push_back(std::move(rule));
    }
    // Runs only after duplicates are gone, because the indexes store positions in st->rules.
    for (std::size_t i = 0; i < st->rules.size(); ++i) {
        const CausalRule& rule = st->rules[i];
        for (const std::string& p : rule.premises) {
            const std::string key = common::lower(p);
            auto [it, fresh] = st->premise_index.try_emplace(key);
            // A key is numbered once, when first seen, to keep premise_keys and premise_key_pairs
            // aligned; later rules with this premise only join its list.
            if (fresh) {
                st->premise_keys.push_back(key);
                st->premise_key_pairs.add(pair_set(key));
            }
            it->second.push_back(i);
        }
        st->conclusion_lower.push_back(common::lower(rule.conclusion));
        st->conclusion_pairs.add(pair_set(st->conclusion_lower.back()));
        st->conclusion_index[st->conclusion_lower.back()].push_back(i);
    }
    // Facts without any rule leave the engine unbuilt, though related_facts can still return them.
    st->built = !st->rules.empty();
    inference_engine_log().info("InferenceEngine: {} rules extracted", st->rules.size());
    // Held just for the pointer swap; if two builds overlap, the last one to get here wins.
    std::lock_guard lock(mu_);
    state_ = std::move(st);
}

bool InferenceEngine::is_built() const { return snapshot()->built; }
std::size_t InferenceEngine::rule_count() const { return snapshot()->rules.size(); }
std::vector<CausalRule> InferenceEngine::rules() const { return snapshot()->rules; }

common::Json InferenceEngine::stats() const {
    const auto st = snapshot();
    common::Json types = common::Json::object();
    for (const CausalRule& r : st->rules) {
        // The count must exist before the next line reads it as an integer.
        if (!types.contains(r.rule_type)) types[r.rule_type] = 0;
        types[r.rule_type] = types[r.rule_type].get<int64_t>() + 1;
    }
    return common::Json{{"built", st->built},
                        {"rules", st->rules.size()},
                        {"known_facts", st->facts.size()},
                        {"rule_types", std::move(types)}};
}

}  // namespace pipeline::brain::v2::reasoning
