/*
 * Scores a message against the stored concepts and turns the scores into an intent with topic,
 * entities and confidence. understand() first looks in the cache under cache_mu_, then analyses
 * the text without a lock, scores under a shared mu_, and finally takes cache_mu_ again to store
 * the result; it never holds both locks at once. score_locked() is the common core of understand()
 * and concept_scores(), and needs the sorted unit vector that text_to_vector() builds. The order
 * in which concepts enter the score list matters to the end, since it settles ties.
 */
#include "pipeline/brain/v2/language/probability_matrix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/language_engine_internal.h"
#include "pipeline/brain/v2/language/language_engine_tables.h"
#include "pipeline/brain/v2/language/probability_matrix_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

constexpr const char* LOGGER = "cognara.v2.probability_matrix";

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so a latency cannot come out
// negative.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy, since callers pass the result's own lists. Values are compared before rounding, so
// two that both print as 0.123 are still ranked by their full precision, and equal ones keep their
// list order.
Json rounded_top(const ProbabilityList& list, std::size_t n) {
    ProbabilityList sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json out = Json::object();
    for (std::size_t i = 0; i < sorted.size() && i < n; ++i) out[sorted[i].first] = common::py_round(sorted[i].second, 3);
    return out;
}

// Sums values per key and keeps the keys in the order first seen, which a map would lose; the
// stable sort in rounded_top() then relies on that order for ties.
void add_to(ProbabilityList& list, const std::string& key, double v) {
    for (auto& e : list)
        if (e.first == key) {
            e.second += v;
            return;
        }
    list.emplace_back(key, v);
}

// Operator forms in their fixed order: the Thai words, then the symbols.
const std::vector<std::pair<std::unique_ptr<common::Regex>, std::string>>& math_forms() {
    // Built once, on first use, and never freed, so the patterns stay valid for calls made while
    // the program shuts down. Initialisation of a local static is thread-safe, which matters
    // because understand() may run on several threads.
    static const auto* forms = [] {
        auto* v = new std::vector<std::pair<std::unique_ptr<common::Regex>, std::string>>();
        for (const auto& row : tb::THAI_OPERATORS)
            v->emplace_back(std::make_unique<common::Regex>(R"((\d+\.?\d*)\s*)" + std::string(row.word) + R"(\s*(\d+\.?\d*))"),
                            std::string(row.word));
        // Symbols need escaping because characters such as + and * are operators in a regex; the
        // Thai words go in as they are.
        for (const auto& row : tb::SYMBOL_OPERATORS)
            v->emplace_back(std::make_unique<common::Regex>(R"((\d+\.?\d*)\s*)" + common::regex_escape(row.symbol) +
                                                            R"(\s*(\d+\.?\d*))"),
                            std::string(row.symbol));
        return v;
    }();
    return *forms;
}

// Searches the tables in the same order as math_forms(). The operators passed in come from those
// very tables, so the empty result is only for a string that is in neither.
std::string_view operation_of(const std::string& op) {
    for (const auto& row : tb::THAI_OPERATORS)
        if (row.word == op) return row.operation;
    for (const auto& row : tb::SYMBOL_OPERATORS)
        if (row.symbol == op) return row.operation;
    return "";
}

// Lets understand() refuse a built-in domain name as the topic.
bool is_seed_domain(std::string_view name) {
    return std::any_of(tb::SEED_DOMAINS.begin(), tb::SEED_DOMAINS.end(), [&](const auto& d) { return d.domain == name; });
}

}  // namespace

// Rounding and the limit of five happen only in this output; the struct keeps full values. The
// frame, negation, word tags and eigenvalue are not exported, and "axes" appears only once it has
// been set.
Json UnderstandResult::to_dict() const {
    Json d = Json::object();
    d["intent"] = intent.to_dict();
    Json top = Json::array();
    for (std::size_t i = 0; i < top_concepts.size() && i < 5; ++i)
        top.push_back({{"concept", top_concepts[i].concept_name},
                       {"prob", common::py_round(top_concepts[i].probability, 3)},
                       {"domain", top_concepts[i].domain}});
    d["top_concepts"] = top;
    d["domain_probs"] = rounded_top(domain_probs, 5);
    d["intent_probs"] = rounded_top(intent_probs, 5);
    d["confidence"] = common::py_round(confidence, 3);
    d["method"] = method;
    d["latency_ms"] = common::py_round(latency_ms, 2);
    if (axes) d["axes"] = axes->to_dict();
    return d;
}

