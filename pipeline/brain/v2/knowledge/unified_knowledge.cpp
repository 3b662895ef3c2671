/*
 * Keeps knowledge nodes in memory and finds them by id, text, tag, domain, type, layer or links.
 * Each entry has a sequence number that by_id_, the tag, domain and type indexes and the eviction
 * order all refer to, so these must change together with nodes_. The rule throughout is to take an
 * entry out of the indexes or eviction order, change it, and put it back. add() evicts first and
 * then stores, while get() and search() also record the access, which feeds back into later
 * ranking. Most lookups hand out copies; peek() hands out a pointer into the store.
 */
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "common/log.h"
#include "common/num.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& unified_knowledge_log() { return common::logger("cognara.v2.unified_knowledge"); }

// A missing key and an explicit null both yield the fallback. A value that cannot be converted is
// rethrown as invalid_argument naming the field, so callers deal with one exception type for bad
// input.
template <typename T>
T field_or(const common::Json& d, const char* key, T fallback) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("field '") + key + "': " + e.what());
    }
}

// Removes every occurrence, so a list that held x twice ends up without it.
void erase_value(std::vector<std::string>& v, const std::string& x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

bool has_value(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

bool is_valid_node_type(std::string_view t) {
    return std::find(VALID_NODE_TYPES.begin(), VALID_NODE_TYPES.end(), t) != VALID_NODE_TYPES.end();
}
bool is_valid_data_type(std::string_view t) {
    return std::find(VALID_DATA_TYPES.begin(), VALID_DATA_TYPES.end(), t) != VALID_DATA_TYPES.end();
}
bool is_valid_layer(int layer) { return layer >= 1 && layer <= 4; }

// update() uses these keys as the list of fields it may change and reads the result back through
// from_dict(). A new field has to be added in both places, or an update would lose it.
common::Json KnowledgeNode::to_dict() const {
    common::Json d = common::Json::object();
    d["id"] = id;
    d["content"] = content;
    d["node_type"] = node_type;
    d["confidence"] = confidence;
    d["data_type"] = data_type;
    d["source"] = source;
    d["created"] = created;
    d["last_accessed"] = last_accessed;
    d["access_count"] = access_count;
    d["accuracy"] = accuracy;
    d["connections"] = connections;
    d["tags"] = tags;
    d["layer"] = layer;
    d["domain"] = domain;
    d["metadata"] = metadata;
    return d;
}

// Content is the one required key. Unlike add(), this takes node_type, data_type, layer and
// confidence as they come, without checking or clamping them.
KnowledgeNode KnowledgeNode::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("node is not an object");
    KnowledgeNode n;
    n.id = field_or<std::string>(d, "id", "");
    // Only an absent id gets a new one; an id that is present but empty or null stays empty.
    if (n.id.empty() && !d.contains("id")) n.id = common::uuid4();
    n.content = field_or<std::string>(d, "content", "");
    if (!d.contains("content")) throw std::invalid_argument("field 'content' is missing");
    n.node_type = field_or<std::string>(d, "node_type", "fact");
    n.confidence = field_or<double>(d, "confidence", 0.8);
    n.data_type = field_or<std::string>(d, "data_type", "fact");
    n.source = field_or<std::string>(d, "source", "user");
    n.created = field_or<double>(d, "created", 0.0);
    n.last_accessed = field_or<double>(d, "last_accessed", 0.0);
    n.access_count = field_or<int64_t>(d, "access_count", 0);
    n.accuracy = field_or<double>(d, "accuracy", 1.0);
    n.connections = field_or<std::vector<std::string>>(d, "connections", {});
    n.tags = field_or<std::vector<std::string>>(d, "tags", {});
    n.layer = field_or<int>(d, "layer", 1);
    n.domain = field_or<std::string>(d, "domain", "general");
    n.metadata = field_or<common::Json>(d, "metadata", common::Json::object());
    return n;
}

// An empty clock is replaced by the system clock, so later calls to clock_() need no check.
UnifiedKnowledge::UnifiedKnowledge(std::size_t max_nodes, common::Clock clock)
    : max_nodes_(max_nodes), clock_(clock ? std::move(clock) : common::system_clock()) {}

// Goes from id to sequence number to entry. The at() throws if by_id_ names a number that nodes_
// lacks, so a mismatch between the two maps shows up at once. The pointer refers to the stored
// entry itself.
UnifiedKnowledge::Entry* UnifiedKnowledge::find(const std::string& id) {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &nodes_.at(it->second);
}

const UnifiedKnowledge::Entry* UnifiedKnowledge::find(const std::string& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &nodes_.at(it->second);
}

// Files the sequence number, not the id, so seq and the indexed fields must be final before this
// runs. A tag listed twice does no harm, since the index holds sets.
void UnifiedKnowledge::index(const Entry& e) {
    for (const auto& t : e.node.tags) tag_index_[t].insert(e.seq);
    domain_index_[e.node.domain].insert(e.seq);
    type_index_[e.node.node_type].insert(e.seq);
    evict_order_.insert(e.key());
}

// Must see the same field values that index() saw, so call it before the node changes; otherwise
// old numbers stay behind under the former tags, domain or type.
void UnifiedKnowledge::unindex(const Entry& e) {
    auto drop = [&](std::map<std::string, std::set<uint64_t>>& idx, const std::string& key) {
        auto it = idx.find(key);
        if (it == idx.end()) return;
        it->second.erase(e.seq);
        // Dropping emptied sets keeps the rule that a key in an index has at least one node, which
        // lets index_set() report null for "no such nodes".
        if (it->second.empty()) idx.erase(it);
    };
    for (const auto& t : e.node.tags) drop(tag_index_, t);
    drop(domain_index_, e.node.domain);
    drop(type_index_, e.node.node_type);
    evict_order_.erase(e.key());
}

// The eviction order is sorted by a key made from the entry. Changing these fields while the key
// is still in the set would make the later erase look for a key that is not there.
void UnifiedKnowledge::touch(Entry& e) {
    evict_order_.erase(e.key());
    e.node.last_accessed = clock_();
    e.node.access_count += 1;
    evict_order_.insert(e.key());
}

// An id already present is replaced in place and keeps its sequence number, and so its place in
// insertion order. Capacity is not checked here; add() makes room beforehand.
void UnifiedKnowledge::store(KnowledgeNode node) {
    auto it = by_id_.find(node.id);
    if (it != by_id_.end()) {
        Entry& e = nodes_.at(it->second);
        unindex(e);
        e.node = std::move(node);
        e.sets = text_sets(e.node.content);
        index(e);
        return;
    }
    const uint64_t seq = next_seq_++;
    Entry e;
    e.seq = seq;
    // Has to come before the move on the next line, which empties node.
    e.sets = text_sets(node.content);
    e.node = std::move(node);
    by_id_.emplace(e.node.id, seq);
    auto [pos, _] = nodes_.emplace(seq, std::move(e));
    // Uses the stored entry because e was moved from just above.
    index(pos->second);
}

void UnifiedKnowledge::evict_one() {
    if (evict_order_.empty()) return;
    // The first key is the next to go, and its fourth part is the sequence number.
    const uint64_t seq = std::get<3>(*evict_order_.begin());
    // A copy is needed: remove() destroys the entry that owns this string and still uses the id
    // afterwards.
    const std::string id = nodes_.at(seq).node.id;
    unified_knowledge_log().debug("Evicting node {} (capacity {})", id, max_nodes_);
    remove(id);
}

// Unknown types are logged and become "fact", and a layer outside 1 to 4 silently becomes 1. Room
// is made before the node is stored, so the newcomer cannot be the one evicted: with a limit of 3
// and 3 nodes held, one goes and the count returns to 3.
KnowledgeNode UnifiedKnowledge::add(std::string_view content, const AddOptions& o) {
    KnowledgeNode n;
    n.content = std::string(content);
    n.node_type = o.node_type;
    if (!is_valid_node_type(n.node_type)) {
        unified_knowledge_log().warn("Invalid node_type '{}', defaulting to 'fact'", n.node_type);
        n.node_type = "fact";
    }
    n.data_type = o.data_type;
    if (!is_valid_data_type(n.data_type)) {
        unified_knowledge_log().warn("Invalid data_type '{}', defaulting to 'fact'", n.data_type);
        n.data_type = "fact";
    }
    n.layer = is_valid_layer(o.layer) ? o.layer : 1;
    while (size() >= max_nodes_ && size() > 0) evict_one();
    n.id = common::uuid4();
    n.created = n.last_accessed = clock_();
    n.access_count = 0;
    n.accuracy = 1.0;
    n.confidence = std::clamp(o.confidence, 0.0, 1.0);
    n.source = o.source;
    n.domain = o.domain;
    n.connections = o.connections.value_or(std::vector<std::string>{});
    n.metadata = o.metadata.is_object() ? o.metadata : common::Json::object();
    // Tags that are given but empty stay empty; only absent tags are replaced, by up to ten
    // keywords from the content.
    if (o.tags) {
        n.tags = *o.tags;
    } else {
        auto kw = extract_keywords(n.content);
        if (kw.size() > 10) kw.resize(10);
        n.tags = std::move(kw);
    }
    const std::string id = n.id;
    // Writes the link back on each neighbour, since remove() and get_connected() follow a node's
    // own list. Ids that match no node are passed over here but remain in the new node's list.
    for (const auto& cid : n.connections) {
        if (Entry* other = find(cid);
            other != nullptr && cid != id && !has_value(other->node.connections, id)) {
            other->node.connections.push_back(id);
        }
    }
    // Taken before the move so the caller gets a copy that later changes in the store do not
    // affect.
    KnowledgeNode copy = n;
    store(std::move(n));
    unified_knowledge_log().debug("Added node {} ({}, layer {})", id, copy.node_type, copy.layer);
    return copy;
}

// Touches before copying, so the returned node already shows the new access time and count.
std::optional<KnowledgeNode> UnifiedKnowledge::get(const std::string& id) {
    Entry* e = find(id);
    if (e == nullptr) return std::nullopt;
    touch(*e);
    return e->node;
}

// Leaves access time and count alone. The pointer must not be kept across remove(), or across
// add(), which may evict the node.
const KnowledgeNode* UnifiedKnowledge::peek(const std::string& id) const {
    const Entry* e = find(id);
    return e == nullptr ? nullptr : &e->node;
}

bool UnifiedKnowledge::remove(const std::string& id) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    const uint64_t seq = it->second;
    Entry& e = nodes_.at(seq);
    // Only neighbours named in this node's own list are visited, so a one-sided link from
    // elsewhere is left in place.
    for (const auto& cid : e.node.connections) {
        if (Entry* other = find(cid); other != nullptr) erase_value(other->node.connections, id);
    }
    // Reads the entry's tags, domain and type, so it must run before the erase below destroys the
    // entry.
    unindex(e);
    nodes_.erase(seq);
    by_id_.erase(it);
    unified_knowledge_log().debug("Removed node {}", id);
    return true;
}

