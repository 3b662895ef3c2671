// Concept network: the subject partitioner and the set reasoner.

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "common/num.h"
#include "pipeline/brain/v2/knowledge/concept_set.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Sums per key, highest first, equal sums by key.
std::vector<std::pair<std::string, double>> ranked(const std::map<std::string, double>& sums,
                                                   std::size_t top_k) {
    // The map yields its keys in ascending order and the stable sort keeps that order for equal
    // sums. A plain sort could mix them.
    std::vector<std::pair<std::string, double>> out(sums.begin(), sums.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The size check matters, because resize would otherwise pad a short list with empty names.
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

}  // namespace

// Groups appear in the order in which their subjects are first met in the store. The map holds
// positions and not pointers, since growing the vector may move the groups.
std::vector<std::pair<std::string, std::vector<std::string>>> SetPartitioner::partition_by_subject(
    const ConceptSetStore& store) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& c : store.concepts()) {
        // Concepts without a subject share one group under this key, so every concept lands in
        // exactly one group.
        const std::string key = c->subject.empty() ? "__unclassified__" : c->subject;
        // groups.size() is the position the next group will get, so a fresh key must be followed
        // at once by the emplace_back.
        auto [it, fresh] = at.try_emplace(key, groups.size());
        if (fresh) groups.emplace_back(key, std::vector<std::string>{});
        groups[it->second].second.push_back(c->name);
    }
    for (auto& [s, names] : groups) std::sort(names.begin(), names.end());
    last_ = groups;
    return groups;
}

// Splits the store in two: names that have the property come first, the rest second. Each concept
// is in exactly one list, and both are sorted by name.
std::pair<std::vector<std::string>, std::vector<std::string>> SetPartitioner::partition_by_property(
    const ConceptSetStore& store, const std::string& property) const {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (const auto& c : store.concepts()) {
        (has_property(c->properties, property) ? out.first : out.second).push_back(c->name);
    }
    std::sort(out.first.begin(), out.first.end());
    std::sort(out.second.begin(), out.second.end());
    return out;
}

// Adds up the scores of the matching concepts per subject, so several modest matches can outrank
// one strong match: three at 0.2 give 0.6 and beat a single 0.5.
std::vector<std::pair<std::string, double>> SetPartitioner::find_partition_for_query(
    const ConceptSetStore& store, std::string_view query, std::size_t top_k) const {
    std::map<std::string, double> sums;
    for (const auto& [c, score] : store.find_similar(query, 20, 0.05)) {
        sums[c->subject.empty() ? "__unknown__" : c->subject] += score;
    }
    return ranked(sums, top_k);
}

// An exact name wins. Otherwise the name is treated as a query and the single best match stands in
// for it, and the result is null when there is no match either.
ConceptPtr SetReasoner::lookup_or_nearest(const std::string& name) const {
    if (auto c = store_->get(name)) return c;
    auto near = store_->find_similar(name, 1);
    return near.empty() ? nullptr : near.front().first;
}

CommonGround SetReasoner::find_common_ground(const std::string& a, const std::string& b) const {
    ConceptPtr ca = lookup_or_nearest(a);
    ConceptPtr cb = lookup_or_nearest(b);
    CommonGround g;
    // If either side finds no concept, the default CommonGround is returned rather than a
    // one-sided comparison.
    if (!ca || !cb) return g;
    g.common = ca->intersection(*cb);
    g.only_a = ca->difference(*cb);
    g.only_b = cb->difference(*ca);
    g.similarity = ca->jaccard(*cb);
    return g;
}

common::Json SetReasoner::compare(const std::string& a, const std::string& b) const {
    const CommonGround g = find_common_ground(a, b);
    ConceptPtr ca = store_->get(a);
    ConceptPtr cb = store_->get(b);
    std::string relationship = "unknown";
    if (ca && cb) {
        // The more specific cases come first, because a subset with any properties also overlaps.
        // is_subset is proper, so two equal sets are not reported as a subset.
        if (ca->is_subset(*cb)) {
            relationship = "subset";
        } else if (ca->is_superset(*cb)) {
            relationship = "superset";
        } else if (intersection_size(ca->properties, cb->properties) > 0) {
            relationship = "overlap";
        } else {
            relationship = "disjoint";
        }
    }
    common::Json out = common::Json::object();
    out["similarities"] = set_to_json(g.common);
    out["differences_a"] = set_to_json(g.only_a);
    out["differences_b"] = set_to_json(g.only_b);
    out["relationship"] = relationship;
    out["similarity"] = g.similarity;
    return out;
}