// The first form in table order that matches wins, wherever it stands in the text. The expression
// is rebuilt with single spaces, so "5+3" gives a = 5, b = 3 and "5 + 3". With no form matching,
// the bare numbers are returned; with no numbers either, or after an exception, an empty object.
Json ProbabilityMatrix::extract_math(std::string_view text) {
    try {
        for (const auto& [re, op] : math_forms())
            if (auto m = detail::safe_search(*re, text))
                return Json{{"a", detail::number_value(m->str(1))}, {"b", detail::number_value(m->str(2))},
                            {"operation", operation_of(op)}, {"expression", m->str(1) + " " + op + " " + m->str(2)}};
        // Unlike the operator forms, this pattern takes a leading minus, so "7 and -2.5" gives 7
        // and -2.5.
        static const common::Regex number(R"(-?\d+\.?\d*)");
        Json numbers = Json::array();
        for (const auto& m : detail::safe_finditer(number, text)) numbers.push_back(detail::number_value(m.str(0)));
        if (!numbers.empty()) return Json{{"numbers", numbers}};
    } catch (const std::exception& e) {
        common::logger(LOGGER).warn("math extraction: {}", e.what());
    }
    return Json::object();
}

// Builds three kinds of feature: whole tokens (w:), character pairs (b:) and neighbouring tokens
// (p:) at half weight. For the tokens "hi" and "yo" that is four features of 1 and one of 0.5, so
// the norm is sqrt(4.25), about 2.06, and "w:hi" ends up near 0.49.
SparseVector ProbabilityMatrix::text_to_vector(std::string_view text) const {
    const auto tokens = analysis_.tokenize(text);
    // An ordered map, because the merge in score_locked() needs the features sorted by key.
    std::map<std::string, double> f;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        f["w:" + t] += 1.0;
        // Decoded first so that pairs are made of characters; a Thai character takes three bytes
        // in UTF-8, and byte pairs would cut through it.
        const std::u32string u = common::to_u32(t);
        // A one-character token has no pair, so it stands for itself.
        if (u.size() == 1) f["b:" + t] += 1.0;
        for (std::size_t k = 0; k + 1 < u.size(); ++k) f["b:" + common::from_u32(u.substr(k, 2))] += 1.0;
        if (i + 1 < tokens.size()) f["p:" + t + "_" + tokens[i + 1]] += 0.5;
    }
    double norm = 0.0;
    for (const auto& [k, v] : f) norm += v * v;
    norm = std::sqrt(norm);
    SparseVector out;
    // No tokens means no length to divide by. The empty vector is also the signal on which
    // understand() returns an empty result.
    if (norm <= 0) return out;
    out.reserve(f.size());
    // After division the vector has length 1, so a plain dot product with another unit vector is
    // their cosine.
    for (const auto& [k, v] : f) out.emplace_back(k, static_cast<float>(v / norm));
    return out;
}

// Serves blank text, text without features and failures alike, all with method "empty"; only the
// log warning tells a failure apart.
UnderstandResult ProbabilityMatrix::empty_result(std::string_view text, double elapsed_ms) const {
    UnderstandResult r;
    r.text = std::string(text);
    r.intent.text = r.text;
    r.method = "empty";
    r.latency_ms = elapsed_ms;
    return r;
}