// Keys that are not node fields are ignored, as is "id", because by_id_ is keyed on it. A null
// value resets its field to the from_dict() default: a null confidence becomes 0.8.
std::optional<KnowledgeNode> UnifiedKnowledge::update(const std::string& id, const common::Json& fields) {
    Entry* e = find(id);
    if (e == nullptr) return std::nullopt;
    if (!fields.is_object()) throw std::invalid_argument("update fields must be an object");
    // Parse onto a copy first so a field of the wrong kind leaves the node and its indexes untouched.
    common::Json merged = e->node.to_dict();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.key() != "id" && merged.contains(it.key())) merged[it.key()] = it.value();
    }
    KnowledgeNode updated = KnowledgeNode::from_dict(merged);
    unindex(*e);
    // Compared before the move replaces the old content. The text sets are rebuilt only if it
    // differs, because search() scores against them.
    const bool content_changed = updated.content != e->node.content;
    e->node = std::move(updated);
    // Set between unindex() and index(), so the eviction key stays in step. A last_accessed passed
    // in fields is overwritten here.
    e->node.last_accessed = clock_();
    if (content_changed) e->sets = text_sets(e->node.content);
    index(*e);
    return e->node;
}

const std::set<uint64_t>* UnifiedKnowledge::index_set(const std::map<std::string, std::set<uint64_t>>& idx,
                                                      const std::string& key) const {
    auto it = idx.find(key);
    return it == idx.end() ? nullptr : &it->second;
}

