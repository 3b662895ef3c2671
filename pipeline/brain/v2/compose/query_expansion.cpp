/*
 * Learns from the entries which words tend to appear together and which title words replace each
 * other, then appends the strongest of them to a query. The constructor seeds the synonym map,
 * build fills the co-occurrence lists and adds synonym pairs, and expand reads both without
 * changing them. Words are compared as tokenize_for_index yields them, with the same cutter on
 * both sides. Entry answers take no part.
 */
#include "pipeline/brain/v2/compose/query_expansion.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {

QueryExpansionEngine::QueryExpansionEngine(const store::ThaiWordCutter* cutter) : cutter_(cutter) {
    if (cutter_) synonyms_ = cutter_->load_synonyms();
}

namespace {

// Distinct words in first-seen order.
std::vector<std::string> distinct(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& w : words)
        if (seen.insert(w).second) out.push_back(w);
    return out;
}

}  // namespace

void QueryExpansionEngine::build(const EntryMap& entries) {
    // Input that isn't an object leaves the co-occurrence lists empty and the synonyms as they
    // were.
    cooccur_.clear();
    if (!entries.is_object()) return;

    std::vector<std::vector<std::string>> docs;
    std::vector<std::string> vocab;  // words in first-seen order
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    std::map<std::string, std::vector<std::set<std::string>>> groups;
    std::vector<std::string> group_order;
    for (const auto& [id, entry] : entries.items()) {
        std::vector<std::string> parts{entry_field(entry, "title"), entry_field(entry, "question")};
        for (auto& t : entry_tags(entry)) parts.push_back(std::move(t));
        // Repeats within an entry are removed so that the size of a holder list is the number of
        // entries with that word, as the probabilities below require.
        auto words = distinct(tokenize_for_index(cutter_, join_nonempty(parts)));
        for (const auto& w : words) {
            auto& h = holders[w];
            if (h.empty()) vocab.push_back(w);
            h.push_back(docs.size());
        }
        docs.push_back(std::move(words));

        const std::string key = entry_field(entry, "subject") + "_" + entry_field(entry, "grade");
        const auto title = tokenize_for_index(cutter_, entry_field(entry, "title"));
        auto& g = groups[key];
        // The title set is added even when it has no words, so an empty group marks a new key and
        // each key is listed once.
        if (g.empty()) group_order.push_back(key);
        g.emplace_back(title.begin(), title.end());
    }

    const double N = static_cast<double>(docs.size());
    for (const auto& word : vocab) {
        const auto& hs = holders[word];
        // A word found in a single entry would seem tied to everything in that entry, so it gets
        // no list.
        if (hs.size() < 2) continue;
        std::unordered_map<std::string, int> counts;
        std::vector<std::string> others;
        for (const std::size_t d : hs)
            for (const auto& o : docs[d]) {
                if (o == word) continue;
                if (counts[o]++ == 0) others.push_back(o);
            }
        const double p_word = static_cast<double>(hs.size()) / N;
        std::vector<std::pair<std::string, double>> scored;
        for (const auto& o : others) {
            const double p_other = static_cast<double>(holders[o].size()) / N;
            const double p_joint = counts[o] / N;
            // Compares how often two words meet with what chance would give. With 6 entries, two
            // words held by the same 3 give 0.5 / (0.5 * 0.5) = 2, so ln 2, about 0.693. Pairs
            // that meet less often than chance score below zero and are dropped.
            const double score = std::log(p_joint / (p_word * p_other) + 1e-10);
            if (score > 0) scored.emplace_back(o, score);
        }
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (scored.size() > MAX_COOCCUR) scored.resize(MAX_COOCCUR);
        if (!scored.empty()) cooccur_[word] = std::move(scored);
    }

    for (const auto& key : group_order) {
        const auto& titles = groups[key];
        if (titles.size() < 2) continue;
        // Compares every pair of titles in the group, so the work grows with the square of the
        // group size.
        for (std::size_t i = 0; i < titles.size(); ++i)
            for (std::size_t j = i + 1; j < titles.size(); ++j) {
                const auto& a = titles[i];
                const auto& b = titles[j];
                std::vector<std::string> only_a, only_b;
                bool shared = false;
                for (const auto& w : a) {
                    if (b.count(w)) shared = true;
                    else only_a.push_back(w);
                }
                for (const auto& w : b)
                    if (!a.count(w)) only_b.push_back(w);
                // The titles must share a word and differ by exactly one on each side. "water
                // cycle" and "rain cycle" leave water and rain; "big red ball" and "small blue
                // ball" leave two each and are rejected.
                if (!shared || only_a.size() != 1 || only_b.size() != 1) continue;
                // Length is taken in code points, not bytes, because one Thai character fills
                // several bytes in UTF-8.
                if (code_points(only_a[0]) < 2 || code_points(only_b[0]) < 2) continue;
                // Stored in both directions, since expand looks up only the word that is in the
                // query.
                synonyms_[only_a[0]].insert(only_b[0]);
                synonyms_[only_b[0]].insert(only_a[0]);
            }
    }
}

std::string QueryExpansionEngine::expand(std::string_view query, std::size_t max_terms) const {
    const auto words = tokenize_for_index(cutter_, query);
    if (words.empty()) return std::string(query);
    const std::unordered_set<std::string> in_query(words.begin(), words.end());
    std::vector<std::pair<std::string, double>> candidates;
    for (const auto& w : words) {
        if (const auto it = cooccur_.find(w); it != cooccur_.end()) {
            std::size_t taken = 0;
            for (const auto& [o, s] : it->second) {
                if (taken == 3) break;
                // Query words are skipped before `taken` rises, so they don't use up one of the
                // three places.
                if (in_query.count(o)) continue;
                candidates.emplace_back(o, s);
                ++taken;
            }
        }
        if (const auto it = synonyms_.find(w); it != synonyms_.end()) {
            std::size_t taken = 0;
            for (const auto& s : it->second) {
                if (taken == 2) break;
                if (in_query.count(s)) continue;
                // Synonyms get a fixed score on the same scale as the co-occurrence scores: a
                // related word at 0.693 goes ahead of them, one at 0.3 after.
                candidates.emplace_back(s, 0.5);
                ++taken;
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> added;
    std::unordered_set<std::string> taken;
    for (const auto& [term, score] : candidates) {
        if (added.size() >= max_terms) break;
        // Several query words can propose the same term. The list is already sorted, so its
        // best-scored copy is the one kept.
        if (in_query.count(term) || !taken.insert(term).second) continue;
        added.push_back(term);
    }
    if (added.empty()) return std::string(query);
    // The original text stays untouched at the front, and the new terms follow it, each after a
    // space.
    std::string out(query);
    for (const auto& t : added) out += " " + t;
    return out;
}

// The word is looked up exactly as given, without tokenizing, so callers must pass it in the form
// the tokenizer produces.
std::vector<std::pair<std::string, double>> QueryExpansionEngine::get_related_terms(const std::string& word,
                                                                                     std::size_t top_n) const {
    const auto it = cooccur_.find(word);
    if (it == cooccur_.end()) return {};
    // The clamp keeps the end iterator inside the list when top_n exceeds its size.
    std::vector<std::pair<std::string, double>> out(
        it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(std::min(top_n, it->second.size())));
    return out;
}

}  // namespace pipeline::brain::v2::compose
