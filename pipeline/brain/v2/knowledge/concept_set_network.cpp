/*
 * Keeps the current store, its reasoner and the subject partition behind one shared pointer and
 * runs queries and updates through it. A query copies that pointer and then works on a snapshot,
 * so parts that must agree have to come from a single state() call. An update takes writer_mu_,
 * changes a copy of the store and passes it to publish(), which takes mu_ only for the swap. The
 * locks are taken in that order, writer_mu_ before mu_. Discovery calls read the current store and
 * return their finds, which enter the network only through add_concepts().
 */
#include "pipeline/brain/v2/knowledge/concept_set_network.h"

#include <algorithm>

namespace pipeline::brain::v2::knowledge {

// Installs an empty store and its reasoner at once, so queries made before the first build find no
// concepts but have a valid state to read. built() stays false until then.
ConceptNetwork::ConceptNetwork(std::size_t max_concepts, std::function<void(double)> sleep)
    : max_concepts_(max_concepts), sleep_(std::move(sleep)) {
    ConceptStoreOptions o;
    o.max_concepts = max_concepts_;
    // Taken from the member, because the parameter has already been moved from in the initialiser
    // list.
    o.sleep = sleep_;
    auto s = std::make_shared<State>();
    s->store = std::make_shared<ConceptSetStore>(o);
    s->reasoner = std::make_shared<SetReasoner>(s->store);
    state_ = s;
}

// Copying the shared pointer keeps that state alive for the caller, even if a writer replaces it
// right afterwards.
std::shared_ptr<const ConceptNetwork::State> ConceptNetwork::state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
}

// The caller must hold writer_mu_ from copying the store until this returns. Otherwise two writers
// could start from the same store, and the later one would drop the earlier one's concepts.
void ConceptNetwork::publish(
    std::shared_ptr<const ConceptSetStore> store,
    std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> partition) {
    auto next = std::make_shared<State>();
    next->store = store;
    next->reasoner = std::make_shared<SetReasoner>(store);  // a new store starts with an empty cache
    {
        std::lock_guard<std::mutex> lock(mu_);
        // No value means that the old partition is carried over. A value replaces it, even when it
        // is an empty list.
        next->partition = partition ? std::move(*partition) : state_->partition;
        state_ = next;
    }
}

// Returns the number of entries taken in, not of distinct concepts: two entries with the same
// question count twice but leave one concept.
std::size_t ConceptNetwork::build(const common::Json& entries) {
    std::lock_guard<std::mutex> writer(writer_mu_);
    // Built beside the published store: readers keep the old one until the new one is complete.
    auto next = std::make_shared<ConceptSetStore>(*state()->store);
    const std::size_t made = next->build_from_knowledge(entries);
    std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> partition;
    // When no entry was taken in, the partition stays unset and publish() keeps the old one.
    if (made > 0) {
        SetPartitioner p;
        partition = p.partition_by_subject(*next);
    }
    publish(next, std::move(partition));
    // Set after publishing, so a thread that sees built() return true also finds the new store. It
    // becomes true even if the build took in nothing.
    built_.store(true);
    return made;
}

// Adds the whole batch to one copy and publishes it once, so readers see all of it or none. An
// empty batch returns early and spares the copy of the store.
void ConceptNetwork::add_concepts(const std::vector<std::pair<std::string, PropertySet>>& concepts) {
    if (concepts.empty()) return;
    std::lock_guard<std::mutex> writer(writer_mu_);
    auto next = std::make_shared<ConceptSetStore>(*state()->store);
    for (const auto& [name, props] : concepts) next->add_concept(name, props);
    publish(next, std::nullopt);
}

std::shared_ptr<const ConceptSetStore> ConceptNetwork::store() const { return state()->store; }
std::shared_ptr<const SetReasoner> ConceptNetwork::reasoner() const { return state()->reasoner; }
std::vector<std::pair<std::string, std::vector<std::string>>> ConceptNetwork::partition() const {
    return state()->partition;
}