// Narrows by domain and type, scores what is left, and touches only the nodes it returns. A blank
// query gives an empty result even when filters are set.
std::vector<KnowledgeNode> UnifiedKnowledge::search(std::string_view query, const SearchOptions& o) {
    if (common::strip(query).empty()) return {};
    std::vector<const Entry*> candidates;
    // Null can mean either no filter or a filter nobody matches, so the branches below test the
    // option as well as the pointer.
    const std::set<uint64_t>* dom = o.domain ? index_set(domain_index_, *o.domain) : nullptr;
    const std::set<uint64_t>* typ = o.node_type ? index_set(type_index_, *o.node_type) : nullptr;
    if (!o.domain && !o.node_type) {
        candidates.reserve(nodes_.size());
        for (const auto& [seq, e] : nodes_) candidates.push_back(&e);
    } else if ((o.domain && dom == nullptr) || (o.node_type && typ == nullptr)) {
        return {};
    } else if (dom != nullptr && typ != nullptr) {
        for (uint64_t s : *dom) {
            if (typ->count(s) > 0) candidates.push_back(&nodes_.at(s));
        }
    } else {
        for (uint64_t s : (dom != nullptr ? *dom : *typ)) candidates.push_back(&nodes_.at(s));
    }
    const TextSets q = text_sets(query);
    const auto kw_list = extract_keywords(query);
    const std::unordered_set<std::string> keywords(kw_list.begin(), kw_list.end());

    std::vector<std::pair<double, const Entry*>> scored;
    for (const Entry* e : candidates) {
        const KnowledgeNode& n = e->node;
        if (n.confidence < o.min_confidence || n.accuracy < o.min_accuracy) continue;
        double score = combined_similarity(q, e->sets);
        std::size_t tag_hits = 0;
        for (const auto& k : keywords) {
            if (has_value(n.tags, k)) ++tag_hits;
        }
        // Each matching tag adds 0.1 up to 0.3, and each past access 0.01 up to 0.1. A similarity
        // of 0.4 with four tag hits and five accesses scores 0.4 + 0.3 + 0.05 = 0.75.
        score += std::min(0.1 * static_cast<double>(tag_hits), 0.3);
        if (n.access_count > 0) score += std::min(0.01 * static_cast<double>(n.access_count), 0.1);
        // One tag hit is worth 0.1, so a node can pass on a tag alone with a similarity of 0.
        if (score > 0.05) scored.emplace_back(score, e);
    }
    // Candidates arrive in insertion order; the stable sort keeps that order among equal scores.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (scored.size() > o.max_results) scored.resize(o.max_results);
    std::vector<KnowledgeNode> out;
    out.reserve(scored.size());
    for (auto& [score, e] : scored) {
        // The candidates are const, so the entry is fetched again for writing. Touching after the
        // sort keeps this search's own accesses out of its ranking.
        Entry& m = nodes_.at(e->seq);
        touch(m);
        out.push_back(m.node);
    }
    return out;
}

