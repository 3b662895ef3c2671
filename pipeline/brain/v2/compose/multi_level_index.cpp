/*
 * Builds posting lists for words, word pairs and word triples plus a concept map, then ranks
 * entries for a query by scoring the levels separately and adding the weighted results. A build
 * replaces all earlier contents and sets the document count and mean length that the scoring
 * depends on, so it has to come before any useful search. Entry text and query text both pass
 * through tokenize_for_index with the same cutter, and both join n-grams with "_". A term
 * therefore matches only if the two sides were cut alike.
 */
#include "pipeline/brain/v2/compose/multi_level_index.h"

#include <algorithm>
#include <cmath>

namespace pipeline::brain::v2::compose {

std::vector<std::string> word_ngrams(const std::vector<std::string>& words, std::size_t n, std::string_view sep) {
    std::vector<std::string> out;
    // With n of 0 the loop below would reach i == words.size() and read past the end.
    if (n == 0 || words.size() < n) return out;
    for (std::size_t i = 0; i + n <= words.size(); ++i) {
        std::string g = words[i];
        for (std::size_t k = 1; k < n; ++k) {
            g += sep;
            g += words[i + k];
        }
        out.push_back(std::move(g));
    }
    return out;
}

namespace {

// Adds each term's count for `id` to its posting list, keeping the lists in the order entries arrive.
void post(std::unordered_map<std::string, std::vector<std::pair<std::string, int>>>& postings,
          const std::vector<std::string>& terms, const std::string& id) {
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const auto& t : terms)
        if (counts[t]++ == 0) order.push_back(t);
    for (const auto& t : order) {
        auto& list = postings[t];
        // The terms in `order` are distinct, so an equal last id comes from an earlier call for
        // the same entry. Merging the counts keeps one element per entry, which score_level needs
        // because it takes the list size as the document frequency.
        if (!list.empty() && list.back().first == id) list.back().second += counts[t];
        else list.emplace_back(id, counts[t]);
    }
}

}  // namespace

void MultiLevelIndex::build(const EntryMap& entries) {
    words_.clear();
    bigrams_.clear();
    trigrams_.clear();
    concepts_.clear();
    lengths_.clear();
    texts_.clear();
    std::size_t total = 0;
    std::size_t n = 0;
    if (entries.is_object()) {
        for (const auto& [id, entry] : entries.items()) {
            // The fields form one text, so a pair or triple can span two of them: title "cat" with
            // answer "fish" gives "cat_fish".
            const std::string text = join_nonempty(
                {entry_field(entry, "title"), entry_field(entry, "question"), entry_field(entry, "answer")});
            const auto words = tokenize_for_index(cutter_, text);
            if (texts_.count(id) == 0) ++n;
            texts_[id] = text;
            lengths_[id] = words.size();
            total += words.size();
            post(words_, words, id);
            post(bigrams_, word_ngrams(words, 2, "_"), id);
            post(trigrams_, word_ngrams(words, 3, "_"), id);
            // An entry is listed once per concept, so a tag equal to the subject doesn't count
            // double in search.
            auto add_concept = [&, &id = id](const std::string& key) {
                auto& list = concepts_[key];
                if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
            };
            for (const auto& tag : entry_tags(entry)) add_concept(lower_ascii(tag));
            const std::string subject = entry_field(entry, "subject");
            if (!subject.empty()) add_concept(lower_ascii(subject));
        }
    }
    doc_count_ = n;
    // The floor of 1 avoids dividing by zero for an empty index. If entries exist but none has
    // words, the mean is 0, yet the posting lists are then empty and score_level never divides by
    // it.
    mean_length_ = static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(n, 1));
}