// The caller must hold mu_, at least shared. Afterwards score is indexed by concept position, and
// entered lists the positions that scored: similarity matches first, in ascending position, then
// concepts reached by keywords alone. Both branches keep this order, so switching the index off
// does not change how ties fall.
void ProbabilityMatrix::score_locked(const SparseVector& vec, const std::string& lowered,
                                     const std::vector<std::string>& expanded, std::vector<double>& score,
                                     std::vector<std::size_t>& entered) const {
    const std::size_t n = concepts_.size();
    score.assign(n, 0.0);
    entered.clear();
    // Tracks entry apart from the score, since a concept with weight 0 can enter with a score of
    // 0.
    std::vector<char> has(n, 0);
    if (use_index_) {
        // Walks only the features of the message, so concepts that share none with it cost nothing
        // beyond their zeroed slot.
        std::vector<double> dot(n, 0.0);
        std::vector<std::size_t> touched;
        for (const auto& [feature, value] : vec) {
            const auto it = feature_index_.find(feature);
            if (it == feature_index_.end()) continue;
            for (const auto& [ci, cv] : it->second) {
                if (dot[ci] == 0.0) touched.push_back(ci);
                dot[ci] += static_cast<double>(value) * static_cast<double>(cv);
            }
        }
        // Features reach concepts in mixed order, and a concept whose sum is still 0 can be noted
        // twice; sorting and removing duplicates restores one ascending pass.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        // The threshold applies to the bare similarity, before the weight: 0.04 with weight 0.5
        // passes and scores 0.02.
        for (const std::size_t ci : touched)
            if (dot[ci] > MIN_CONCEPT_SIM) {
                score[ci] = dot[ci] * concepts_[ci].second.weight;
                has[ci] = 1;
                entered.push_back(ci);
            }
    } else {
        for (std::size_t ci = 0; ci < n; ++ci) {
            const SparseVector& cv = concepts_[ci].second.vector;
            double dot = 0.0;
            std::size_t a = 0, b = 0;
            // Merges two lists sorted by key, moving on in whichever has the smaller one. An
            // unsorted vector on either side would silently miss common features.
            while (a < vec.size() && b < cv.size()) {
                const int c = vec[a].first.compare(cv[b].first);
                if (c == 0) {
                    dot += static_cast<double>(vec[a].second) * static_cast<double>(cv[b].second);
                    ++a;
                    ++b;
                } else if (c < 0) {
                    ++a;
                } else {
                    ++b;
                }
            }
            if (dot > MIN_CONCEPT_SIM) {
                score[ci] = dot * concepts_[ci].second.weight;
                has[ci] = 1;
                entered.push_back(ci);
            }
        }
    }
    const auto& syn = analysis_.synonyms();
    for (std::size_t ci = 0; ci < n; ++ci) {
        const ConceptEntry& c = concepts_[ci].second;
        for (const auto& kw : c.boost_keywords) {
            // A substring test on lower-cased text, which works because boost keywords are stored
            // in lower case.
            bool match = lowered.find(kw) != std::string::npos;
            // Two further ways to match: a synonym of the keyword occurs in the text, or the
            // keyword is among the message's expanded words. Both are skipped when there are no
            // synonyms.
            if (!match && !syn.empty()) {
                if (const auto it = syn.find(kw); it != syn.end())
                    match = std::any_of(it->second.begin(), it->second.end(),
                                        [&](const auto& s) { return lowered.find(s) != std::string::npos; });
                if (!match) match = std::find(expanded.begin(), expanded.end(), kw) != expanded.end();
            }
            if (!match) continue;
            if (!has[ci]) {
                has[ci] = 1;
                entered.push_back(ci);
            }
            // Lifts a weak or missing score to 0.05, then adds the boost, once per matching
            // keyword. For weight 0.5 and no similarity, one match gives 0.05 + 0.15 = 0.20 and a
            // second gives 0.35.
            score[ci] = std::max(score[ci], 0.05) + c.weight * KEYWORD_BOOST;
        }
    }
}

// Does the text analysis before locking to keep the shared lock short. The scores are not
// normalised and the cache is not used, so each call computes anew.
ProbabilityList ProbabilityMatrix::concept_scores(std::string_view text) const {
    const SparseVector vec = text_to_vector(text);
    const auto expanded = analysis_.expand_with_synonyms(analysis_.tokenize(text));
    std::shared_lock lock(mu_);
    std::vector<double> score;
    std::vector<std::size_t> entered;
    score_locked(vec, common::lower(text), expanded, score, entered);
    ProbabilityList out;
    for (const std::size_t ci : entered) out.emplace_back(concepts_[ci].first, score[ci]);
    return out;
}

