// Unified knowledge: statistics, JSON form, listings and duplicate merging.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& unified_knowledge_maint_log() { return common::logger("cognara.v2.unified_knowledge"); }

void count_into(common::Json& map, const std::string& key) {
    if (map.contains(key)) {
        map[key] = map[key].get<int64_t>() + 1;
    } else {
        map[key] = 1;
    }
}

}  // namespace

// Gathers all sums in one pass over the nodes, then turns them into averages rounded to three
// decimals. An empty store reports 0.0 for both averages, so the division by n never runs with n
// at zero.
common::Json UnifiedKnowledge::get_stats() const {
    common::Json s = common::Json::object();
    s["total_nodes"] = static_cast<int64_t>(nodes_.size());
    common::Json by_type = common::Json::object();
    common::Json by_domain = common::Json::object();
    std::map<int, int64_t> by_layer;
    std::size_t links = 0;
    double conf = 0.0;
    double acc = 0.0;
    for (const auto& [seq, e] : nodes_) {
        count_into(by_type, e.node.node_type);
        count_into(by_domain, e.node.domain);
        by_layer[e.node.layer] += 1;
        links += e.node.connections.size();
        conf += e.node.confidence;
        acc += e.node.accuracy;
    }
    common::Json layers = common::Json::object();
    // JSON object keys are strings, so layer 1 appears under "1".
    for (const auto& [layer, count] : by_layer) layers[std::to_string(layer)] = count;
    const double n = static_cast<double>(nodes_.size());
    s["by_type"] = by_type;
    s["by_domain"] = by_domain;
    s["by_layer"] = layers;
    // A link is listed by both of its nodes, so one link between a and b adds 2 to the sum and
    // counts as 1 here. Imported lists may be one-sided; an odd sum rounds down.
    s["total_connections"] = static_cast<int64_t>(links / 2);
    s["avg_confidence"] = nodes_.empty() ? 0.0 : common::py_round(conf / n, 3);
    s["avg_accuracy"] = nodes_.empty() ? 0.0 : common::py_round(acc / n, 3);
    s["unique_tags"] = static_cast<int64_t>(tag_index_.size());
    s["unique_domains"] = static_cast<int64_t>(domain_index_.size());
    return s;
}

// Nodes are written in insertion order, so importing into an empty store rebuilds the same order.
// Sequence numbers are left out, and import_json reads back just the "nodes" array, not the
// capacity.
common::Json UnifiedKnowledge::export_json() const {
    common::Json out = common::Json::object();
    out["version"] = "2.0";
    out["exported_at"] = clock_();
    out["max_nodes"] = static_cast<int64_t>(max_nodes_);
    common::Json nodes = common::Json::array();
    for (const auto& [seq, e] : nodes_) nodes.push_back(e.node.to_dict());
    out["nodes"] = std::move(nodes);
    return out;
}

// Data that is not an object, or has no "nodes" array, counts as an empty list and returns 0. Two
// items with the same id both count as imported, although the later one replaces the earlier.
std::size_t UnifiedKnowledge::import_json(const common::Json& data) {
    common::Json items = common::Json::array();
    if (data.is_object() && data.contains("nodes")) items = data.at("nodes");
    if (!items.is_array()) items = common::Json::array();
    std::size_t imported = 0;
    for (const auto& item : items) {
        try {
            // from_dict finishes or throws before store is entered, so a bad item leaves the store
            // as it was and the loop goes on.
            store(KnowledgeNode::from_dict(item));
            ++imported;
        } catch (const std::exception& e) {
            unified_knowledge_maint_log().warn("Failed to import node: {}", e.what());
        }
    }
    unified_knowledge_maint_log().info("Imported {}/{} nodes", imported, items.size());
    return imported;
}

// The indexes and the eviction order refer to nodes by sequence number, so they must be emptied
// together with nodes_. next_seq_ is not reset.
void UnifiedKnowledge::clear() {
    nodes_.clear();
    by_id_.clear();
    tag_index_.clear();
    domain_index_.clear();
    type_index_.clear();
    evict_order_.clear();
}

