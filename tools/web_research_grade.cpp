/*
 * Turns a list of search results into one graded answer. The query is cut into words, results that
 * do not mention one are dropped, and the best paragraphs of the rest are joined, with at most one
 * result speaking for a domain. The joined text is then tested against the same words, and only a
 * text that passes is graded by domain count. Lengths are in code points and matching is done on
 * lower-cased text throughout, so Thai and English follow the same limits. Nothing is kept between
 * calls.
 */
#include "tools/web_research_grade.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "common/text.h"
#include "tools/web_research_tables.h"

namespace tools::grading {
namespace {

constexpr std::size_t MIN_TEXT = 30;
constexpr std::size_t MIN_PARAGRAPH = 20;  // a paragraph is longer than this
constexpr std::size_t PARAGRAPHS_SCANNED = 10;
constexpr std::size_t PARAGRAPHS_TAKEN = 2;
constexpr std::size_t PIECE_CHARS = 500;
constexpr std::size_t MAX_PIECES = 8;
constexpr std::size_t ANSWER_CHARS = 1500;

// Expects text that is already lower-cased, so a phrase in the table can match only if it is lower
// case too.
bool has_garbage_lower(const std::string& lowered) {
    for (auto phrase : GARBAGE_PHRASES) {
        if (lowered.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// Counts how many of the words occur, not how often: a word found five times adds 1. The search is
// by substring, so "art" is also found in "party".
std::size_t words_in(const std::string& lowered, const std::vector<std::string>& words) {
    std::size_t n = 0;
    for (const auto& w : words) {
        if (lowered.find(w) != std::string::npos) ++n;
    }
    return n;
}

std::size_t priority(const std::string& source) {
    auto it = std::find(SOURCE_PRIORITY.begin(), SOURCE_PRIORITY.end(), source);
    return static_cast<std::size_t>(it - SOURCE_PRIORITY.begin());  // unknown sources rank last
}

// Results without a domain are left out, so they can help to form an answer but never raise its
// grade.
std::set<std::string> distinct_domains(const std::vector<SearchResult>& results) {
    std::set<std::string> domains;
    for (const auto& r : results) {
        if (!r.domain.empty()) domains.insert(r.domain);
    }
    return domains;
}

// Up to two paragraphs of the text that hold the most query words; the text's start when none does.
void add_pieces(const std::string& text, const std::vector<std::string>& words,
                std::vector<std::string>& pieces) {
    std::vector<std::pair<std::size_t, std::string>> scored;
    std::size_t seen = 0;
    for (const auto& line : common::split(text, "\n")) {
        std::string p = common::strip(line);
        if (common::cp_length(p) <= MIN_PARAGRAPH) continue;
        // Only paragraphs long enough to use are counted, so headings and menu lines do not eat
        // into the ten; the eleventh long one ends the scan.
        if (seen++ == PARAGRAPHS_SCANNED) break;
        const std::size_t score = words_in(common::lower(p), words);
        if (score > 0) scored.emplace_back(score, std::move(p));
    }
    // The stable sort keeps paragraphs with equal scores in the order of the text.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // With an empty word list every score is 0, so this branch also serves queries that have no
    // usable word.
    if (scored.empty()) {
        pieces.push_back(common::cp_prefix(text, PIECE_CHARS));
        return;
    }
    // The piece limit is tested here as well as in compose_answer: with seven pieces already
    // taken, only one of the two paragraphs is added.
    for (std::size_t i = 0; i < scored.size() && i < PARAGRAPHS_TAKEN && pieces.size() < MAX_PIECES; ++i) {
        pieces.push_back(common::cp_prefix(scored[i].second, PIECE_CHARS));
    }
}

}  // namespace

std::vector<std::string> query_words(const std::string& query) {
    std::vector<std::string> words;
    for (auto& w : common::split(common::lower(query))) {
        if (common::cp_length(w) > 2 && std::find(words.begin(), words.end(), w) == words.end()) {
            words.push_back(std::move(w));
        }
    }
    return words;
}

std::string english_keywords(const std::string& query) {
    std::vector<std::string> runs;
    std::string run;
    // Ends the current run. A single letter is discarded, so "GPT-4 vs X" gives "GPT vs". Bytes of
    // Thai characters lie outside both letter ranges and end a run like any other separator.
    auto close = [&] {
        if (run.size() >= 2) runs.push_back(run);
        run.clear();
    };
    for (char c : query) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            run.push_back(c);
        else
            close();
    }
    // A run that reaches the end of the query has no separator after it and would be lost without
    // this call.
    close();
    return common::join(runs, " ");
}

bool is_garbage(const std::string& text) { return has_garbage_lower(common::lower(text)); }

// Returns a reference into `r`, so the result must outlive its use.
const std::string& result_text(const SearchResult& r) { return r.content.empty() ? r.snippet : r.content; }

std::vector<SearchResult> relevant_results(const std::vector<SearchResult>& results,
                                           const std::vector<std::string>& words) {
    // Without words there is nothing to match, so everything passes, including short texts and
    // garbage.
    if (words.empty()) return results;
    std::vector<SearchResult> out;
    for (const auto& r : results) {
        const std::string& text = result_text(r);
        if (common::cp_length(text) < MIN_TEXT) continue;
        const std::string lowered = common::lower(text);
        if (has_garbage_lower(lowered) || words_in(lowered, words) == 0) continue;
        out.push_back(r);
    }
    return out;
}

std::string compose_answer(const std::vector<SearchResult>& relevant, const std::vector<std::string>& words) {
    // Pointers into `relevant` spare copying page texts during the sort; they stay valid because
    // the vector is not changed here.
    std::vector<const SearchResult*> order;
    for (const auto& r : relevant) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const SearchResult* a, const SearchResult* b) {
        const auto pa = priority(a->source);
        const auto pb = priority(b->source);
        // The source decides first; within one source the longer text goes first and so is the one
        // that speaks for its domain.
        if (pa != pb) return pa < pb;
        return common::cp_length(result_text(*a)) > common::cp_length(result_text(*b));
    });
    std::set<std::string> visited;  // an empty domain counts as one domain
    std::vector<std::string> pieces;
    for (const SearchResult* r : order) {
        if (pieces.size() >= MAX_PIECES) break;
        // A domain is used up by its best result even when that result adds nothing, so one site
        // never speaks twice.
        if (!visited.insert(r->domain).second) continue;
        const std::string& text = result_text(*r);
        // Repeats tests of relevant_results because that function lets short texts through when
        // there are no words.
        if (common::cp_length(text) < MIN_TEXT) continue;
        if (!words.empty() && words_in(common::lower(text), words) == 0) continue;
        add_pieces(text, words, pieces);
    }
    if (pieces.empty()) return NO_RELEVANT_DATA;
    std::string answer = common::join(pieces, "\n\n");
    // Eight pieces of 500 can reach about 4000 characters, so the cut does happen; the result is
    // then 1503 long with the dots.
    if (common::cp_length(answer) > ANSWER_CHARS) answer = common::cp_prefix(answer, ANSWER_CHARS) + "...";
    return answer;
}

bool answer_passes(const std::string& answer, const std::vector<std::string>& words) {
    if (common::cp_length(answer) < MIN_TEXT || answer == NO_RELEVANT_DATA) return false;
    if (words.empty()) return true;
    const std::string lowered = common::lower(answer);
    // Four or more words need two matches, one to three words need one.
    const std::size_t needed = words.size() > 3 ? 2 : 1;
    return words_in(lowered, words) >= needed && !has_garbage_lower(lowered);
}

Grade grade(const std::vector<SearchResult>& results, const std::string& query) {
    if (results.empty()) return {NO_DATA, 0.0, "insufficient"};
    const auto words = query_words(query);
    const auto relevant = relevant_results(results, words);
    if (relevant.empty()) return {NO_RELEVANT_DATA, 0.1, "insufficient"};
    // Counts the domains of all relevant results, including those whose text did not fit into the
    // answer.
    const std::size_t n = distinct_domains(relevant).size();
    std::string answer = compose_answer(relevant, words);
    if (!answer_passes(answer, words)) return {NO_MATCHING_DATA, 0.1, "insufficient"};
    // Eight domains give "fact", five to seven "likely", three or four "uncertain". With fewer,
    // the answer is still returned, but as "insufficient" with 0.25.
    if (n >= 8) return {std::move(answer), 0.95, "fact"};
    if (n >= 5) return {std::move(answer), 0.75, "likely"};
    if (n >= 3) return {std::move(answer), 0.5, "uncertain"};
    return {std::move(answer), 0.25, "insufficient"};
}

}  // namespace tools::grading
