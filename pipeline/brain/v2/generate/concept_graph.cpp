/*
 * Learns which words occur together in entries, turns the counts into weighted links, and wanders
 * along them from seed words to related ones. build counts words and pairs, then prune limits them
 * and reweigh derives neighbors_ from what is left. walk and related read only those weights, so a
 * change to the counts has no effect on them until reweigh runs. cooc_ holds each pair once, in
 * alphabetical order, while neighbors_ holds each link in both directions.
 */
#include "pipeline/brain/v2/generate/concept_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

spdlog::logger& concept_graph_log() { return common::logger("cognara.v2.generative_engine"); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Counts are whole numbers; they are written as integers so the file reads like counts.
common::Json count_json(double c) {
    double r = common::py_round(c, 4);
    // Below 9e15 a double still holds whole numbers exactly, so the cast loses nothing: 3.0 is
    // written as 3, while 2.5 stays as it is.
    if (r == std::floor(r) && std::fabs(r) < 9e15) return static_cast<int64_t>(r);
    return r;
}

// The pairs with the highest counts first, equal counts in word order, so the file and the pruning do
// not depend on the hash table's order.
std::vector<std::pair<std::pair<std::string, std::string>, double>> pairs_by_count(
    const WordPairCounts& cooc) {
    std::vector<std::pair<std::pair<std::string, std::string>, double>> v(cooc.begin(), cooc.end());
    std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) {
        return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    return v;
}

}  // namespace

// Counts add up over calls, since neither the word and pair counts nor total_docs_ is reset here.
// The question is used when the entry has that field, otherwise the title.
common::Json ConceptGraph::build(const std::vector<common::Json>& entries, std::size_t max_entries) {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = std::min(entries.size(), max_entries);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = entries[i];
        std::string second = (e.is_object() && e.contains("question")) ? entry_field(e, "question")
                                                                        : entry_field(e, "title");
        auto words = gen_content_words(entry_field(e, "answer") + " " + second);
        // A word counts once per entry however often it is repeated, so doc_freq_ is a number of
        // entries. An entry with fewer than two distinct words has no pair to offer and is not
        // counted at all.
        std::set<std::string> distinct(words.begin(), words.end());
        if (distinct.size() < 2) continue;
        ++total_docs_;
        std::vector<std::string> sorted(distinct.begin(), distinct.end());
        for (const auto& w : sorted) ++doc_freq_[w];
        // The sorted order gives each pair a single key. A word is paired with at most the 19
        // words after it, which limits long entries: 30 words give 380 pairs instead of 435.
        for (std::size_t a = 0; a < sorted.size(); ++a)
            for (std::size_t b = a + 1; b < sorted.size() && b <= a + 19; ++b) cooc_[{sorted[a], sorted[b]}] += 1.0;
    }
    // Pruning comes first, so that weights are computed only for pairs that are kept.
    prune();
    reweigh();
    built_ = true;
    common::Json stats = {{"nodes", n_nodes()}, {"edges", n_edges()}, {"docs", total_docs_},
                          {"elapsed_s", common::py_round(seconds_since(t0), 2)}};
    concept_graph_log().info("ConceptGraph built: {}", common::dumps(stats, {.ensure_ascii = false}));
    return stats;
}

void ConceptGraph::prune() {
    if (doc_freq_.size() > kMaxGraphNodes) {
        std::vector<std::pair<std::string, int64_t>> v(doc_freq_.begin(), doc_freq_.end());
        // The map delivers words alphabetically and the sort is stable, so among equally frequent
        // words the alphabetically earlier ones survive.
        std::stable_sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        v.resize(kMaxGraphNodes);
        doc_freq_ = std::map<std::string, int64_t>(v.begin(), v.end());
        // A pair goes as soon as one of its words has been dropped, or it would link to a word
        // without a frequency.
        for (auto it = cooc_.begin(); it != cooc_.end();) {
            if (!doc_freq_.count(it->first.first) || !doc_freq_.count(it->first.second)) it = cooc_.erase(it);
            else ++it;
        }
    }
    if (cooc_.size() > kMaxGraphEdges) {
        auto v = pairs_by_count(cooc_);
        v.resize(kMaxGraphEdges);
        cooc_ = decltype(cooc_)(v.begin(), v.end());
    }
}

double ConceptGraph::weight(const std::string& a, const std::string& b) const {
    auto it = neighbors_.find(a);
    if (it == neighbors_.end()) return 0.0;
    auto jt = it->second.find(b);
    return jt == it->second.end() ? 0.0 : jt->second;
}

void ConceptGraph::reweigh() {
    neighbors_.clear();
    double t = static_cast<double>(std::max<int64_t>(total_docs_, 1));
    // A missing or zero frequency counts as 1, which keeps the division below defined.
    auto freq = [&](const std::string& w) {
        auto it = doc_freq_.find(w);
        return (it == doc_freq_.end() || it->second == 0) ? 1.0 : static_cast<double>(it->second);
    };
    for (const auto& [pair, count] : cooc_) {
        // Compares how often two words meet with what chance would give. With 100 entries, two
        // words in 5 entries each and together in 4 give 4 * 100 / 25 = 16, whose logarithm is
        // 2.77, so the weight is 0.277. Pairs at or below chance end at 0, and the floor of 1e-10
        // keeps the logarithm finite.
        double pmi = std::log(std::max(count * t / (freq(pair.first) * freq(pair.second)), 1e-10));
        double w = std::clamp(pmi / 10.0, 0.0, 1.0);
        if (w >= kMinEdgeWeight) {
            neighbors_[pair.first][pair.second] = w;
            neighbors_[pair.second][pair.first] = w;
        }
    }
}

