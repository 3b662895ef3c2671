/*
 * Groups similar vectors under running centroids and keeps the usage and per-domain figures that
 * go with them. In the manager, adding a vector first places it in a cluster, then counts as an
 * access, and finally may refine its domain's base vector. A search ranks clusters rather than
 * single vectors, returns their members, and counts those as accessed too. Access counts change a
 * tier only when rebalance runs, and the tree over the clusters is a snapshot that has to be
 * rebuilt to show later additions. Pointers handed out by the lookups refer to internal storage.
 */
#include "pipeline/brain/v3/adaptive_compression.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/num.h"

namespace pipeline::brain::v3 {

namespace {

// Clusters are compared on these axes only, although update_centroid blends whichever axes the new
// vector has.
const std::vector<int> CENTROID_AXES = {1, 2, 3};
constexpr double MOMENTUM = 0.95;
constexpr double WEEK_SECONDS = 604800.0;

// The sort is stable, so equal scores keep the order they came in. Callers rely on that for
// repeatable results, for example older clusters before newer ones.
std::vector<std::pair<std::string, double>> sorted_desc(std::vector<std::pair<std::string, double>> v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return v;
}

}  // namespace

SimFn cosine_sim_fn() {
    return [](const CompositeVector& a, const CompositeVector& b, const std::vector<int>& axes) {
        return composite_cosine(a, b, axes);
    };
}

// --- AccessStats ---

void AccessStats::record(double now) {
    ++access_count;
    last_access = now;
}

// Falls in a straight line: an access 302,400 s ago (3.5 days) gives 0.5. A last_access of 0
// stands for never accessed; the substitute age is longer than a week, so the result is clamped to
// 0.
double AccessStats::recency(double now) const {
    const double age = last_access > 0 ? now - last_access : 999999.0;
    return std::max(0.0, 1.0 - age / WEEK_SECONDS);
}

// --- centroid ---

void update_centroid(CompositeVector& centroid, const CompositeVector& vec) {
    for (int id : vec.active_axes()) {
        // Dereferenced without a check, which relies on active_axes() listing only axes that
        // get_axis() can find.
        const AxisValue& nv = *vec.get_axis(id);
        const AxisValue* ov = centroid.get_axis(id);
        // An axis the centroid lacks is taken over whole. Blending it with nothing would shrink it
        // to 5 % of its value.
        if (!ov || !axis_present(*ov)) {
            centroid.set_axis(id, nv);
            continue;
        }
        if (const auto* ol = std::get_if<AxisList>(ov)) {
            const auto* nl = std::get_if<AxisList>(&nv);
            // If the two sides hold different kinds of value, the centroid keeps its own and the
            // axis is left alone. The map and scalar branches do the same.
            if (!nl) continue;
            // Starting from a copy keeps the centroid's length: positions beyond the shorter list
            // hold their old value. With an old 1.0 and a new 2.0, a shared position becomes 0.95
            // + 0.1 = 1.05.
            AxisList out(*ol);
            const std::size_t n = std::min(ol->size(), nl->size());
            for (std::size_t i = 0; i < n; ++i) out[i] = MOMENTUM * (*ol)[i] + (1 - MOMENTUM) * (*nl)[i];
            centroid.set_axis(id, std::move(out));
        } else if (const auto* om = std::get_if<AxisMap>(ov)) {
            const auto* nm = std::get_if<AxisMap>(&nv);
            if (!nm) continue;
            AxisMap out;
            // A key missing on one side counts as 0, so old keys fade by 5 % per update when they
            // do not recur. Results up to 0.01 are dropped to keep the map sparse: a new key of
            // weight 0.1 yields 0.005 and does not enter, while 0.4 yields 0.02 and does.
            auto fold = [&](int k) {
                auto a = om->find(k);
                auto b = nm->find(k);
                const double v = MOMENTUM * (a == om->end() ? 0.0 : a->second) +
                                 (1 - MOMENTUM) * (b == nm->end() ? 0.0 : b->second);
                if (std::abs(v) > 0.01) out[k] = v;
            };
            for (const auto& [k, v] : *om) fold(k);
            for (const auto& [k, v] : *nm) {
                // Keys present on both sides were already blended by the first loop, which looks
                // up both maps.
                if (!om->count(k)) fold(k);
            }
            centroid.set_axis(id, std::move(out));
        } else if (const auto* od = std::get_if<double>(ov)) {
            const auto* nd = std::get_if<double>(&nv);
            if (!nd) continue;
            centroid.set_axis(id, MOMENTUM * *od + (1 - MOMENTUM) * *nd);
        }
    }
}

// --- AttractorCompression ---

AttractorCompression::AttractorCompression(double threshold, std::size_t max_attractors, common::Clock clock)
    : threshold_(threshold),
      max_(max_attractors),
      clock_(clock ? std::move(clock) : common::system_clock()) {}

// Scans all clusters for the most similar centroid and joins it if the threshold is met; otherwise
// the vector founds a new cluster and becomes its centroid. The result is the id of the cluster
// joined or founded.
std::string AttractorCompression::add(const CompositeVector& vec, const SimFn& sim) {
    Attractor* best = nullptr;
    double best_sim = -1e300;
    for (auto& a : attractors_) {
        const double s = sim(vec, a.centroid, CENTROID_AXES);
        // The strict comparison gives a tie to the older cluster. The very low start value lets
        // even a negative similarity become the best so far; the threshold is applied afterwards.
        if (s > best_sim) {
            best_sim = s;
            best = &a;
        }
    }
    if (best && best_sim >= threshold_) {
        best->member_ids.push_back(vec.entry_id);
        update_centroid(best->centroid, vec);
        // Strength starts at 1.0 and grows by 0.1 per join, reaching the cap of 10 after about 90
        // joins. It decides which clusters survive pruning.
        best->strength = std::min(10.0, best->strength + 0.1);
        best->last_updated = clock_();
        // Adding an entry id again redirects it to the latest cluster, but its earlier place in a
        // member list remains.
        entry_to_attractor_[vec.entry_id] = best->attractor_id;
        return best->attractor_id;
    }
    Attractor fresh{"attr_" + std::to_string(next_id_++), vec, {vec.entry_id}, 1.0, clock_()};
    // Copied before the move below, which leaves fresh without a dependable id. Numbers come from
    // a counter that only goes up, so a pruned cluster's id is not given out again.
    const std::string id = fresh.attractor_id;
    attractors_.push_back(std::move(fresh));
    entry_to_attractor_[vec.entry_id] = id;
    if (attractors_.size() > max_) {
        std::vector<std::size_t> order(attractors_.size());
        std::iota(order.begin(), order.end(), 0);
        // Sorts indices, not clusters, with the weakest first and the older first among equals.
        // With a limit of 2 and strengths 1.1, 1.0 and 1.0, the second cluster goes. A newcomer
        // has strength 1.0, so it is itself the one dropped when all others are stronger.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return attractors_[x].strength < attractors_[y].strength;
        });
        // Marking by index lets the loop below walk the clusters in their original order, so the
        // survivors stay in creation order.
        std::vector<bool> drop(attractors_.size(), false);
        for (std::size_t i = 0; i < attractors_.size() - max_; ++i) drop[order[i]] = true;
        std::vector<Attractor> kept;
        for (std::size_t i = 0; i < attractors_.size(); ++i) {
            if (!drop[i]) {
                kept.push_back(std::move(attractors_[i]));
                continue;
            }
            for (const auto& m : attractors_[i].member_ids) {
                auto it = entry_to_attractor_.find(m);
                // An entry may have joined another cluster since, so its mapping is erased only if
                // it still points to the cluster being dropped.
                if (it != entry_to_attractor_.end() && it->second == attractors_[i].attractor_id) {
                    entry_to_attractor_.erase(it);
                }
            }
        }
        attractors_ = std::move(kept);
    }
    return id;
}

