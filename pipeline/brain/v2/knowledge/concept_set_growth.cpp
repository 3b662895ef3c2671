// Concept growth: the growth controller with its approval queue, and the pattern compressor.

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Wrapped in a function so that the logger is fetched at each use and not during static
// initialisation.
spdlog::logger& concept_set_growth_log() { return common::logger("cognara.v2.concept_set"); }

}  // namespace

// The controller works on the caller's network itself, which cannot be copied because it holds
// mutexes, so the network must outlive the controller. An absent rule gives a default GrowthRule
// and an empty clock falls back to the system clock.
ViralGrowthController::ViralGrowthController(ConceptNetwork& network, std::optional<GrowthRule> rule,
                                             common::Clock clock)
    : network_(network),
      clock_(clock ? std::move(clock) : common::system_clock()),
      rule_(rule.value_or(GrowthRule{})) {}

// Returns a copy made under the lock, so the caller gets one consistent set of rules and may use
// it without holding mu_.
GrowthRule ViralGrowthController::rules() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rule_;
}

std::size_t ViralGrowthController::pending_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.size();
}

// Applies a partial update under one lock, so a concurrent grow_cycle() sees the whole update or
// none of it. Keys that are unknown or hold the wrong JSON type are passed over and leave their
// rule unchanged, and a value that is not an object changes nothing.
void ViralGrowthController::set_rules(const common::Json& fields) {
    if (!fields.is_object()) return;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const auto& v = it.value();
        if (it.key() == "max_new_per_cycle" && v.is_number()) rule_.max_new_per_cycle = v.get<int64_t>();
        if (it.key() == "max_mutation_rate" && v.is_number()) rule_.max_mutation_rate = v.get<double>();
        if (it.key() == "min_confidence" && v.is_number()) rule_.min_confidence = v.get<double>();
        if (it.key() == "auto_grow" && v.is_boolean()) rule_.auto_grow = v.get<bool>();
        // The array replaces the whole list and is not merged into it. Elements that are not
        // strings are dropped, so an empty array allows no operation and later cycles accept
        // nothing.
        if (it.key() == "allowed_operations" && v.is_array()) {
            std::vector<std::string> ops;
            for (const auto& o : v) {
                if (o.is_string()) ops.push_back(o.get<std::string>());
            }
            rule_.allowed_operations = make_set(ops);
        }
    }
}

void ViralGrowthController::enable_auto_grow() {
    {
        // The inner block releases the lock before the log call, so logging does not hold up other
        // users of the controller.
        std::lock_guard<std::mutex> lock(mu_);
        rule_.auto_grow = true;
    }
    concept_set_growth_log().info("Viral Growth: AUTO mode ENABLED by owner");
}

void ViralGrowthController::disable_auto_grow() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        rule_.auto_grow = false;
    }
    concept_set_growth_log().info("Viral Growth: AUTO mode DISABLED");
}

// Runs discovery, filters the finds by confidence and operation, logs the cycle and then routes
// what is left. With auto_grow on, the accepted concepts go straight into the network. A forced
// cycle with auto_grow off puts them in pending_, where they wait for approve_pending() or
// reject_pending(). The accepted concepts are returned in both cases.
std::vector<EmergentConcept> ViralGrowthController::grow_cycle(bool force) {
    // One snapshot serves the whole cycle. Discovery can then run without mu_, and a rule changed
    // meanwhile takes effect from the next cycle.
    const GrowthRule rule = rules();
    if (!force && !rule.auto_grow) {
        concept_set_growth_log().debug("Viral Growth: auto growth off, cycle skipped");
        return {};
    }
    // A negative limit is raised to zero before the cast, because -1 as a std::size_t would become
    // a huge limit. The limit applies before the filter below, so a cycle may accept fewer
    // concepts than it allows.
    const auto found =
        network_.auto_discover(static_cast<std::size_t>(std::max<int64_t>(rule.max_new_per_cycle, 0)));
    std::vector<EmergentConcept> accepted;
    for (const auto& d : found) {
        const bool allowed = std::find(rule.allowed_operations.begin(), rule.allowed_operations.end(),
                                       d.operation) != rule.allowed_operations.end();
        // A confidence equal to the minimum passes: with a minimum of 0.5, a find at 0.5 is kept
        // and one at 0.4 is dropped.
        if (d.confidence >= rule.min_confidence && allowed) accepted.push_back(d);
    }
    {
        // The log entry and the queue change under the same lock, so stats() cannot see one
        // without the other. A cycle that accepts nothing is logged too, while a skipped cycle
        // returned earlier and leaves no entry.
        std::lock_guard<std::mutex> lock(mu_);
        common::Json entry = common::Json::object();
        entry["timestamp"] = clock_();
        entry["discovered"] = static_cast<int64_t>(found.size());
        entry["accepted"] = static_cast<int64_t>(accepted.size());
        entry["rules"] = {{"max_new", rule.max_new_per_cycle}, {"min_confidence", rule.min_confidence}};
        log_.push_back(entry);
        // New entries go at the end, so the indices of concepts already waiting stay the same.
        if (!accepted.empty() && !rule.auto_grow)
            pending_.insert(pending_.end(), accepted.begin(), accepted.end());
    }
    // mu_ has been released here. The network copies its store to add concepts, and callers of
    // this controller need not wait for that.
    if (!accepted.empty()) {
        if (rule.auto_grow) {
            // Only the name and the properties are handed over; the operation and the confidence
            // of a find do not reach the store.
            std::vector<std::pair<std::string, PropertySet>> add;
            for (const auto& d : accepted) add.emplace_back(d.name, d.properties);
            network_.add_concepts(add);
            concept_set_growth_log().info("Viral Growth: +{} concepts accepted (auto)", accepted.size());
        } else {
            concept_set_growth_log().info("Viral Growth: +{} pending (waiting owner approve)",
                                          accepted.size());
        }
    }
    return accepted;
}