std::vector<KnowledgeNode> UnifiedKnowledge::get_all() const {
    std::vector<KnowledgeNode> out;
    out.reserve(nodes_.size());
    for (const auto& [seq, e] : nodes_) out.push_back(e.node);
    return out;
}

// Sorts a copy of the whole store. The sort is stable, so nodes created at the same time stay in
// insertion order.
std::vector<KnowledgeNode> UnifiedKnowledge::get_recent(std::size_t count) const {
    auto all = get_all();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.created > b.created; });
    if (all.size() > count) all.resize(count);
    return all;
}

std::vector<KnowledgeNode> UnifiedKnowledge::get_most_accessed(std::size_t count) const {
    auto all = get_all();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.access_count > b.access_count; });
    if (all.size() > count) all.resize(count);
    return all;
}

// In each returned pair, `first` was stored before `second`, and a pair is reported once. The
// store must not change during the scan, which holds pointers to entries and views of their words.
std::vector<DuplicatePair> UnifiedKnowledge::find_duplicates(double threshold) const {
    // Only nodes of one domain can pair. Above 0.6 a pair also needs a word-set Jaccard index of at least
    // (threshold - 0.6) / 0.4 (the bigram part gives at most 0.6), so within a domain only pairs that share
    // a word of each other's rarest-first prefix are measured (prefix filtering): the pairs found and their
    // scanning order are those of the full all-pairs scan.
    std::unordered_map<std::string, std::vector<const Entry*>> by_domain;
    std::vector<std::string> domain_order;
    for (const auto& [seq, e] : nodes_) {
        auto [it, fresh] = by_domain.try_emplace(e.node.domain);
        if (fresh) domain_order.push_back(e.node.domain);
        it->second.push_back(&e);
    }
    struct Found {
        uint64_t a;
        uint64_t b;
        double sim;
    };
    std::vector<Found> found;
    // The exact test that decides on a pair. The filter below just picks candidates, so an extra
    // candidate costs time but cannot add a wrong result.
    auto measure = [&](const Entry* x, const Entry* y) {
        const double sim = combined_similarity(x->sets, y->sets);
        if (sim >= threshold) found.push_back({x->seq, y->seq, sim});
    };
    // For a threshold of 0.85 this is 0.25 / 0.4 = 0.625; for 0.5 it is negative.
    const double word_floor = (threshold - 0.6) / 0.4;
    for (const auto& d : domain_order) {
        const auto& members = by_domain[d];
        // At 0.6 or lower, two texts can qualify on bigrams alone without sharing a word, so the
        // filter would lose pairs and each pair has to be measured.
        if (word_floor <= 0.0) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                for (std::size_t j = i + 1; j < members.size(); ++j) measure(members[i], members[j]);
            }
            continue;
        }
        std::unordered_map<std::string_view, std::size_t> freq;
        for (const Entry* e : members) {
            for (const auto& w : e->sets.words) freq[w] += 1;
        }
        std::unordered_map<std::string_view, std::vector<std::size_t>> postings;
        // seen_at[j] holds the last i that took j as a candidate, so a pair sharing several prefix
        // words is measured once and nothing needs resetting between nodes. The start value
        // matches no index.
        std::vector<std::size_t> seen_at(members.size(), static_cast<std::size_t>(-1));
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& words = members[i]->sets.words;
            if (words.empty()) continue;  // no words: at most 0.6, never a duplicate here
            std::vector<std::string_view> order(words.begin(), words.end());
            // All nodes of the domain must sort their words by the same total order, hence the
            // tie-break on the word itself; otherwise a shared word could fall outside one of the
            // two prefixes. Putting rare words first keeps the posting lists short.
            std::sort(order.begin(), order.end(), [&](std::string_view a, std::string_view b) {
                const std::size_t fa = freq[a];
                const std::size_t fb = freq[b];
                return fa != fb ? fa < fb : a < b;
            });
            // Least number of this node's words a partner must share: with a floor of 0.625, 5
            // words give 3.125, so 4. Taking off 1e-9 stops rounding noise just above a whole
            // number from raising the result and shortening the prefix.
            const double need = std::ceil(word_floor * static_cast<double>(order.size()) - 1e-9);
            // If 4 of 5 words are shared, the first shared one stands at position 2 at the latest,
            // so a prefix of 5 + 1 - 4 = 2 must contain it. The clamp also catches a threshold
            // above 1, where the unsigned subtraction can wrap.
            std::size_t prefix = order.size() + 1 - static_cast<std::size_t>(std::max(need, 1.0));
            prefix = std::clamp<std::size_t>(prefix, 1, order.size());
            std::vector<std::size_t> candidates;
            for (std::size_t k = 0; k < prefix; ++k) {
                auto it = postings.find(order[k]);
                if (it == postings.end()) continue;
                for (std::size_t j : it->second) {
                    if (seen_at[j] != i) {
                        seen_at[j] = i;
                        candidates.push_back(j);
                    }
                }
            }
            for (std::size_t j : candidates) measure(members[j], members[i]);
            // A node is posted after its own lookup, so it meets only earlier nodes and never
            // itself.
            for (std::size_t k = 0; k < prefix; ++k) postings[order[k]].push_back(i);
        }
    }
    // Domains were handled one after another and candidates came in posting order; sorting by
    // sequence numbers restores the scan order.
    std::sort(found.begin(), found.end(),
              [](const Found& x, const Found& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    std::vector<DuplicatePair> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back({nodes_.at(f.a).node.id, nodes_.at(f.b).node.id, f.sim});
    return out;
}

// Pairs are found once, before any merge, and a pair naming a node already merged away is skipped.
// The kept node's content does not change, so the remaining similarities still hold.
std::size_t UnifiedKnowledge::merge_duplicates(double threshold) {
    std::unordered_set<std::string> merged_away;
    std::size_t merged = 0;
    for (const auto& pair : find_duplicates(threshold)) {
        if (merged_away.count(pair.first) || merged_away.count(pair.second)) continue;
        Entry* a = find(pair.first);
        Entry* b = find(pair.second);
        if (a == nullptr || b == nullptr) continue;
        Entry* keep = a;
        Entry* drop = b;
        // The higher product of confidence and accuracy wins; on a tie the earlier node stays.
        if (b->node.confidence * b->node.accuracy > a->node.confidence * a->node.accuracy)
            std::swap(keep, drop);
        // The ids are copied because remove destroys the dropped entry.
        const std::string keep_id = keep->node.id;
        const std::string drop_id = drop->node.id;

        // The tag index and eviction key depend on fields changed below, so the entry must leave
        // the indexes with its old values and return through index() with the new ones.
        unindex(*keep);
        const std::vector<std::string> neighbours = drop->node.connections;
        for (const auto& cid : neighbours) {
            if (cid == keep_id || cid == drop_id) continue;
            Entry* other = find(cid);
            if (other == nullptr) continue;
            auto& kc = keep->node.connections;
            if (std::find(kc.begin(), kc.end(), cid) == kc.end()) kc.push_back(cid);
            // The link is added from the neighbour's side too, keeping it symmetric. The neighbour
            // needs no re-indexing, since connections are part of no index key.
            auto& oc = other->node.connections;
            if (std::find(oc.begin(), oc.end(), keep_id) == oc.end()) oc.push_back(keep_id);
        }
        for (const auto& t : drop->node.tags) {
            auto& kt = keep->node.tags;
            if (std::find(kt.begin(), kt.end(), t) == kt.end()) kt.push_back(t);
        }
        keep->node.access_count += drop->node.access_count;
        // Confidences of 0.8 and 0.4 become 0.6; accuracy stays that of the kept node.
        keep->node.confidence = (keep->node.confidence + drop->node.confidence) / 2.0;
        index(*keep);
        // Removing the other node also takes its id out of every list that named it, the kept node's too.
        remove(drop_id);
        merged_away.insert(drop_id);
        ++merged;
    }
    if (merged > 0) unified_knowledge_maint_log().info("Merged {} duplicate nodes", merged);
    return merged;
}

}  // namespace pipeline::brain::v2::knowledge