// Scores every cluster and applies no threshold, so even poor matches come back when there are few
// clusters. Without clusters the result is empty.
std::vector<std::pair<std::string, double>> AttractorCompression::find_nearest(const CompositeVector& query,
                                                                               const SimFn& sim,
                                                                               std::size_t top_k) const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& a : attractors_) out.emplace_back(a.attractor_id, sim(query, a.centroid, CENTROID_AXES));
    out = sorted_desc(std::move(out));
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

// A linear search. The pointer refers into the vector of clusters, so it must not be kept across a
// call to add, which can reallocate or prune that vector.
const Attractor* AttractorCompression::get(const std::string& attractor_id) const {
    for (const auto& a : attractors_) {
        if (a.attractor_id == attractor_id) return &a;
    }
    return nullptr;
}

std::optional<std::string> AttractorCompression::attractor_of(const std::string& entry_id) const {
    auto it = entry_to_attractor_.find(entry_id);
    if (it == entry_to_attractor_.end()) return std::nullopt;
    return it->second;
}

common::Json AttractorCompression::stats() const {
    std::size_t members = 0;
    for (const auto& a : attractors_) members += a.member_ids.size();
    // The divisor is at least 1, so an empty set reports 0 instead of dividing by zero. Twelve
    // members in three clusters give 4.0, reported under both keys below.
    const double per =
        static_cast<double>(members) / static_cast<double>(std::max<std::size_t>(1, attractors_.size()));
    common::Json j = common::Json::object();
    j["num_attractors"] = attractors_.size();
    j["total_members"] = members;
    j["avg_cluster_size"] = per;
    j["compression_ratio"] = per;
    return j;
}