std::vector<KnowledgeNode> UnifiedKnowledge::nodes_of(const std::set<uint64_t>& seqs) const {
    std::vector<KnowledgeNode> out;
    out.reserve(seqs.size());
    for (uint64_t s : seqs) out.push_back(nodes_.at(s).node);
    return out;
}

// With require_all, one unknown tag empties the result; otherwise unknown tags are skipped.
// Results go by confidence, with ties in insertion order, and the nodes are not touched.
std::vector<KnowledgeNode> UnifiedKnowledge::search_by_tags(const std::vector<std::string>& tags,
                                                            bool require_all, std::size_t max_results) const {
    if (tags.empty()) return {};
    std::set<uint64_t> ids;
    if (require_all) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto* s = index_set(tag_index_, tags[i]);
            if (s == nullptr) return {};
            if (i == 0) {
                ids = *s;
            } else {
                std::set<uint64_t> keep;
                // Needs both ranges sorted, which std::set provides. The result goes into a
                // separate set because ids is being read.
                std::set_intersection(ids.begin(), ids.end(), s->begin(), s->end(),
                                      std::inserter(keep, keep.begin()));
                ids.swap(keep);
            }
        }
    } else {
        for (const auto& t : tags) {
            if (const auto* s = index_set(tag_index_, t)) ids.insert(s->begin(), s->end());
        }
    }
    auto out = nodes_of(ids);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    if (out.size() > max_results) out.resize(max_results);
    return out;
}

// Keeps links two-sided and without duplicates, so calling it again changes nothing. Linking a
// node to itself is refused.
bool UnifiedKnowledge::connect(const std::string& a, const std::string& b) {
    Entry* x = find(a);
    Entry* y = find(b);
    if (x == nullptr || y == nullptr || a == b) return false;
    if (!has_value(x->node.connections, b)) x->node.connections.push_back(b);
    if (!has_value(y->node.connections, a)) y->node.connections.push_back(a);
    return true;
}

// True means both nodes exist, not that they were linked before.
bool UnifiedKnowledge::disconnect(const std::string& a, const std::string& b) {
    Entry* x = find(a);
    Entry* y = find(b);
    if (x == nullptr || y == nullptr) return false;
    erase_value(x->node.connections, b);
    erase_value(y->node.connections, a);
    return true;
}

// Walks the links breadth first, so nearer nodes come first and the start node is left out. In a
// chain A-B-C, depth 1 from A gives B, and depth 2 gives B and C.
std::vector<KnowledgeNode> UnifiedKnowledge::get_connected(const std::string& id, int depth) const {
    const Entry* start = find(id);
    if (start == nullptr || depth < 1) return {};
    std::vector<KnowledgeNode> out;
    std::unordered_set<std::string> visited{id};
    std::deque<std::pair<const Entry*, int>> queue{{start, 0}};
    while (!queue.empty()) {
        auto [e, level] = queue.front();
        queue.pop_front();
        if (level >= depth) continue;
        for (const auto& cid : e->node.connections) {
            // Marking ids on first sight makes cycles end and returns each node once. Ids without
            // a node are marked too and then passed over.
            if (!visited.insert(cid).second) continue;
            if (const Entry* next = find(cid)) {
                out.push_back(next->node);
                queue.emplace_back(next, level + 1);
            }
        }
    }
    return out;
}