UnderstandResult ProbabilityMatrix::understand(std::string_view text, std::string_view prev_intent,
                                               const LanguageEngine* language_engine) {
    const auto start = Clock::now();
    std::size_t generation = 0;
    // The previous intent is part of the key because it reweights the intents, so one text can
    // have several results.
    const std::string key = std::string(text) + "|" + std::string(prev_intent);
    {
        std::lock_guard lock(cache_mu_);
        // Counted before the blank test, so blank messages are in the query total although they
        // are never cached.
        ++total_queries_;
        // Remembered before the concepts are read, so that a change made during the computation
        // can be noticed at the end.
        generation = generation_;
        if (common::strip(text).empty()) return empty_result(text, ms_since(start));
        if (const auto it = cache_.find(key); it != cache_.end()) {
            ++cache_hits_;
            UnderstandResult copy = it->second;
            // A hit reports its own lookup time, not the time the first computation took.
            copy.latency_ms = ms_since(start);
            return copy;
        }
    }
    try {
        const std::vector<std::string> tokens = analysis_.tokenize(text);
        const std::vector<TaggedToken> tagged = analysis_.tokenize_with_pos(text);
        const std::vector<std::string> expanded = analysis_.expand_with_synonyms(tokens);
        const std::optional<SemanticFrame> frame = analysis_.parse_svo(tagged);
        const SparseVector vec = text_to_vector(text);
        if (vec.empty()) return empty_result(text, ms_since(start));
        const std::string lowered = common::lower(text);

        UnderstandResult r;
        r.text = std::string(text);
        ProbabilityList intent_scores;
        // Concept shares and the question type add up under one name, so agreement between them
        // strengthens an intent.
        const auto add_intent = [&](const std::string& name, double v) {
            for (auto& e : intent_scores)
                if (e.first == name) {
                    e.second += v;
                    return;
                }
            intent_scores.emplace_back(name, v);
        };
        {
            std::shared_lock lock(mu_);
            std::vector<double> score;
            std::vector<std::size_t> entered;
            score_locked(vec, lowered, expanded, score, entered);
            double total = 0.0;
            for (const std::size_t ci : entered) total += score[ci];
            ProbabilityList concept_probs;
            // Without a positive total there is nothing to divide by; the question type is then
            // the only source of intents. Otherwise scores of 0.3 and 0.1 become shares of 0.75
            // and 0.25, which also add to the concept's domain and intent.
            if (total > 0) {
                for (const std::size_t ci : entered) {
                    const ConceptEntry& c = concepts_[ci].second;
                    const double p = score[ci] / total;
                    concept_probs.emplace_back(concepts_[ci].first, p);
                    add_to(r.domain_probs, c.domain, p);
                    add_intent(intent_name(c.intent_type), p);
                }
                double domain_total = 0.0;
                for (const auto& [d, p] : r.domain_probs) domain_total += p;
                if (domain_total > 0)
                    for (auto& [d, p] : r.domain_probs) p /= domain_total;
            }
            std::vector<std::size_t> order(concept_probs.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            // Sorts positions instead of the pairs themselves; the sort is stable, so equal shares
            // stay in the order the concepts entered.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return concept_probs[a].second > concept_probs[b].second; });
            for (std::size_t i = 0; i < order.size() && i < 20; ++i) r.concept_probs.push_back(concept_probs[order[i]]);
            for (std::size_t i = 0; i < order.size() && i < 10; ++i) {
                // at() throws on an unknown key, so concept_index_ must cover each entry of
                // concepts_; a gap would turn the whole answer into an empty result.
                const std::size_t ci = concept_index_.at(concept_probs[order[i]].first);
                const ConceptEntry& c = concepts_[ci].second;
                r.top_concepts.push_back({c.name, concept_probs[order[i]].second, c.domain, c.intent_type});
            }

            // Concept shares sum to 1, so a strong type wins even if all concepts agree on another
            // intent: 1.5 of 2.5 is 0.6. At 0.8 it would lose that contest, with 0.8 of 1.8 being
            // about 0.44.
            if (const auto qtype = analysis_.classify_question_type(lowered, tagged, frame)) {
                const bool strong = *qtype == "greeting" || *qtype == "farewell" || *qtype == "thanks" || *qtype == "math";
                add_intent(*qtype, strong ? 1.5 : 0.8);
            }
            // Multiplying by one plus the probability means history can favour an intent but not
            // remove one: at 0.5, a score of 0.8 becomes 1.2.
            if (!prev_intent.empty())
                for (auto& [name, v] : intent_scores) v *= 1.0 + transition_prob_locked(std::string(prev_intent), name);
        }

        const Json named = analysis_.recognize_entities(tokens);
        if (semantic_nlu_) {
            // Has its own try block so that a failure costs only the negation field, not the whole
            // result.
            try {
                r.negation = semantic_nlu_->detect_negation(text);
            } catch (const std::exception& e) {
                common::logger(LOGGER).debug("negation detection failed: {}", e.what());
            }
        }

        double intent_total = 0.0;
        for (const auto& [name, v] : intent_scores) intent_total += v;
        std::string best = "unknown";
        double confidence = 0.0;
        if (intent_total > 0) {
            for (const auto& [name, v] : intent_scores) r.intent_probs.emplace_back(name, v / intent_total);
            // A positive total implies at least one entry, so front() exists. The strict
            // comparison below keeps the earliest intent on a tie.
            const auto* top = &r.intent_probs.front();
            for (const auto& e : r.intent_probs)
                if (e.second > top->second) top = &e;
            best = top->first;
            confidence = top->second;
        }
        // A question type that is no intent name becomes UNKNOWN, while the confidence it earned
        // stays.
        const IntentType type = intent_from_name(best).value_or(IntentType::UNKNOWN);

        std::string topic;
        // Topic sources in falling order of preference: the sentence frame, a concept the message
        // names, then its first words. With a verb of being the agent is what the sentence is
        // about. Otherwise the patient is, unless it is a question word (what, who, where, when):
        // agent "cat" with patient "fish" gives "fish", but with the word for "what" it gives
        // "cat".
        if (frame && !frame->agent.empty()) {
            if (frame->action == "คือ" || frame->action == "เป็น") topic = frame->agent;
            else if (!frame->patient.empty()) {
                const std::string& p = frame->patient;
                topic = (p == "อะไร" || p == "ใคร" || p == "ที่ไหน" || p == "เมื่อไร") ? frame->agent : p;
            } else topic = frame->agent;
        } else if (frame && !frame->patient.empty()) {
            topic = frame->patient;
        } else if (!r.top_concepts.empty() && !is_seed_domain(r.top_concepts.front().concept_name) &&
                   store::has_word_run(store::text_words(text), r.top_concepts.front().concept_name)) {
            // A concept is the topic only when the message names it: a concept merely near the message
            // ("calculate" for "tell me about volcanoes") is no topic of it.
            topic = r.top_concepts.front().concept_name;
        } else {
            // The minimum keeps the end iterator inside a list shorter than five.
            std::vector<std::string> first(tokens.begin(), tokens.begin() + static_cast<long>(std::min<std::size_t>(5, tokens.size())));
            topic = common::join(first, " ");
        }

        Json entities = Json::object();
        if (type == IntentType::MATH) entities = extract_math(text);
        // Copied after the math operands, so a named entity replaces an operand stored under the
        // same key.
        for (const auto& [k, v] : named.items()) entities[k] = v;

        static const common::Regex thai_runs(R"([\u0E00-\u0E7F]+)");
        static const common::Regex latin_runs(R"([a-zA-Z0-9]+)");
        // Compares runs, not letters, and a tie goes to Thai: one Thai word beside "hello" is
        // "th", beside "hello world" it is "en". Text with neither script is also "th".
        const std::string language =
            detail::safe_finditer(thai_runs, text).size() >= detail::safe_finditer(latin_runs, text).size() ? "th" : "en";

        r.intent.type = type;
        r.intent.text = r.text;
        r.intent.keywords = tokens;
        r.intent.entities = entities;
        r.intent.confidence = confidence;
        r.intent.language = language;
        r.intent.topic = topic;
        r.confidence = confidence;
        r.method = "probability";
        // Only the intent, confidence and method change when the fallback wins; the distributions
        // and top concepts remain the matrix's own. On equal confidence the matrix's answer stays,
        // marked "combined".
        if (confidence < MIN_INTENT_CONFIDENCE && language_engine) {
            const Intent fallback = language_engine->understand(text);
            if (fallback.confidence > confidence) {
                r.intent = fallback;
                r.confidence = fallback.confidence;
                r.method = "keyword_fallback";
            } else {
                r.method = "combined";
            }
        }
        // Comes after the fallback so that it converts the final confidence, scaled from 0..1 to
        // 0..10. A failure leaves the default of 0.0.
        if (eigenvalue_) {
            try {
                r.koopman_eigenvalue = eigenvalue_(10.0 * r.confidence);
            } catch (const std::exception& e) {
                common::logger(LOGGER).debug("eigenvalue conversion failed: {}", e.what());
            }
        }
        r.semantic_frame = frame;
        r.expanded_keywords = expanded;
        if (!tagged.empty()) r.pos_tagged = tagged;
        if (!named.empty()) r.entities_detected = named;
        r.latency_ms = ms_since(start);

        std::lock_guard lock(cache_mu_);
        // A learning step that emptied the cache while this result was computed makes it stale: keep it out.
        if (generation == generation_ && !cache_.count(key)) {
            // Evicts the entry stored first; hits do not renew an entry's place. The map and the
            // order list must change together, and the count test above keeps a key that another
            // thread has just stored from being queued twice.
            if (cache_order_.size() >= CACHE_SIZE) {
                cache_.erase(cache_order_.front());
                cache_order_.pop_front();
            }
            cache_.emplace(key, r);
            cache_order_.push_back(key);
        }
        return r;
    } catch (const std::exception& e) {
        // A failed result is not cached, so the same message is computed again next time.
        common::logger(LOGGER).warn("understand failed: {}", e.what());
        return empty_result(text, ms_since(start));
    }
}

}  // namespace pipeline::brain::v2::language