// --- HierarchyCompression ---

void HierarchyCompression::build_from_attractors(const std::vector<Attractor>& attractors) {
    // Starts from nothing each time, so nodes of clusters pruned since the last build do not
    // linger.
    nodes_.clear();
    by_id_.clear();
    entry_to_leaf_.clear();
    auto add = [&](HierarchyNode n) {
        // The size before the push is the new node's index. Indices are stored because pointers
        // would break when the vector grows.
        by_id_[n.node_id] = nodes_.size();
        nodes_.push_back(std::move(n));
    };
    std::vector<std::string> level_ids;
    for (const auto& a : attractors) {
        HierarchyNode leaf{"L0_" + a.attractor_id, 0, a.centroid, {}, a.member_ids};
        // If an entry is listed in several clusters, the last one in the input decides its leaf.
        for (const auto& m : a.member_ids) entry_to_leaf_[m] = leaf.node_id;
        level_ids.push_back(leaf.node_id);
        add(std::move(leaf));
    }
    // Each pass groups up to ten nodes under one parent, in order. With 25 clusters, level 1 gets
    // 3 nodes (10, 10 and 5 children) and level 2 gets 1, which makes 30 nodes with the leaves and
    // the root.
    for (int level = 1; level <= 2; ++level) {
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level_ids.size(); i += 10) {
            HierarchyNode n{
                "L" + std::to_string(level) + "_" + std::to_string(i / 10), level, std::nullopt, {}, {}};
            for (std::size_t j = i; j < std::min(i + 10, level_ids.size()); ++j)
                n.children.push_back(level_ids[j]);
            next.push_back(n.node_id);
            add(std::move(n));
        }
        level_ids = std::move(next);
    }
    // The root takes all level 2 nodes, however many there are, and exists even without clusters,
    // then with no children.
    add(HierarchyNode{"root", 3, std::nullopt, level_ids, {}});
}

// The pointer is valid until the next build, which clears the nodes.
const HierarchyNode* HierarchyCompression::node(const std::string& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &nodes_[it->second];
}

std::optional<std::string> HierarchyCompression::leaf_of(const std::string& entry_id) const {
    auto it = entry_to_leaf_.find(entry_id);
    if (it == entry_to_leaf_.end()) return std::nullopt;
    return it->second;
}

