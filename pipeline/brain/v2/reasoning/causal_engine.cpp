/*
 * Turns a causal question into a worded answer by cutting out its subject, taking keywords from it
 * and following matching triples through the graph. WHY questions walk backward from effects to
 * causes, WHAT_IF questions forward from causes to effects. Each public query takes one snapshot
 * of the graph and its loaded flag under the mutex and then works without the lock, so a load
 * running alongside cannot change the data halfway through. An answer passes a series of gates,
 * and failing one gives an empty text with confidence 0.0.
 */
#include "pipeline/brain/v2/reasoning/causal_engine.h"

#include <chrono>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/causal_engine_tables.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

namespace pipeline::brain::v2::reasoning {

namespace {

spdlog::logger& causal_engine_log() { return common::logger("causal_engine"); }

// The static list belongs to the instantiation, which is chosen by N alone. Tables passed here
// must therefore differ in length, as the two in use do with 12 and 9 patterns; a second table of
// 12 would be given the list already built for the first.
template <std::size_t N>
const std::vector<common::Regex>& compiled(const std::array<std::string_view, N>& patterns) {
    // One list per table; each is built once and never destroyed.
    static const auto* res = [&] {
        auto* v = new std::vector<common::Regex>();
        for (std::string_view p : patterns) v->emplace_back(p);
        return v;
    }();
    return *res;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first: with a suffix longer than the text the unsigned subtraction would
// wrap and substr would throw.
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Replaces at most one match with nothing. The patterns used with it are anchored by ^, so only
// the start of the text can go.
std::string strip_leading(const common::Regex& re, const std::string& text) { return guarded_sub(re, text, "", 1); }

// The first chain for each distinct first-link cause (WHY) or effect (WHAT_IF), in rank order.
std::vector<const CausalChain*> distinct_heads(const std::vector<CausalChain>& chains, bool by_cause) {
    // The pointers refer to elements of the caller's vector, which must outlive them and stay
    // unchanged.
    std::vector<const CausalChain*> out;
    std::unordered_set<std::string> seen;
    for (const CausalChain& c : chains) {
        if (c.links.empty()) continue;
        const std::string& head = by_cause ? c.links.front().cause : c.links.front().effect;
        // Chains arrive best first, so the one kept for a repeated head is its strongest.
        if (seen.insert(head).second) out.push_back(&c);
    }
    return out;
}

// Words the causes as one sentence when all chains share a first cause, otherwise as a numbered
// list. Counting heads instead of chains keeps two routes through the same cause from being
// presented as two reasons.
std::string why_answer(const std::string& topic, const std::vector<CausalChain>& chains, bool thai) {
    const auto heads = distinct_heads(chains, true);
    std::vector<std::string> lines;
    if (heads.size() == 1) {
        const CausalChain& c = *heads.front();
        std::string line = topic + (thai ? " เพราะ" : " because ") + c.links.front().cause;
        for (std::size_t i = 1; i < c.links.size(); ++i) {
            const CausalTriple& l = c.links[i];
            line += thai ? " ซึ่ง" + l.cause + " ทำให้" + l.effect : ", which " + l.relation + " " + l.effect;
        }
        lines.push_back(std::move(line));
    } else {
        lines.push_back(topic + (thai ? " มีสาเหตุหลายประการ:" : " has multiple causes:"));
        // Five reasons at most are listed, although more chains may have raised the confidence.
        for (std::size_t n = 0; n < heads.size() && n < 5; ++n) {
            const CausalChain& c = *heads[n];
            std::string line = std::to_string(n + 1) + ") " + c.links.front().cause;
            if (thai && c.links.size() > 1) line += " (ซึ่ง" + c.links[1].cause + " ส่งผลต่อ" + c.links[1].effect + ")";
            lines.push_back(std::move(line));
        }
    }
    return common::join(lines, "\n");
}

// The counterpart of why_answer, grouped by first effect. For links A to B and B to C it gives "If
// A, then B, leading to C", where the opening A is the condition as asked, not the cause stored in
// the triple.
std::string what_if_answer(const std::string& condition, const std::vector<CausalChain>& chains, bool thai) {
    const auto heads = distinct_heads(chains, false);
    std::vector<std::string> lines;
    if (heads.size() == 1) {
        const CausalChain& c = *heads.front();
        std::string line = thai ? "ถ้า" + condition + " จะทำให้" + c.links.front().effect
                                : "If " + condition + ", then " + c.links.front().effect;
        for (std::size_t i = 1; i < c.links.size(); ++i)
            line += (thai ? " ส่งผลต่อเนื่องให้" : ", leading to ") + c.links[i].effect;
        lines.push_back(std::move(line));
    } else {
        lines.push_back(thai ? "ถ้า" + condition + " จะส่งผลหลายด้าน:" : "If " + condition + ", several effects would occur:");
        for (std::size_t n = 0; n < heads.size() && n < 5; ++n) {
            const CausalChain& c = *heads[n];
            std::string line = std::to_string(n + 1) + ") " + c.links.front().effect;
            if (thai && c.links.size() > 1) line += " → " + c.links[1].effect;
            lines.push_back(std::move(line));
        }
    }
    return common::join(lines, "\n");
}

}  // namespace

// Starting with an empty graph instead of a null pointer lets the queries dereference the snapshot
// without a check; load keeps the same rule when it fails.
CausalEngine::CausalEngine() : graph_(std::make_shared<const CausalGraph>()) {}

CausalEngine::Published CausalEngine::current() const {
    // Pointer and flag are copied under one lock, so the flag belongs to that very graph. The
    // copied pointer keeps the graph alive even if a load replaces it meanwhile.
    std::lock_guard lock(mu_);
    return {graph_, loaded_};
}

bool CausalEngine::load(const std::optional<std::filesystem::path>& path) {
    const std::filesystem::path file = path ? *path : common::brain_data_dir() / "causal_graph.json";
    // The file is read before the lock is taken, so questions wait only for the swap and not for
    // the parsing.
    auto next = std::make_shared<CausalGraph>();
    const bool ok = next->load(file);
    std::lock_guard lock(mu_);
    // A failed load also discards a graph that was loaded earlier; the engine does not go on
    // answering from old data.
    graph_ = ok ? std::move(next) : std::make_shared<const CausalGraph>();
    loaded_ = ok;
    return ok;
}

bool CausalEngine::ready() const {
    const Published p = current();
    return p.loaded && p.graph->size() > 0;
}

std::size_t CausalEngine::triple_count() const { return current().graph->size(); }

std::optional<std::string> CausalEngine::detect_intent(std::string_view question_in) const {
    const std::string q = common::strip(common::sanitize_utf8(question_in));
    // A question can match both tables, for instance one that opens with "ถ้า" and asks "ทำไม" in
    // the middle. Testing this table first makes it a WHY question.
    for (const common::Regex& re : compiled(causal_tables::WHY_PATTERNS))
        if (guarded_search(re, q)) return "WHY";
    for (const common::Regex& re : compiled(causal_tables::WHAT_IF_PATTERNS))
        if (guarded_search(re, q)) return "WHAT_IF";
    return std::nullopt;
}

// Cuts a question down to its phenomenon: "Why is the air poor?" loses "Why is " and the question
// mark and leaves "the air poor", while "ทำไมฝุ่นพิษ" leaves "ฝุ่นพิษ". At most one Thai prefix
// and one Thai ending are removed.
std::string CausalEngine::why_topic(std::string_view question) {
    std::string t = common::strip(common::sanitize_utf8(question));
    for (std::string_view p : causal_tables::WHY_PREFIXES) {
        if (starts_with(t, p)) {
            t = common::strip(std::string_view(t).substr(p.size()));
            break;
        }
    }
    for (std::string_view e : causal_tables::WHY_ENDINGS) {
        if (ends_with(t, e)) {
            t = common::strip(std::string_view(t).substr(0, t.size() - e.size()));
            break;
        }
    }
    static const common::Regex auxiliary(causal_tables::WHY_LEADING_AUXILIARY);
    static const common::Regex how_come(causal_tables::HOW_COME_LEADING);
    t = strip_leading(how_come, strip_leading(auxiliary, t));
    while (!t.empty() && t.back() == '?') t.pop_back();
    // Strips once more because a space may have stood before the question mark.
    return common::strip(t);
}

// Tries the Thai pattern, then the Thai opening words, then the two English patterns, and falls
// back to the whole question. An empty capture counts as a miss, so the result is empty only for a
// blank question.
std::string CausalEngine::what_if_condition(std::string_view question) {
    const std::string q = common::strip(common::sanitize_utf8(question));
    static const common::Regex thai(causal_tables::CONDITION_THAI);
    if (auto m = guarded_search(thai, q)) {
        std::string c = common::strip(m->str(1));
        if (!c.empty()) return c;
    }
    // Reached when the Thai pattern found no closing particle. "ถ้าฝนตก" has none, so the opening
    // word is removed here and "ฝนตก" remains.
    for (std::string_view start : causal_tables::CONDITION_STARTS) {
        if (!starts_with(q, start)) continue;
        std::string rest = common::strip(std::string_view(q).substr(start.size()));
        for (std::string_view cut : causal_tables::CONDITION_CUTS) {
            const std::size_t at = rest.find(cut);
            // A cut phrase at position 0 is passed over, since cutting there would leave no
            // condition.
            if (at != std::string::npos && at > 0) {
                rest = rest.substr(0, at);
                break;
            }
        }
        rest = common::strip(rest);
        if (!rest.empty()) return rest;
        break;
    }
    static const common::Regex english_if(causal_tables::CONDITION_IF);
    static const common::Regex what_happens(causal_tables::CONDITION_WHAT_HAPPENS);
    for (const common::Regex* re : {&english_if, &what_happens}) {
        if (auto m = guarded_search(*re, q)) {
            std::string c = common::strip(m->str(1));
            if (!c.empty()) return c;
        }
    }
    return q;
}

// Shares the subject extraction and graph walk with answer but applies neither its minimum subject
// length nor its confidence bar, so it can return chains for a question that gets no answer.
std::vector<CausalChain> CausalEngine::explain_chain(std::string_view question_in) const {
    const Published p = current();
    if (!p.loaded || p.graph->size() == 0) return {};
    const std::string question = common::sanitize_utf8(question_in);
    const auto intent = detect_intent(question);
    if (!intent) return {};
    if (*intent == "WHY") return p.graph->chain_backward(causal_keywords(why_topic(question)), DEPTH);
    return p.graph->chain_forward(causal_keywords(what_if_condition(question)), DEPTH);
}

std::pair<std::string, double> CausalEngine::answer(std::string_view question_in,
                                                    const std::optional<std::string>& intent_in) const {
    const auto started = std::chrono::steady_clock::now();
    const std::pair<std::string, double> none{"", 0.0};
    const Published p = current();
    if (!p.loaded || p.graph->size() == 0) return none;
    const std::string question = common::sanitize_utf8(question_in);
    // An intent given by the caller replaces detection altogether, even when the wording would
    // suggest the other kind.
    const std::optional<std::string> intent = intent_in ? intent_in : detect_intent(question);
    if (!intent || (*intent != "WHY" && *intent != "WHAT_IF")) return none;
    const bool thai = common::thai_share(question) > 0.2;
    const bool why = *intent == "WHY";

    const std::string subject = why ? why_topic(question) : what_if_condition(question);
    // Counted in characters, not bytes: "ฝน" is two characters but six bytes in UTF-8, so a byte
    // count would let it through.
    if (common::cp_length(subject) < 3) return none;
    const std::vector<std::string> keywords = causal_keywords(subject);
    if (keywords.empty()) return none;
    const std::vector<CausalChain> chains =
        why ? p.graph->chain_backward(keywords, DEPTH) : p.graph->chain_forward(keywords, DEPTH);
    if (chains.empty()) return none;

    // Each chain adds 0.05 and four reach the limit of 0.2. One chain of 0.4 gives 0.45; ten
    // chains led by 0.81 would give 1.01 and are held at 0.95. The first chain must be the
    // strongest, since only its confidence is used.
    const double boost = std::min(0.05 * static_cast<double>(chains.size()), 0.2);
    const double confidence = std::min(chains.front().total_confidence + boost, 0.95);
    if (confidence < MIN_CONFIDENCE) return none;
    std::string text = why ? why_answer(subject, chains, thai) : what_if_answer(subject, chains, thai);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    causal_engine_log().debug("CausalEngine [{}] conf={} time={}ms", *intent,
                              common::fixed_text(confidence, 2), common::fixed_text(ms, 1));
    return {std::move(text), confidence};
}

common::Json CausalEngine::stats() const {
    // One snapshot serves all the figures, so the counts and the flag describe the same graph even
    // during a load.
    const Published p = current();
    return common::Json{{"loaded", p.loaded},
                        {"triples", p.graph->size()},
                        {"cause_keywords", p.graph->cause_keyword_count()},
                        {"effect_keywords", p.graph->effect_keyword_count()},
                        {"depth", DEPTH}};
}

}  // namespace pipeline::brain::v2::reasoning