// Removes the chosen entries from the queue and returns them, which approving and rejecting share.
// No index list means the whole queue, while an empty list means no entry.
std::vector<EmergentConcept> ViralGrowthController::take_pending(
    const std::optional<std::vector<int64_t>>& indices) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<EmergentConcept> taken;
    if (!indices) {
        taken.swap(pending_);
        return taken;
    }
    // Indices are handled from highest to lowest, because erasing an entry shifts those after it.
    // With a, b, c waiting and indices 0 and 2, c goes first, then a, and b stays. The set also
    // folds repeated indices into one, so an entry is not taken twice.
    std::set<int64_t, std::greater<>> order(indices->begin(), indices->end());
    for (int64_t i : order) {
        // An index outside the queue is skipped without an error, so the result can be shorter
        // than the list of indices.
        if (i < 0 || i >= static_cast<int64_t>(pending_.size())) continue;
        taken.push_back(pending_[static_cast<std::size_t>(i)]);
        pending_.erase(pending_.begin() + i);
    }
    return taken;
}

// Entries leave the queue before the network is written, so two simultaneous approvals cannot both
// take the same one. The result counts entries taken, which can exceed the growth of the store
// when a name is already present. If none is taken, add_concepts() returns without publishing.
std::size_t ViralGrowthController::approve_pending(const std::optional<std::vector<int64_t>>& indices) {
    const auto taken = take_pending(indices);
    std::vector<std::pair<std::string, PropertySet>> add;
    for (const auto& d : taken) add.emplace_back(d.name, d.properties);
    network_.add_concepts(add);
    return taken.size();
}

// Uses the same index rules as approving, but the removed entries are simply discarded and the
// network is not touched.
std::size_t ViralGrowthController::reject_pending(const std::optional<std::vector<int64_t>>& indices) {
    return take_pending(indices).size();
}

// Reads the fields directly under its own lock. Calling rules() or pending_count() from here would
// lock the same std::mutex twice.
common::Json ViralGrowthController::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json s = common::Json::object();
    s["auto_grow"] = rule_.auto_grow;
    s["pending"] = static_cast<int64_t>(pending_.size());
    s["total_cycles"] = static_cast<int64_t>(log_.size());
    s["rules"] = {{"max_new_per_cycle", rule_.max_new_per_cycle},
                  {"max_mutation_rate", rule_.max_mutation_rate},
                  {"min_confidence", rule_.min_confidence}};
    return s;
}