common::Json HierarchyCompression::stats() const {
    std::map<int, std::size_t> by_level;
    for (const auto& n : nodes_) ++by_level[n.level];
    common::Json levels = common::Json::object();
    for (const auto& [level, count] : by_level) levels[std::to_string(level)] = count;
    common::Json j = common::Json::object();
    j["nodes_by_level"] = levels;
    j["total_nodes"] = nodes_.size();
    return j;
}

// --- AdaptivePrecision ---

AdaptivePrecision::AdaptivePrecision(common::Clock clock)
    : clock_(clock ? std::move(clock) : common::system_clock()) {}

// The first access also registers the id in order_. Both containers thus hold the same ids, once
// each, and rebalance depends on that for its lookups. The tier is not touched here: a new entry
// stays COOL until the next rebalance.
void AdaptivePrecision::record_access(const std::string& entry_id) {
    auto [it, fresh] = stats_.try_emplace(entry_id);
    if (fresh) {
        it->second.created_at = clock_();
        order_.push_back(entry_id);
    }
    it->second.record(clock_());
}

PrecisionTier AdaptivePrecision::get_tier(const std::string& entry_id) const {
    auto it = stats_.find(entry_id);
    // An entry that was never accessed is COOL, the same as a freshly recorded one.
    return it == stats_.end() ? PrecisionTier::COOL : it->second.tier;
}

void AdaptivePrecision::rebalance() {
    const double now = clock_();
    std::vector<std::pair<std::string, double>> scored;
    for (const auto& id : order_) {
        const auto& s = stats_.at(id);
        // Old use counts half as much as fresh use: 10 accesses, the last over a week ago, score
        // 5, while 6 accesses ending just now score 6 and rank higher.
        scored.emplace_back(id, s.access_count * (0.5 + 0.5 * s.recency(now)));
    }
    scored = sorted_desc(std::move(scored));
    const double n = static_cast<double>(scored.size());
    for (std::size_t i = 0; i < scored.size(); ++i) {
        // Tiers follow rank, not the score itself. With 20 entries, 1 becomes HOT, 3 WARM, 6 COOL
        // and 10 COLD; a single entry is always HOT. With no entries the loop does not run, so the
        // division by zero is not reached.
        const double q = static_cast<double>(i) / n;
        stats_.at(scored[i].first).tier = q < 0.05  ? PrecisionTier::HOT
                                          : q < 0.2 ? PrecisionTier::WARM
                                          : q < 0.5 ? PrecisionTier::COOL
                                                    : PrecisionTier::COLD;
    }
}

common::Json AdaptivePrecision::tier_distribution() const {
    std::size_t counts[4] = {0, 0, 0, 0};
    // The enum value is the array index here and in estimated_memory, so the order of the tiers
    // must match both arrays.
    for (const auto& [id, s] : stats_) ++counts[static_cast<int>(s.tier)];
    common::Json j = common::Json::object();
    j["HOT"] = counts[0];
    j["WARM"] = counts[1];
    j["COOL"] = counts[2];
    j["COLD"] = counts[3];
    return j;
}

std::size_t AdaptivePrecision::estimated_memory(std::size_t total_entries) const {
    static constexpr std::size_t BYTES[4] = {12288, 6144, 3072, 1024};
    std::size_t total = 0;
    for (const auto& [id, s] : stats_) total += BYTES[static_cast<int>(s.tier)];
    // Entries without a recorded access are charged as COOL, in line with get_tier. The comparison
    // guards the unsigned subtraction. For 10 entries of which one is tracked and HOT, the sum is
    // 12288 + 9 * 3072 = 39936.
    if (total_entries > stats_.size()) total += (total_entries - stats_.size()) * BYTES[2];
    return total;
}

// --- PredictiveDelta ---