// Lists the concepts whose properties are a proper subset of this one's. max_depth limits the
// length of the list: the scan makes one pass and stops at the limit, in store order and without
// ranking.
std::vector<std::string> SetReasoner::find_prerequisites(const std::string& name,
                                                         std::size_t max_depth) const {
    // Checked before the cache, so unknown names are not stored there and cannot make it grow.
    ConceptPtr c = store_->get(name);
    if (!c) return {};
    {
        std::lock_guard<std::mutex> lock(cache_mu_);
        if (auto it = prerequisites_.find(name); it != prerequisites_.end()) return it->second;
    }
    std::vector<std::string> out;
    for (const auto& other : store_->concepts()) {
        if (out.size() >= max_depth) break;
        // An empty set is a subset of every other set, so such a concept would turn up as a
        // prerequisite almost everywhere.
        if (other->name == name || other->properties.empty()) continue;
        if (other->is_subset(*c)) out.push_back(other->name);
    }
    // The scan above ran without the lock, so a long one does not block other readers. Two threads
    // may both scan for the same name, and the later one then overwrites the entry.
    std::lock_guard<std::mutex> lock(cache_mu_);
    prerequisites_[name] = out;
    return out;
}

// Unknown names are skipped without an error, so an empty result can also mean that no name was
// found.
PropertySet SetReasoner::merge_knowledge(const std::vector<std::string>& names) const {
    PropertySet out;
    for (const auto& n : names) {
        if (auto c = store_->get(n)) out = set_union(out, c->properties);
    }
    return out;
}

// Finds concepts that share properties with both a and b, ranked by how evenly and strongly they
// connect them. Both names must be stored, as there is no fallback to the nearest concept.
std::vector<Bridge> SetReasoner::find_bridging_concepts(const std::string& a, const std::string& b,
                                                        std::size_t max_bridges) const {
    ConceptPtr ca = store_->get(a);
    ConceptPtr cb = store_->get(b);
    if (!ca || !cb) return {};
    // Turns the names into a set, so that the helpers written for properties can also intersect
    // names.
    auto reach = [&](const ConceptSet& c) {
        std::vector<std::string> names;
        for (const auto& x : store_->sharing_any(c.properties)) names.push_back(x->name);
        return make_set(std::move(names));
    };
    std::vector<Bridge> out;
    for (const auto& n : set_intersection(reach(*ca), reach(*cb))) {
        // The end points must be removed, because each can share properties with itself and with
        // the other.
        if (n == a || n == b) continue;
        ConceptPtr c = store_->get(n);
        if (!c) continue;
        const double ja = c->jaccard(*ca);
        const double jb = c->jaccard(*cb);
        if (ja > 0.05 && jb > 0.05) out.push_back({n, ja, jb});
    }
    // Candidates come in name order; the stable sort keeps it among equal means.
    std::stable_sort(out.begin(), out.end(), [](const Bridge& x, const Bridge& y) {
        // The geometric mean favours balance: scores of 0.4 and 0.4 rank at 0.4, ahead of 0.9 and
        // 0.1 at 0.3.
        return std::sqrt(x.score_a * x.score_b) > std::sqrt(y.score_a * y.score_b);
    });
    if (out.size() > max_bridges) out.resize(max_bridges);
    return out;
}

common::Json SetReasoner::infer_topic_from_query(std::string_view query) const {
    const auto matches = store_->find_similar(query, 10, 0.1);
    common::Json out = common::Json::object();
    // The empty answer has the same keys as a full one, so callers can read them without checking
    // first.
    if (matches.empty()) {
        out["topic"] = "";
        out["confidence"] = 0.0;
        out["concepts"] = common::Json::array();
        out["subjects"] = common::Json::array();
        return out;
    }
    out["topic"] = matches.front().first->name;
    // Doubles the best score and caps it at one: 0.3 gives 0.6, while 0.6 would give 1.2 and
    // becomes 1.0.
    out["confidence"] = std::min(2.0 * matches.front().second, 1.0);
    common::Json concepts = common::Json::array();
    for (std::size_t i = 0; i < matches.size() && i < 5; ++i) {
        concepts.push_back(
            common::Json::array({matches[i].first->name, common::py_round(matches[i].second, 3)}));
    }
    // Subject sums use all the matches, not just the five listed above. Concepts without a subject
    // are left out here, while the partitioner collects them under a key of their own.
    std::map<std::string, double> sums;
    for (const auto& [c, s] : matches) {
        if (!c->subject.empty()) sums[c->subject] += s;
    }
    common::Json subjects = common::Json::array();
    for (const auto& [s, sum] : ranked(sums, 3))
        subjects.push_back(common::Json::array({s, common::py_round(sum, 3)}));
    out["concepts"] = concepts;
    out["subjects"] = subjects;
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