// Looks in each subject for properties that its larger concepts all share and records them as one
// pattern. The result counts the patterns made or refreshed in this run. patterns_ can hold more,
// because a subject that does not qualify this time keeps the pattern of an earlier run.
std::size_t PatternCompressor::compress(std::size_t min_group_size, std::size_t min_shared) {
    const auto store = network_.store();
    std::size_t made = 0;
    // Held for the whole run, so readers see the patterns from before it or after it, not a
    // mixture. The store needs no lock, as it is a published snapshot.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& subject : store->subjects()) {
        const auto& names = store->subject_names(subject);
        if (names.size() < min_group_size) continue;
        std::vector<ConceptPtr> members;
        for (const auto& n : names) {
            auto c = store->get(n);
            // Concepts with fewer than three properties are left out, so a tiny one cannot empty
            // the intersection for its whole subject.
            if (c && c->properties.size() >= 3) members.push_back(c);
        }
        // The size is checked again because the filter may have removed concepts. With a
        // min_group_size of one or more, this also ensures that members.front() below has an
        // element.
        if (members.size() < min_group_size) continue;
        PropertySet shared = members.front()->properties;
        // An intersection can only shrink, so the loop stops as soon as too few properties remain.
        for (std::size_t i = 1; i < members.size() && shared.size() >= min_shared; ++i) {
            shared = set_intersection(shared, members[i]->properties);
        }
        if (shared.size() < min_shared) continue;
        PropertyPattern p;
        p.pattern_id = "pat_" + subject;
        p.description =
            "Shared pattern for " + subject + " (" + std::to_string(members.size()) + " concepts)";
        std::size_t total = 0;
        // Counts the shared set once and then only what each member has beyond it. Sets of 5, 4
        // and 4 properties sharing 3 give a total of 13 and a stored count of 3 + 2 + 1 + 1 = 7, a
        // ratio of about 1.86. The subtraction cannot wrap, because the shared set is contained in
        // every member.
        std::size_t stored = shared.size();
        for (const auto& m : members) {
            p.member_names.push_back(m->name);
            total += m->properties.size();
            stored += m->properties.size() - shared.size();
        }
        p.shared_properties = shared;
        p.compression_ratio =
            static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(1, stored));
        // The id comes from the subject, so compressing again replaces that subject's pattern in
        // place and does not add a second one.
        auto it = std::find_if(patterns_.begin(), patterns_.end(),
                               [&](const PropertyPattern& q) { return q.pattern_id == p.pattern_id; });
        if (it == patterns_.end()) {
            patterns_.push_back(std::move(p));
        } else {
            *it = std::move(p);
        }
        ++made;
    }
    concept_set_growth_log().info("PatternCompressor: {} patterns found", made);
    return made;
}

// Returns what a concept has beyond its pattern. An unknown name gives no value, while a known
// concept that belongs to no pattern gives its full set, so callers can tell the two apart.
std::optional<PropertySet> PatternCompressor::get_diff(const std::string& name) const {
    ConceptPtr c = network_.store()->get(name);
    if (!c) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& p : patterns_) {
        // The first pattern that lists the name decides. The concept's properties come from the
        // current store, the shared set from the last compress() that wrote the pattern.
        if (std::find(p.member_names.begin(), p.member_names.end(), name) != p.member_names.end()) {
            return set_difference(c->properties, p.shared_properties);
        }
    }
    return c->properties;
}

common::Json PatternCompressor::total_savings() const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t members = 0;
    int64_t shared = 0;
    double ratio = 0.0;
    for (const auto& p : patterns_) {
        members += static_cast<int64_t>(p.member_names.size());
        shared += static_cast<int64_t>(p.shared_properties.size());
        ratio += p.compression_ratio;
    }
    common::Json s = common::Json::object();
    s["patterns"] = static_cast<int64_t>(patterns_.size());
    s["total_members"] = members;
    s["total_shared_properties"] = shared;
    // A plain mean over patterns, not weighted by members: ratios 2.0 and 3.0 give 2.5 whatever
    // their group sizes. Without patterns it is 0.0, which avoids dividing by zero.
    s["avg_compression_ratio"] =
        patterns_.empty() ? 0.0 : common::py_round(ratio / static_cast<double>(patterns_.size()), 2);
    return s;
}

// Both total_savings() and patterns() take mu_ themselves, so this method must not hold it when
// calling them.
common::Json PatternCompressor::stats() const {
    common::Json s = total_savings();
    std::vector<PropertyPattern> top = patterns();
    // Sorts a copy by the unrounded ratio, and equal ratios keep the order in which the patterns
    // were stored. Only the first ten are listed.
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.compression_ratio > b.compression_ratio; });
    common::Json list = common::Json::array();
    for (std::size_t i = 0; i < top.size() && i < 10; ++i) {
        list.push_back({{"id", top[i].pattern_id},
                        {"members", static_cast<int64_t>(top[i].member_names.size())},
                        {"shared", static_cast<int64_t>(top[i].shared_properties.size())},
                        {"ratio", common::py_round(top[i].compression_ratio, 2)}});
    }
    s["top_patterns"] = list;
    return s;
}

std::vector<PropertyPattern> PatternCompressor::patterns() const {
    std::lock_guard<std::mutex> lock(mu_);
    return patterns_;
}

}  // namespace pipeline::brain::v2::knowledge