void PredictiveDelta::update_base(const std::string& domain, const std::vector<double>& vec) {
    auto it = bases_.find(domain);
    if (it == bases_.end()) {
        // The first vector becomes the base as it is, and its length fixes the length of the base
        // from then on.
        bases_[domain] = {vec, 1};
        order_.push_back(domain);
        return;
    }
    auto& [base, count] = it->second;
    const std::size_t n = std::min(base.size(), vec.size());
    // A running mean that needs no old vectors: a base of 3 after two vectors, given 6, becomes (3
    // * 2 + 6) / 3 = 4. The count must be raised only after the loop, since every position uses
    // the old one.
    for (std::size_t i = 0; i < n; ++i) base[i] = (base[i] * count + vec[i]) / (count + 1);
    ++count;
}

// Keeps only positions that differ from the base by more than 0.01. With base {1.0, 2.0} and
// vector {1.005, 2.5}, the result is {1: 0.5}. An unknown domain gives an empty map, just like a
// vector close to the base.
std::map<int, double> PredictiveDelta::compute_delta(const std::string& domain,
                                                     const std::vector<double>& vec) const {
    std::map<int, double> delta;
    const auto* b = base(domain);
    if (!b) return delta;
    const std::size_t n = std::min(b->size(), vec.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = vec[i] - (*b)[i];
        if (std::abs(d) > 0.01) delta[static_cast<int>(i)] = common::py_round(d, 4);
    }
    return delta;
}

// Adds the delta to the base as it is now. A delta taken before a later update_base call therefore
// yields a shifted vector, and small differences left out of the delta do not come back.
std::vector<double> PredictiveDelta::reconstruct(const std::string& domain,
                                                 const std::map<int, double>& delta) const {
    const auto* b = base(domain);
    if (!b) return {};
    std::vector<double> out(*b);
    for (const auto& [i, d] : delta) {
        if (i >= 0 && static_cast<std::size_t>(i) < out.size()) out[static_cast<std::size_t>(i)] += d;
    }
    return out;
}

double PredictiveDelta::compression_ratio(const std::string& domain,
                                          const std::vector<std::map<int, double>>& samples) const {
    const auto* b = base(domain);
    if (!b || samples.empty()) return 1.0;
    double entries = 0.0;
    for (const auto& s : samples) entries += static_cast<double>(s.size());
    // Base length divided by the mean number of stored differences: 100 positions with deltas of 4
    // and 6 entries give 100 / 5 = 20. The floor of 1 covers samples that are all empty.
    return static_cast<double>(b->size()) / std::max(1.0, entries / static_cast<double>(samples.size()));
}

const std::vector<double>* PredictiveDelta::base(const std::string& domain) const {
    auto it = bases_.find(domain);
    // The pointer stays valid as other domains are added, since unordered_map does not move its
    // elements, but the values behind it change with update_base.
    return it == bases_.end() ? nullptr : &it->second.first;
}

common::Json PredictiveDelta::stats() const {
    common::Json domains = common::Json::object();
    for (const auto& d : order_) domains[d] = bases_.at(d).second;
    common::Json j = common::Json::object();
    j["num_domains"] = bases_.size();
    j["domains"] = domains;
    return j;
}

// --- SharedSubspace ---

bool SharedSubspace::register_set(const std::string& name,
                                  const std::vector<std::pair<std::string, std::vector<double>>>& members) {
    // A single member would have zero variance everywhere, and its whole vector would pass as
    // shared.
    if (members.size() < 2) return false;
    // The first member sets the length. Shorter members count as 0 in the missing positions, and
    // anything longer is ignored.
    const std::size_t dim = members.front().second.size();
    const double n = static_cast<double>(members.size());
    std::vector<double> shared(dim, 0.0);
    for (std::size_t i = 0; i < dim; ++i) {
        double sum = 0.0;
        for (const auto& [_, v] : members) sum += i < v.size() ? v[i] : 0.0;
        const double mean = sum / n;
        double var = 0.0;
        for (const auto& [_, v] : members) {
            const double d = (i < v.size() ? v[i] : 0.0) - mean;
            var += d * d;
        }
        var /= n;
        // A position is shared when the members nearly agree: 0.5 and 0.6 have variance 0.0025 and
        // share 0.55, while 0 and 1 have 0.25 and share nothing. The 0.0 written then is the mark
        // that get_unique tests for.
        shared[i] = var < 0.01 ? mean : 0.0;
    }
    // Registering a name again replaces its data but keeps its place in the order, so order_ holds
    // no name twice.
    if (!sets_.count(name)) order_.push_back(name);
    sets_[name] = {std::move(shared), members.size()};
    return true;
}