// Reduces the matches to names and scores, in the order the store returned them.
std::vector<std::pair<std::string, double>> ConceptNetwork::find_similar(std::string_view query,
                                                                         std::size_t top_k) const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [c, s] : store()->find_similar(query, top_k)) out.emplace_back(c->name, s);
    return out;
}

common::Json ConceptNetwork::compare(const std::string& a, const std::string& b) const {
    return reasoner()->compare(a, b);
}
CommonGround ConceptNetwork::find_common(const std::string& a, const std::string& b) const {
    return reasoner()->find_common_ground(a, b);
}
// May be answered from the reasoner's cache. That cache belongs to one published store, so it
// cannot return results computed for another.
std::vector<std::string> ConceptNetwork::prerequisites(const std::string& name) const {
    return reasoner()->find_prerequisites(name);
}
common::Json ConceptNetwork::infer_topic(std::string_view query) const {
    return reasoner()->infer_topic_from_query(query);
}
PropertySet ConceptNetwork::merge(const std::vector<std::string>& names) const {
    return reasoner()->merge_knowledge(names);
}
std::vector<Bridge> ConceptNetwork::find_bridges(const std::string& a, const std::string& b) const {
    return reasoner()->find_bridging_concepts(a, b);
}
ConceptPtr ConceptNetwork::get_concept(const std::string& name) const { return store()->get(name); }
std::vector<std::string> ConceptNetwork::get_subject_concepts(const std::string& subject) const {
    return store()->subject_names(subject);
}

std::optional<EmergentConcept> ConceptNetwork::create_new_concept(const std::string& a, const std::string& b,
                                                                  const std::string& name) {
    // The temporary pointer from store() lives until this call returns, so the store stays valid
    // even if another thread publishes a new one meanwhile. The same holds for the calls below.
    return emergence_.create_by_union(*store(), a, b, name);
}
std::optional<EmergentConcept> ConceptNetwork::find_gaps(const std::string& a, const std::string& b) {
    return emergence_.discover_gaps(*store(), a, b);
}
std::optional<EmergentConcept> ConceptNetwork::find_universal(const std::vector<std::string>& names) {
    return emergence_.find_universal_patterns(*store(), names);
}
std::vector<PropertySet> ConceptNetwork::hypothesize(const std::string& name) const {
    return emergence_.generate_hypotheses(*store(), name);
}
std::optional<EmergentConcept> ConceptNetwork::discover_analogy(const std::string& a, const std::string& b,
                                                                const std::string& c) {
    return emergence_.discover_analogy(*store(), a, b, c);
}
PropertySet ConceptNetwork::unknown_territory(const std::string& subject) const {
    return emergence_.find_unknown_territory(*store(), subject);
}
std::vector<EmergentConcept> ConceptNetwork::auto_discover(std::size_t max_discoveries) {
    return emergence_.auto_discover(*store(), max_discoveries);
}

// Store counts and partition come from one state, so they belong together even during a rebuild.
// After add_concepts() the concept count can exceed the sum of the groups, as the partition is
// carried over unchanged.
common::Json ConceptNetwork::stats() const {
    const auto s = state();
    auto groups = s->partition;
    // Sorts a copy, since the published state is shared and const. The distribution shows the 20
    // largest groups, while total_subjects counts every group.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    common::Json dist = common::Json::object();
    for (std::size_t i = 0; i < groups.size() && i < 20; ++i) {
        dist[groups[i].first] = static_cast<int64_t>(groups[i].second.size());
    }
    const common::Json e = emergence_.stats();
    common::Json out = common::Json::object();
    out["total_concepts"] = static_cast<int64_t>(s->store->size());
    out["total_properties"] = static_cast<int64_t>(s->store->property_count());
    out["total_subjects"] = static_cast<int64_t>(s->partition.size());
    out["subject_distribution"] = dist;
    out["built"] = built();
    out["total_discoveries"] = e["total_discoveries"];
    out["by_operation"] = e["by_operation"];
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
