/*
 * Scores a composed answer with word, n-gram and number heuristics and gathers the results in one
 * VerifyResult. check drives the rest: coverage and topic relevance are worked out from the answer
 * text, while numeric conflicts, stored contradictions and source diversity come from the shards.
 * The scoring helpers keep nothing between calls, so they can be used alone and in any order. The
 * contradiction step needs a ContradictionMatrix that was already built, and is skipped when none
 * is given.
 */
#include "pipeline/brain/v2/compose/consistency_checker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/compose/contradiction_matrix.h"

namespace pipeline::brain::v2::compose {

namespace {

// Returns a set, so a word repeated in the question weighs once in relevance. Length is taken with
// cp_length rather than in bytes, because a Thai letter takes several bytes in UTF-8.
std::set<std::string> words_of_at_least(const std::string& lowered, std::size_t min_chars) {
    std::set<std::string> out;
    for (auto& w : common::split(lowered)) {
        if (common::cp_length(w) >= min_chars) out.insert(std::move(w));
    }
    return out;
}

// Every character 2-, 3- and 4-gram of `text`.
std::unordered_set<std::u32string> char_ngrams(const std::u32string& text) {
    std::unordered_set<std::u32string> out;
    for (std::size_t n = 2; n <= 4; ++n) {
        // Written as i + n <= size because size - n would wrap around for a text shorter than n;
        // such a text just yields no grams of that length. "abc" gives "ab", "bc" and "abc".
        for (std::size_t i = 0; i + n <= text.size(); ++i) out.insert(text.substr(i, n));
    }
    return out;
}

// A matched number as a double: each decimal digit of any script by its value, the point kept. strtod
// never throws; a run too long for a double reads as infinity.
double number_value(std::string_view matched) {
    std::string ascii;
    for (char32_t c : common::to_u32(matched)) {
        if (c == U'.') {
            ascii += '.';
        } else {
            // u_charDigitValue gives -1 for a character that is no decimal digit, and that is read
            // as 0. "๑๒.๕" becomes "12.5".
            const int32_t d = u_charDigitValue(static_cast<UChar32>(c));
            ascii += static_cast<char>('0' + (d >= 0 && d <= 9 ? d : 0));
        }
    }
    return std::strtod(ascii.c_str(), nullptr);
}

}  // namespace

// The share of sub-questions touched by the answer, 1.0 when there are none to miss. Words are
// looked up as substrings of the lowered answer, so "rain" is also found inside "training".
double ConsistencyChecker::coverage(const std::string& answer,
                                    const std::vector<SubQuestion>& sub_questions) {
    if (sub_questions.empty()) return 1.0;
    const std::string lowered = common::lower(answer);
    std::size_t covered = 0;
    for (const auto& sq : sub_questions) {
        for (const auto& w : common::split(common::lower(sq.text))) {
            if (common::cp_length(w) >= 3 && lowered.find(w) != std::string::npos) {
                ++covered;
                // One hit settles a sub-question; going on would count it once per matching word
                // and could push the share above 1.
                break;
            }
        }
    }
    return static_cast<double>(covered) / static_cast<double>(sub_questions.size());
}

// The share of the question's distinct words that the answer also has as whole words. "rain today"
// against "heavy rain" shares one of two words and scores 0.5.
double ConsistencyChecker::relevance(const std::string& question, const std::string& answer) {
    const std::string q = common::lower(question);
    const std::string a = common::lower(answer);
    const auto q_words = words_of_at_least(q, 2);
    if (q_words.empty()) return 1.0;
    const auto a_words = words_of_at_least(a, 2);
    std::size_t shared = 0;
    for (const auto& w : q_words) shared += a_words.count(w);
    // A single shared word decides the score here, even a low one; the n-grams below are used just
    // when no word matches.
    if (shared > 0) return std::min(static_cast<double>(shared) / static_cast<double>(q_words.size()), 1.0);

    // Thai runs words together without blanks, so fall back on character n-grams of the question.
    const auto q_grams = char_ngrams(common::to_u32(common::strip(q)));
    if (q_grams.empty()) return 0.0;
    const auto a_grams = char_ngrams(common::to_u32(common::strip(a)));
    std::size_t found = 0;
    for (const auto& g : q_grams) found += a_grams.count(g);
    return std::min(static_cast<double>(found) / static_cast<double>(q_grams.size()), 1.0);
}

std::vector<double> ConsistencyChecker::numbers_in(const std::vector<FactShard>& shards) {
    static const common::Regex number(R"(\d+(?:\.\d+)?)");
    std::vector<double> out;
    for (const auto& s : shards) {
        // A comma ends a match, so "1,200" is read as the two numbers 1 and 200.
        for (const auto& m : number.finditer(s.content)) out.push_back(number_value(m.str()));
    }
    return out;
}

bool ConsistencyChecker::has_numeric_conflict(const std::vector<double>& numbers) {
    if (numbers.size() < 2) return false;
    std::vector<double> positive;
    for (double v : numbers) {
        // Dropping zeros keeps lo above zero in the division below.
        if (v > 0) positive.push_back(v);
    }
    for (std::size_t i = 0; i < positive.size(); ++i) {
        for (std::size_t j = i + 1; j < positive.size(); ++j) {
            const double hi = std::max(positive[i], positive[j]);
            const double lo = std::min(positive[i], positive[j]);
            const double ratio = hi / lo;
            // Both bounds are exclusive: 100 and 150 pass, 100 and 151 conflict, 100 and 10000
            // pass. Infinity over a finite value is not below 100, and infinity over infinity is
            // NaN, which fails both tests.
            if (ratio > 1.5 && ratio < 100.0) return true;
        }
    }
    return false;
}

VerifyResult ConsistencyChecker::check(const std::string& answer, const std::vector<FactShard>& shards,
                                       const std::string& original_question,
                                       const std::vector<SubQuestion>& sub_questions,
                                       const ContradictionMatrix* contradiction_matrix) const {
    VerifyResult r;
    r.coverage = coverage(answer, sub_questions);
    r.topic_relevance = relevance(original_question, answer);

    r.has_numeric_conflict = has_numeric_conflict(numbers_in(shards));
    if (r.has_numeric_conflict) r.issues.push_back("numeric_conflict");

    if (contradiction_matrix != nullptr) {
        const auto conflicts = contradiction_matrix->check_shards(shards);
        if (!conflicts.empty()) {
            r.has_contradiction = true;
            // The count is of reasons, not pairs: one pair of shards with two stored reasons gives
            // "contradictions:2".
            r.issues.push_back("contradictions:" + std::to_string(conflicts.size()));
        }
    }

    std::set<std::string> sources;
    for (const auto& s : shards) {
        if (!s.source_id.empty()) sources.insert(s.source_id);
    }
    // The inner max avoids dividing by zero, so an empty shard list scores 0.0. Sources e1, e1,
    // none and e3 give 2 / 4 = 0.5.
    r.source_diversity = std::min(
        static_cast<double>(sources.size()) / static_cast<double>(std::max<std::size_t>(shards.size(), 1)),
        1.0);

    const std::size_t length = common::cp_length(answer);
    if (length < MIN_ANSWER_CHARS) r.issues.push_back("too_short");

    // Low coverage or relevance fails the check without adding an issue, so passed can be false
    // while issues is empty.
    r.passed = r.coverage >= COVERAGE_MIN && r.topic_relevance >= RELEVANCE_MIN && !r.has_contradiction &&
               length >= MIN_ANSWER_CHARS;
    return r;
}

}  // namespace pipeline::brain::v2::compose