const std::vector<double>* SharedSubspace::shared(const std::string& name) const {
    auto it = sets_.find(name);
    return it == sets_.end() ? nullptr : &it->second.first;
}

// Shared positions yield the difference from the shared value, other positions the value itself;
// amounts up to 0.01 are left out. With shared {0.55, 0} and vector {0.6, 0.3}, the result is {0:
// 0.05, 1: 0.3}. An unknown name gives an empty map.
std::map<int, double> SharedSubspace::get_unique(const std::string& name,
                                                 const std::vector<double>& vec) const {
    std::map<int, double> out;
    const auto* s = shared(name);
    if (!s) return out;
    for (std::size_t i = 0; i < vec.size(); ++i) {
        const double sv = i < s->size() ? (*s)[i] : 0.0;
        if (sv != 0.0) {
            const double d = vec[i] - sv;
            if (std::abs(d) > 0.01) out[static_cast<int>(i)] = common::py_round(d, 4);
        } else if (std::abs(vec[i]) > 0.01) {
            out[static_cast<int>(i)] = common::py_round(vec[i], 4);
        }
    }
    return out;
}

common::Json SharedSubspace::stats() const {
    common::Json subspaces = common::Json::object();
    for (const auto& name : order_) subspaces[name] = sets_.at(name).second;
    common::Json j = common::Json::object();
    j["num_subspaces"] = sets_.size();
    j["subspaces"] = subspaces;
    return j;
}

// --- AdaptiveCompressionManager ---

AdaptiveCompressionManager::AdaptiveCompressionManager(common::Clock clock, std::size_t max_attractors)
    : attractor(0.92, max_attractors, clock), precision(clock) {}

void AdaptiveCompressionManager::add_vector(const CompositeVector& vec, const SimFn& sim,
                                            const std::string& domain) {
    // Counts calls, not distinct ids, so adding the same entry twice raises it by two.
    ++total_entries_;
    attractor.add(vec, sim);
    precision.record_access(vec.entry_id);
    if (domain.empty()) return;
    // Only a list on axis 1 can feed the domain's base. The tree and the shared subspaces are not
    // updated here.
    if (const AxisValue* v = vec.get_axis(1)) {
        if (const auto* list = std::get_if<AxisList>(v)) predictive.update_base(domain, *list);
    }
}

// Not const, because a search is itself a use of the entries it finds. Each member carries its
// cluster's similarity, not one of its own.
std::vector<std::pair<std::string, double>> AdaptiveCompressionManager::search(const CompositeVector& query,
                                                                               const SimFn& sim,
                                                                               std::size_t top_k) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [id, s] : attractor.find_nearest(query, sim, top_k)) {
        const Attractor* a = attractor.get(id);
        if (!a) continue;
        for (const auto& m : a->member_ids) {
            out.emplace_back(m, s);
            // Recorded before the cut below, so members that do not make it into the result count
            // as accessed too. With top_k 2 and clusters of 3 and 1 members, four accesses are
            // recorded and two entries returned.
            precision.record_access(m);
        }
    }
    out = sorted_desc(std::move(out));
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

common::Json AdaptiveCompressionManager::stats() const {
    common::Json j = common::Json::object();
    j["total_entries"] = total_entries_;
    j["attractor"] = attractor.stats();
    // Reflects the last build of the tree, and has no nodes at all before the first one.
    j["hierarchy"] = hierarchy.stats();
    j["precision"] = precision.tier_distribution();
    j["predictive"] = predictive.stats();
    j["subspace"] = subspace.stats();
    return j;
}

}  // namespace pipeline::brain::v3