// Expands from the seeds, usually towards the strongest link, and returns at most concept_count
// words other than the seeds, strongest first. Before build it returns nothing.
std::vector<std::pair<std::string, double>> ConceptGraph::walk(const std::vector<std::string>& seeds,
                                                               std::mt19937_64& rng, std::size_t concept_count,
                                                               double diversity) const {
    std::vector<std::pair<std::string, double>> out;
    if (!built_) return out;
    std::map<std::string, double> visited;
    std::vector<std::pair<std::string, double>> frontier;
    auto push_neighbours = [&](const std::string& word, double factor) {
        auto it = neighbors_.find(word);
        if (it == neighbors_.end()) return;
        for (const auto& [nb, w] : it->second)
            if (!visited.count(nb)) frontier.emplace_back(nb, w * factor);
    };
    for (const auto& seed : seeds) {
        auto it = neighbors_.find(seed);
        if (it != neighbors_.end() && !it->second.empty()) {
            visited[seed] = 1.0;
            push_neighbours(seed, 1.0);
            continue;
        }
        // A seed without links of its own is replaced by words that contain it or are contained in
        // it, at 0.8 instead of 1.0. The search stops once more than five words have been visited,
        // counting those from earlier seeds.
        for (const auto& [node, links] : neighbors_) {
            if (node.find(seed) == std::string::npos && seed.find(node) == std::string::npos) continue;
            visited[node] = 0.8;
            push_neighbours(node, 0.8);
            if (visited.size() > 5) break;
        }
    }
    auto by_weight = [](const auto& x, const auto& y) { return x.second > y.second; };
    // Shuffling before a stable sort changes only the order of equal weights, so ties are broken
    // at random.
    std::shuffle(frontier.begin(), frontier.end(), rng);
    std::stable_sort(frontier.begin(), frontier.end(), by_weight);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The seeds are added to the limit because visited holds them as well.
    while (!frontier.empty() && visited.size() < concept_count + seeds.size()) {
        auto item = frontier.front();
        frontier.erase(frontier.begin());
        // A word can wait in the frontier several times, once for each neighbour that pushed it;
        // later copies are skipped here.
        if (visited.count(item.first)) continue;
        // With probability diversity, the strongest candidate just removed gives way to one of the
        // next six at most. This happens only while more than three others are waiting.
        if (frontier.size() > 3 && unit(rng) < diversity) {
            std::uniform_int_distribution<std::size_t> pick(0, std::min<std::size_t>(5, frontier.size() - 1));
            std::size_t idx = pick(rng);
            item = frontier[idx];
            frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(idx));
            if (visited.count(item.first)) continue;
        }
        visited[item.first] = item.second;
        auto it = neighbors_.find(item.first);
        // Relevance shrinks with distance, as weights are at most 1 and each further hop costs
        // another factor of 0.8. A word at 0.5 passes 0.5 * 0.5 * 0.8 = 0.2 over a link of 0.5.
        if (it != neighbors_.end())
            for (const auto& [nb, w] : it->second)
                if (!visited.count(nb)) frontier.emplace_back(nb, item.second * w * 0.8);
        std::stable_sort(frontier.begin(), frontier.end(), by_weight);
        // The list is sorted at this point, so the cut removes the weakest candidates and keeps
        // the repeated sorting cheap.
        if (frontier.size() > 200) frontier.resize(200);
    }
    // Only the exact seed words are left out; words that stood in for an unlinked seed remain in
    // the result.
    std::set<std::string> seed_set(seeds.begin(), seeds.end());
    for (const auto& [w, r] : visited)
        if (!seed_set.count(w)) out.emplace_back(w, r);
    std::stable_sort(out.begin(), out.end(), by_weight);
    if (out.size() > concept_count) out.resize(concept_count);
    return out;
}

std::vector<std::pair<std::string, double>> ConceptGraph::related(const std::string& word, std::size_t top_k) const {
    std::vector<std::pair<std::string, double>> out;
    auto it = neighbors_.find(word);
    if (it == neighbors_.end()) return out;
    out.assign(it->second.begin(), it->second.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

// Writes the counts but not the weights, which reweigh can derive from them. The size limits are
// applied here too, keeping the highest counts, and the file is readable and writable by its owner
// only.
void ConceptGraph::save(const std::filesystem::path& path) const {
    std::vector<std::pair<std::string, int64_t>> freq(doc_freq_.begin(), doc_freq_.end());
    std::stable_sort(freq.begin(), freq.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    if (freq.size() > kMaxGraphNodes) freq.resize(kMaxGraphNodes);
    auto edges = pairs_by_count(cooc_);
    if (edges.size() > kMaxGraphEdges) edges.resize(kMaxGraphEdges);
    common::Json doc = common::Json::object();
    common::Json f = common::Json::object();
    for (const auto& [w, c] : freq) f[w] = c;
    common::Json e = common::Json::array();
    for (const auto& [p, c] : edges) e.push_back({{"a", p.first}, {"b", p.second}, {"w", count_json(c)}});
    doc["freq"] = std::move(f);
    doc["edges"] = std::move(e);
    doc["total_docs"] = total_docs_;
    common::write_atomic(path, common::dumps(doc, {.ensure_ascii = false}), 0600);
}

}  // namespace pipeline::brain::v2::generate