// A moving average that gives the newest result a weight of 0.1. From 1.0, wrong results lead to
// 0.9, then 0.81, and the twelfth in a row brings it to about 0.28, below the 0.3 limit.
std::optional<double> UnifiedKnowledge::update_accuracy(const std::string& id, bool correct) {
    Entry* e = find(id);
    if (e == nullptr) return std::nullopt;
    evict_order_.erase(e->key());
    KnowledgeNode& n = e->node;
    n.accuracy = 0.9 * n.accuracy + 0.1 * (correct ? 1.0 : 0.0);
    n.last_accessed = clock_();
    // Tested after every result, right or wrong. A correct one that lifts accuracy from 0.2 to
    // 0.28 still lowers confidence, for example from 0.8 to 0.72. The floor is 0.1.
    if (n.accuracy < 0.3) {
        n.confidence = std::max(0.1, 0.9 * n.confidence);
        unified_knowledge_log().info("Node {} accuracy={:.2f}, confidence reduced to {:.2f}", id, n.accuracy,
                                     n.confidence);
    }
    evict_order_.insert(e->key());
    return n.accuracy;
}

std::vector<KnowledgeNode> UnifiedKnowledge::get_by_domain(const std::string& domain) const {
    const auto* s = index_set(domain_index_, domain);
    return s == nullptr ? std::vector<KnowledgeNode>{} : nodes_of(*s);
}
std::vector<KnowledgeNode> UnifiedKnowledge::get_by_type(const std::string& node_type) const {
    const auto* s = index_set(type_index_, node_type);
    return s == nullptr ? std::vector<KnowledgeNode>{} : nodes_of(*s);
}
std::vector<KnowledgeNode> UnifiedKnowledge::get_by_tag(const std::string& tag) const {
    const auto* s = index_set(tag_index_, tag);
    return s == nullptr ? std::vector<KnowledgeNode>{} : nodes_of(*s);
}
// Layers have no index, so this scans all nodes.
std::vector<KnowledgeNode> UnifiedKnowledge::get_by_layer(int layer) const {
    std::vector<KnowledgeNode> out;
    for (const auto& [seq, e] : nodes_) {
        if (e.node.layer == layer) out.push_back(e.node);
    }
    return out;
}

// A node qualifies by age or by low accuracy, and the two parts add up. With limits of 30 days and
// 0.5, a node idle for 60 days at accuracy 0.2 scores 2.0 + 3.0 = 5.0. The worst come first.
std::vector<KnowledgeNode> UnifiedKnowledge::get_stale(double max_age_days, double min_accuracy) const {
    const double max_age = max_age_days * 86400.0;
    const double t = clock_();
    std::vector<std::pair<double, const Entry*>> stale;
    for (const auto& [seq, e] : nodes_) {
        const double age = t - e.node.last_accessed;
        const bool old = age > max_age;
        const bool inaccurate = e.node.accuracy < min_accuracy;
        if (!old && !inaccurate) continue;
        double staleness = 0.0;
        // With a limit of zero or less there is no ratio to form, so the age in seconds is used
        // directly.
        if (old) staleness += max_age > 0 ? age / max_age : age;
        if (inaccurate) staleness += (min_accuracy - e.node.accuracy) * 10.0;
        stale.emplace_back(staleness, &e);
    }
    std::stable_sort(stale.begin(), stale.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<KnowledgeNode> out;
    out.reserve(stale.size());
    for (const auto& [s, e] : stale) out.push_back(e->node);
    return out;
}

std::size_t UnifiedKnowledge::prune_stale(double max_age_days, double min_accuracy) {
    std::size_t removed = 0;
    // The loop runs over copies, so removing nodes does not disturb it. Connection counts date
    // from before the first removal: a node that had five links is kept even if a neighbour goes
    // in this pass. Layers 3 and 4 are left alone.
    for (const auto& n : get_stale(max_age_days, min_accuracy)) {
        if ((n.layer == 1 || n.layer == 2) && n.connections.size() < 5 && remove(n.id)) ++removed;
    }
    if (removed > 0) unified_knowledge_log().info("Pruned {} stale nodes", removed);
    return removed;
}

}  // namespace pipeline::brain::v2::knowledge
