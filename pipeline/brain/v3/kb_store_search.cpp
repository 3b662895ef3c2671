// Keyword search over the knowledge store's inverted index. Every occurrence of a question word adds the word's
// weight to each document on its list; the answer is the best `top_k` documents by score, ties in the order in
// which the documents first got a score.
//
// Walking every list costs time in proportion to the store: words found in nearly every entry have lists as long
// as the store yet weigh little. The bounded ranking first adds up only the short lists, which tells how much
// the k-th best document scores at least; documents that cannot reach that even with every long list added are
// dropped, and only the few left get their exact score (in the full walk's order of additions, so equal to the
// bit) and their place. When the bound proves nothing the full walk answers, so the answer is always its answer.

#include <algorithm>
#include <unordered_map>

#include "pipeline/brain/v3/kb_store.h"

namespace pipeline::brain::v3 {

namespace {

// A distinct question word, in order of first occurrence.
struct Term {
    const std::vector<uint32_t>* list;
    double weight;
    std::size_t repeats;  // occurrences in the question
};

// The slack allowed for rounding when a bound is compared with a score summed in another order.
constexpr double BOUND_SLACK = 1e-9;
// A list is long, and left out of the first pass, past this many documents and this share of the store.
constexpr std::size_t LONG_LIST_MIN = 256;
constexpr std::size_t LONG_LIST_SHARE = 8;
// The bounded ranking marks a document's words in one 32-bit set; longer questions take the full walk.
constexpr std::size_t MAX_TERMS = 32;
constexpr std::size_t PREFETCH_AHEAD = 8;

}  // namespace

uint32_t KBStore::next_stamp() {
    if (scratch_.size() < doc_ids_.size()) scratch_.resize(doc_ids_.size(), Scratch{0.0, 0, 0});
    auto stamp = static_cast<uint32_t>(++search_count_);
    if (stamp == 0) {  // wrapped: stamps of long ago would look current
        for (auto& slot : scratch_) slot.stamp = 0;
        stamp = static_cast<uint32_t>(++search_count_);
    }
    return stamp;
}

double KBStore::word_weight(const std::string& word) const {
    auto it = idf_.find(word);
    if (it == idf_.end()) return 0.0;
    return it->second > 0.0 ? it->second : NON_INFORMATIVE_WEIGHT;
}

void KBStore::note_list_order() {
    lists_ascending_ = std::all_of(inverted_.begin(), inverted_.end(), [](const auto& entry) {
        const auto& list = entry.second;
        return std::adjacent_find(list.begin(), list.end(), [](uint32_t a, uint32_t b) { return a >= b; }) ==
               list.end();
    });
}

std::vector<std::pair<uint32_t, double>> KBStore::full_ranking(const std::vector<std::string>& words,
                                                               std::size_t top_k) {
    const uint32_t stamp = next_stamp();
    std::vector<uint32_t> touched;  // ids in the order in which they first got a score
    for (const auto& w : words) {
        auto list = inverted_.find(w);
        if (list == inverted_.end()) continue;
        const double weight = word_weight(w);
        for (uint32_t doc : list->second) {
            Scratch& slot = scratch_[doc];
            if (slot.stamp != stamp) {
                slot = Scratch{0.0, stamp, 0};
                touched.push_back(doc);
            }
            slot.score += weight;
        }
    }
    std::vector<std::size_t> order(touched.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t keep = std::min(top_k, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const double sa = scratch_[touched[a]].score;
                          const double sb = scratch_[touched[b]].score;
                          if (sa != sb) return sa > sb;
                          return a < b;
                      });
    std::vector<std::pair<uint32_t, double>> ranked;
    ranked.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) ranked.emplace_back(touched[order[i]], scratch_[touched[order[i]]].score);
    return ranked;
}

