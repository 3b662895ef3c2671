// Contradiction checks and the five answer scores of the evaluation framework.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework_tables.h"
#include "pipeline/brain/v2/reasoning/evaluation_internal.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

namespace pipeline::brain::v2::reasoning {

namespace {

// Matches inside longer runs of text, which Thai needs because it puts no spaces between words.
bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string erase_all(std::string text, std::string_view word) { return common::replace_all(text, word, ""); }

PairSet trimmed_pairs(std::string_view text) { return pair_set(common::strip(text)); }

// The expression is built once, on first use, and C++ makes that initialisation safe when several
// threads arrive together.
const common::Regex& number_re() {
    static const common::Regex re(evaluation_tables::NUMBER);
    return re;
}

}  // namespace

// Keeps the original text for reports but derives everything else from one cleaned, lower-cased
// and trimmed copy. Each contradiction rule gets its own pair set with the words or numbers it
// judges taken out, so contradiction_between can ask whether the rest of two statements is alike.
StatementProfile profile_statement(std::string_view statement) {
    StatementProfile p;
    p.text = std::string(statement);
    const std::string s = common::strip(common::lower(common::sanitize_utf8(statement)));
    p.negated =
        std::any_of(evaluation_tables::NEGATION_WORDS.begin(), evaluation_tables::NEGATION_WORDS.end(),
                    [&](std::string_view w) { return has(s, w); });
    std::string no_neg = s;
    for (std::string_view w : evaluation_tables::NEGATION_WORDS) no_neg = erase_all(std::move(no_neg), w);
    p.without_negation = trimmed_pairs(no_neg);

    const auto found = guarded_finditer(number_re(), s);
    p.has_numbers = !found.empty();
    // Without a number both number fields stay empty; contradiction_between looks at has_numbers
    // before using them.
    if (p.has_numbers) {
        std::set<std::string> nums;
        std::string rest;
        std::size_t pos = 0;
        for (const auto& m : found) {
            // The set sorts the numbers and drops duplicates, so two statements giving the same
            // numbers in another order do not conflict. They are compared as text.
            nums.insert(m.str());
            // Copies the stretch between the previous match and this one, so "มี 76 จังหวัด"
            // leaves "มี " and " จังหวัด"; the append after the loop adds the tail.
            rest.append(s, pos, m.start() - pos);
            pos = m.end();
        }
        rest.append(s, pos, std::string::npos);
        p.numbers.assign(nums.begin(), nums.end());
        p.without_numbers = trimmed_pairs(rest);
    }

    for (std::size_t k = 0; k < evaluation_tables::ANTONYMS.size(); ++k) {
        const auto& pair = evaluation_tables::ANTONYMS[k];
        const unsigned char bits = static_cast<unsigned char>((has(s, pair.first) ? 1 : 0) | (has(s, pair.second) ? 2 : 0));
        p.antonym_words[k] = bits;
        // Set exactly when a bit is set, which contradiction_between relies on when it
        // dereferences the value. Both words go, whichever was found, so "rises" and "falls"
        // versions of a sentence shrink to the same remainder.
        if (bits) p.without_antonym[k] = trimmed_pairs(erase_all(erase_all(s, pair.first), pair.second));
    }
    return p;
}

// Tries negation, then numbers, then antonyms in table order, and returns at the first hit, so two
// statements give at most one contradiction. Each rule requires the remaining wording to overlap;
// otherwise unrelated statements would clash merely because one is negated or holds another
// number.
std::optional<Contradiction> contradiction_between(const StatementProfile& a, const StatementProfile& b) {
    if (a.negated != b.negated && pair_overlap_above(a.without_negation, b.without_negation, 0.5))
        return Contradiction{a.text, b.text, "negation", 0.8};
    if (a.has_numbers && b.has_numbers && pair_overlap_above(a.without_numbers, b.without_numbers, 0.5) &&
        a.numbers != b.numbers)
        return Contradiction{a.text, b.text, "numeric_conflict", 0.9};
    for (std::size_t k = 0; k < evaluation_tables::ANTONYMS.size(); ++k) {
        const unsigned char x = a.antonym_words[k];
        const unsigned char y = b.antonym_words[k];
        // Goes on only when the statements hold opposite words: bits 1 and 2 pass, 1 and 1 do not,
        // and 3 against 1 passes because the first statement holds both words.
        if (!(((x & 1) && (y & 2)) || ((x & 2) && (y & 1)))) continue;
        // Both bit values are non-zero here, so both optionals are filled.
        if (pair_overlap_above(*a.without_antonym[k], *b.without_antonym[k], 0.4)) {
            const auto& pair = evaluation_tables::ANTONYMS[k];
            return Contradiction{a.text, b.text,
                                 "antonym (" + std::string(pair.first) + "/" + std::string(pair.second) + ")", 0.6};
        }
    }
    return std::nullopt;
}

namespace {

bool is_stop_word(std::string_view w) {
    return std::find(evaluation_tables::STOP_WORDS.begin(), evaluation_tables::STOP_WORDS.end(), w) !=
           evaluation_tables::STOP_WORDS.end();
}

// Expects lower-cased input, since matches are compared exactly. An unspaced Thai phrase comes out
// as one word, and a stop word is dropped only when it is the whole match.
std::unordered_set<std::string> content_words(const std::string& lowered) {
    static const common::Regex word(evaluation_tables::WORD);
    std::unordered_set<std::string> out;
    for (const auto& m : guarded_finditer(word, lowered))
        if (!is_stop_word(m.str())) out.insert(m.str());
    return out;
}

// Takes the better of two measures. Shared words suit spaced text; the substring measure suits
// Thai, where a whole question may be a single word match that the answer never repeats exactly.
double relevance(std::string_view question, std::string_view answer) {
    if (question.empty() || answer.empty()) return 0.0;
    const std::string q = common::lower(question);
    const std::string a = common::lower(answer);
    const auto qw = content_words(q);
    const auto aw = content_words(a);
    double word_score = 0.0;
    if (!qw.empty()) {
        std::size_t shared = 0;
        for (const auto& w : qw) shared += aw.count(w);
        word_score = static_cast<double>(shared) / static_cast<double>(qw.size());
    }
    std::string blanked = q;
    // Blanking with a space, not with nothing, is what cuts the question into chunks: "แมวคืออะไร"
    // becomes "แมว" alone, and any answer containing it scores 1.
    for (std::string_view w : evaluation_tables::STOP_WORDS) blanked = common::replace_all(blanked, w, " ");
    std::size_t chunks = 0, hits = 0;
    for (const std::string& chunk : common::split(blanked)) {
        const std::size_t len = common::cp_length(chunk);
        // Leaves single characters out of both counts, so they neither help nor dilute the share.
        if (len < 2) continue;
        ++chunks;
        // Longer chunks need only their first six characters in the answer, so "language" is
        // looked up as "langua" and a different ending still counts.
        if (has(a, len <= 4 ? chunk : common::cp_prefix(chunk, 6))) ++hits;
    }
    const double substring_score = chunks ? static_cast<double>(hits) / static_cast<double>(chunks) : 0.0;
    return std::max(word_score, substring_score);
}

// Mixes length, at 60%, with listed points, at 40%. A 50-character answer to a "compare" question
// with two points gets 0.6 x 50/100 + 0.4 x 2/3, about 0.57. Without points the point score is a
// flat 0.3, so length alone reaches at most 0.72.
double completeness(std::string_view question, std::string_view answer) {
    const std::string q = common::lower(question);
    int expected = 30;
    for (const auto& e : evaluation_tables::EXPECTED_LENGTHS) {
        if (has(q, e.thai_cue) || has(q, e.english_cue)) {
            expected = e.length;
            break;
        }
    }
    const double length_score = std::min(static_cast<double>(common::cp_length(answer)) / expected, 1.0);
    static const common::Regex point(evaluation_tables::POINT);
    const std::size_t points = guarded_finditer(point, answer).size();
    const double point_score = points ? std::min(static_cast<double>(points) / 3.0, 1.0) : 0.3;
    return 0.6 * length_score + 0.4 * point_score;
}

// Starts at 0.5 and can gain 0.3 for connectors, 0.1 for a line break and 0.1 for varied
// sentences, which together make exactly 1. A connector counts once however often it occurs, and
// three of them reach the cap.
double coherence(std::string_view answer) {
    if (common::cp_length(answer) < 10) return 0.0;
    double score = 0.5;
    int connectors = 0;
    for (std::string_view c : evaluation_tables::CONNECTORS) connectors += has(answer, c) ? 1 : 0;
    score += std::min(0.1 * connectors, 0.3);
    if (has(answer, "\n")) score += 0.1;
    static const common::Regex splitter(evaluation_tables::SENTENCE_SPLIT);
    const std::vector<std::string> pieces = guarded_split(splitter, answer);
    if (pieces.size() >= 2) {
        std::unordered_set<std::string> distinct;
        for (const std::string& p : pieces) {
            std::string t = common::strip(p);
            if (!t.empty()) distinct.insert(std::move(t));
        }
        // Empty pieces stay in the divisor, so a single sentence ending in a full stop earns 0.1 x
        // 1/2. Repeated sentences lower the share in the same way.
        score += 0.1 * static_cast<double>(distinct.size()) / static_cast<double>(pieces.size());
    }
    return std::min(score, 1.0);
}

// Starts at 0.5; a digit, a capitalised word and an example phrase can lift it to 0.9, while each
// different hedge takes off 0.1. Three hedges with no support leave 0.2, which evaluate reports as
// too_vague.
double specificity(std::string_view answer) {
    static const common::Regex digit(evaluation_tables::DIGIT);
    static const common::Regex capitalised(evaluation_tables::CAPITALISED);
    double score = 0.5;
    if (guarded_test(digit, answer)) score += 0.15;
    if (guarded_test(capitalised, answer)) score += 0.1;
    if (std::any_of(evaluation_tables::EXAMPLE_WORDS.begin(), evaluation_tables::EXAMPLE_WORDS.end(),
                    [&](std::string_view w) { return has(answer, w); }))
        score += 0.15;
    for (std::string_view h : evaluation_tables::HEDGES)
        if (has(answer, h)) score -= 0.1;
    return std::clamp(score, 0.0, 1.0);
}

}  // namespace

// Scores the answer, checks it against the known facts and scales the result by the domain's
// confidence. An answer under five characters returns early, before any score is set.
Evaluation EvaluationFramework::evaluate(std::string_view question_in, std::string_view answer_in,
                                         std::string_view domain, const std::vector<std::string>* /*sources*/) const {
    Evaluation ev;
    ev.question = common::sanitize_utf8(question_in);
    ev.answer = common::sanitize_utf8(answer_in);
    if (common::cp_length(ev.answer) < 5) {
        ev.issues.push_back("answer_too_short");
        ev.should_trust = false;
        return ev;
    }
    ev.relevance = relevance(ev.question, ev.answer);
    ev.completeness = completeness(ev.question, ev.answer);
    ev.coherence = coherence(ev.answer);
    ev.specificity = specificity(ev.answer);

    const auto known = facts();
    const StatementProfile answer_profile = profile_statement(ev.answer);
    std::size_t contradictions = 0;
    for (const StatementProfile& fact : known->facts) {
        if (auto c = contradiction_between(answer_profile, fact)) {
            ++contradictions;
            // One issue is added per contradicting fact, so the same reason can appear several
            // times.
            ev.issues.push_back("contradiction: " + c->reason);
        }
    }
    // Four contradictions are enough to bring consistency down to 0.
    ev.consistency = 1.0 - std::min(0.3 * static_cast<double>(contradictions), 1.0);

    // The weights add up to 1, so the total stays between 0 and 1 like its parts.
    ev.overall = 0.3 * ev.relevance + 0.25 * ev.completeness + 0.15 * ev.coherence + 0.15 * ev.specificity +
                 0.15 * ev.consistency;
    ev.confidence = ev.overall * domain_confidence(domain);
    // At a domain confidence of 0.5 the overall score must exceed 0.8 to be trusted, and a single
    // contradiction refuses trust whatever the scores.
    ev.should_trust = ev.confidence > 0.4 && ev.relevance > 0.3 && contradictions == 0;
    if (ev.relevance < 0.3) ev.issues.push_back("low_relevance");
    if (ev.completeness < 0.3) ev.issues.push_back("incomplete");
    if (ev.specificity < 0.3) ev.issues.push_back("too_vague");
    return ev;
}

// Profiles every statement once, then compares each pair once with the earlier statement first.
// Fewer than two statements give an empty result.
std::vector<Contradiction> EvaluationFramework::detect_contradictions(const std::vector<std::string>& statements) const {
    std::vector<StatementProfile> profiles;
    profiles.reserve(statements.size());
    for (const std::string& s : statements) profiles.push_back(profile_statement(s));
    std::vector<Contradiction> out;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        for (std::size_t j = i + 1; j < profiles.size(); ++j)
            if (auto c = contradiction_between(profiles[i], profiles[j])) out.push_back(std::move(*c));
    return out;
}

// Rounds only the exported numbers; the trust flag was decided on the unrounded ones. The question
// and answer texts are left out.
common::Json Evaluation::to_dict() const {
    auto r = [](double x) { return common::py_round(x, 2); };
    return common::Json{{"relevance", r(relevance)},     {"completeness", r(completeness)},
                        {"coherence", r(coherence)},     {"specificity", r(specificity)},
                        {"consistency", r(consistency)}, {"overall", r(overall)},
                        {"confidence", r(confidence)},   {"issues", issues},
                        {"should_trust", should_trust}};
}

}  // namespace pipeline::brain::v2::reasoning