void MultiLevelIndex::score_level(const Postings& postings, const std::vector<std::string>& terms,
                                  std::unordered_map<std::string, double>& scores,
                                  std::vector<std::string>& order) const {
    const double N = static_cast<double>(doc_count_);
    // A term that is repeated in the query adds its score once per occurrence.
    for (const auto& term : terms) {
        const auto it = postings.find(term);
        if (it == postings.end()) continue;
        const double df = static_cast<double>(it->second.size());
        // Adding 1 inside the logarithm keeps the weight positive even for a term in every entry.
        // With N = 3 and df = 2 it is ln(1.5 / 2.5 + 1) = ln(1.6).
        const double idf = std::log((N - df + 0.5) / (df + 0.5) + 1.0);
        for (const auto& [id, tf_count] : it->second) {
            const double tf = tf_count;
            const double dl = static_cast<double>(lengths_.at(id));
            // Entries longer than the mean get a larger denominator and so a lower score. For tf
            // 1, length 2 and mean 5/3 it is 1 + 1.5 * (0.25 + 0.75 * 1.2) = 2.725.
            const double denom = tf + K1 * (1.0 - B + B * dl / mean_length_);
            auto [pos, fresh] = scores.try_emplace(id, 0.0);
            if (fresh) order.push_back(id);
            pos->second += idf * tf * (K1 + 1.0) / denom;
        }
    }
}

std::vector<LevelHit> MultiLevelIndex::search(std::string_view query, std::size_t top_n) const {
    if (doc_count_ == 0) return {};
    const auto words = tokenize_for_index(cutter_, query);
    if (words.empty()) return {};
    std::unordered_map<std::string, double> word, bigram, trigram, concepts;
    std::vector<std::string> order;  // entries in the order first scored at any level
    std::unordered_map<std::string, bool> seen;
    // Appends the ids not seen at an earlier level, then empties the list so that `lo` can serve
    // the next level.
    auto note = [&](std::vector<std::string>& level_order) {
        for (auto& id : level_order)
            if (seen.emplace(id, true).second) order.push_back(id);
        level_order.clear();
    };
    std::vector<std::string> lo;
    score_level(words_, words, word, lo);
    note(lo);
    score_level(bigrams_, word_ngrams(words, 2, "_"), bigram, lo);
    note(lo);
    score_level(trigrams_, word_ngrams(words, 3, "_"), trigram, lo);
    note(lo);
    for (const auto& w : words) {
        // Concept keys were lowered in build, so the query word is lowered too. It must equal a
        // whole key, and each match adds a flat 1.0 with no rarity weight.
        const auto it = concepts_.find(lower_ascii(w));
        if (it == concepts_.end()) continue;
        for (const auto& id : it->second) {
            auto [pos, fresh] = concepts.try_emplace(id, 0.0);
            if (fresh) lo.push_back(id);
            pos->second += 1.0;
        }
    }
    note(lo);

    auto get = [](const std::unordered_map<std::string, double>& m, const std::string& id) {
        const auto it = m.find(id);
        return it == m.end() ? 0.0 : it->second;
    };
    std::vector<LevelHit> hits;
    hits.reserve(order.size());
    for (const auto& id : order) {
        const double levels[4] = {get(word, id), get(bigram, id), get(trigram, id), get(concepts, id)};
        static constexpr const char* NAMES[4] = {"word", "bigram", "trigram", "concept"};
        // The level name comes from the raw scores, before the weights. The strict comparison lets
        // the earlier level win a tie.
        std::size_t best = 0;
        for (std::size_t k = 1; k < 4; ++k)
            if (levels[k] > levels[best]) best = k;
        const double fusion =
            W_WORD * levels[0] + W_BIGRAM * levels[1] + W_TRIGRAM * levels[2] + W_CONCEPT * levels[3];
        hits.emplace_back(id, fusion, NAMES[best]);
    }
    // Stability matters here: entries with equal fusion scores keep the order in which they were
    // first scored.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const LevelHit& a, const LevelHit& b) { return std::get<1>(a) > std::get<1>(b); });
    if (hits.size() > top_n) hits.resize(top_n);
    return hits;
}

}  // namespace pipeline::brain::v2::compose