std::optional<std::vector<std::pair<uint32_t, double>>> KBStore::bounded_ranking(
    const std::vector<std::string>& words, std::size_t top_k) {
    std::vector<std::pair<uint32_t, double>> ranked;
    if (top_k == 0) return ranked;
    std::vector<Term> terms;
    std::vector<std::size_t> occurrences;  // term index of every question word that has a list, in order
    std::unordered_map<std::string_view, std::size_t> term_of;
    for (const auto& w : words) {
        auto list = inverted_.find(w);
        if (list == inverted_.end()) continue;
        auto [it, fresh] = term_of.emplace(list->first, terms.size());
        if (fresh) terms.push_back(Term{&list->second, word_weight(w), 0});
        ++terms[it->second].repeats;
        occurrences.push_back(it->second);
    }
    const std::size_t n = terms.size();
    if (n == 0) return ranked;
    if (n > MAX_TERMS) return std::nullopt;

    // Long lists are left out of the first pass; `reach` is the most they can add to any one document.
    const std::size_t long_list = std::max<std::size_t>(LONG_LIST_MIN, doc_ids_.size() / LONG_LIST_SHARE);
    double reach = 0.0;
    std::size_t long_terms = 0;
    for (const auto& t : terms) {
        if (t.list->size() <= long_list) continue;
        reach += t.weight * static_cast<double>(t.repeats);
        ++long_terms;
    }
    if (long_terms == 0 && n == 1) return std::nullopt;  // one short list: the full walk is as cheap

    // First pass: the short lists' share of every score, and which of the short lists hold each document.
    const uint32_t stamp = next_stamp();
    std::vector<uint32_t> touched;
    for (std::size_t t : occurrences) {
        const Term& term = terms[t];
        if (term.list->size() > long_list) continue;
        const uint32_t bit = 1u << t;
        const std::vector<uint32_t>& list = *term.list;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The slots are far apart in a table as large as the store: ask for the next ones early.
            if (i + PREFETCH_AHEAD < list.size()) __builtin_prefetch(&scratch_[list[i + PREFETCH_AHEAD]], 1);
            Scratch& slot = scratch_[list[i]];
            if (slot.stamp != stamp) {
                slot = Scratch{0.0, stamp, 0};
                touched.push_back(list[i]);
            }
            slot.score += term.weight;
            slot.words |= bit;
        }
    }
    if (touched.size() < top_k) return std::nullopt;
    std::vector<double> shares;
    shares.reserve(touched.size());
    for (uint32_t doc : touched) shares.push_back(scratch_[doc].score);
    const auto kth = shares.begin() + static_cast<std::ptrdiff_t>(top_k - 1);
    std::nth_element(shares.begin(), kth, shares.end(), std::greater<>());
    // k documents score at least `floor`; one whose share plus the long lists' reach stays strictly below it
    // cannot be among the best, and neither can a document on the long lists alone.
    const double floor = *kth;
    const double margin = BOUND_SLACK * (floor + reach) + BOUND_SLACK * NON_INFORMATIVE_WEIGHT;
    if (!(reach < floor - margin)) return std::nullopt;

    struct Candidate {
        uint32_t doc;
        double score;
        std::size_t first_term;  // the first question word whose list holds the document
    };
    std::vector<Candidate> candidates;
    std::vector<char> holds(n);
    for (uint32_t doc : touched) {
        const Scratch& slot = scratch_[doc];
        if (slot.score + reach < floor - margin) continue;
        Candidate c{doc, 0.0, n};
        for (std::size_t t = 0; t < n; ++t) {
            const auto& l = *terms[t].list;
            holds[t] = l.size() > long_list ? std::binary_search(l.begin(), l.end(), doc) : (slot.words >> t) & 1u;
            if (holds[t] && c.first_term == n) c.first_term = t;
        }
        // Summed in question order, exactly as the full walk adds the weights.
        for (std::size_t t : occurrences) {
            if (holds[t]) c.score += terms[t].weight;
        }
        candidates.push_back(c);
    }
    // The full walk's order: score, then first score, which for lists in ascending document order is the first
    // question word holding the document, then the document.
    const std::size_t keep = std::min(top_k, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                      [](const Candidate& a, const Candidate& b) {
                          if (a.score != b.score) return a.score > b.score;
                          if (a.first_term != b.first_term) return a.first_term < b.first_term;
                          return a.doc < b.doc;
                      });
    ranked.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) ranked.emplace_back(candidates[i].doc, candidates[i].score);
    return ranked;
}

std::vector<KBResult> KBStore::search_keyword(const std::string& question, std::size_t top_k) {
    std::vector<KBResult> results;
    const std::vector<std::string> words = tokenize(question);
    if (words.empty()) return results;
    // The bounded ranking reads lists by binary search, which needs them in ascending document order; a list
    // that is not (a damaged cache, an id indexed twice) takes the full walk.
    std::optional<std::vector<std::pair<uint32_t, double>>> ranked;
    if (lists_ascending_) ranked = bounded_ranking(words, top_k);
    if (!ranked) ranked = full_ranking(words, top_k);
    for (const auto& [doc, score] : *ranked) {
        const std::string& id = doc_ids_[doc];
        if (auto e = get(id)) results.push_back(KBResult{id, e->text, e->answer, score, "kb_keyword"});
    }
    return results;
}

}  // namespace pipeline::brain::v3
