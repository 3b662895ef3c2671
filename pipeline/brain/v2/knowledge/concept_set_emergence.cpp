// Concept emergence: discoveries made from stored concepts by set operations.

#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/concept_set_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Derives new concept candidates from the property sets of stored concepts and keeps a log of
// them. A typical call looks its inputs up in the caller's store, applies one set operation, gives
// up with an empty result if an input or the outcome is missing, and otherwise fills a record with
// a confidence and a readable explanation. The store is only read; the one piece of shared state
// is the mutex-guarded discovery log. The universal and cross-domain searches leave logging to
// their callers, so automatic discovery can run both and log its combined result once.
std::string first_n(const PropertySet& s, std::size_t n) {
    std::vector<std::string> part(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
    return common::join(part, ", ");
}

// The templates arrive as run-time values, so fmt cannot check them at compile time. A template
// whose placeholders do not fit the arguments throws fmt::format_error when it is used.
template <typename... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
    return fmt::format(fmt::runtime(tmpl), args...);
}

}  // namespace

common::Json EmergentConcept::to_dict() const {
    common::Json d = common::Json::object();
    d["name"] = name;
    d["properties"] = set_to_json(properties);
    d["source_concepts"] = source_concepts;
    d["operation"] = operation;
    d["confidence"] = confidence;
    d["explanation"] = explanation;
    return d;
}

// Takes mu_ itself, and std::mutex is not recursive, so it must not be called with the lock
// already held.
void EmergenceEngine::record(const EmergentConcept& d) {
    std::lock_guard<std::mutex> lock(mu_);
    discoveries_.push_back(d);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<EmergentConcept> EmergenceEngine::discoveries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return discoveries_;
}

std::optional<EmergentConcept> EmergenceEngine::create_by_union(const ConceptSetStore& store,
                                                                const std::string& a, const std::string& b,
                                                                const std::string& new_name) {
    ConceptPtr ca = store.get(a);
    ConceptPtr cb = store.get(b);
    if (!ca || !cb) return std::nullopt;
    EmergentConcept d;
    d.properties = ca->union_with(*cb);
    d.name = new_name.empty() ? a + " × " + b : new_name;
    d.source_concepts = {a, b};
    d.operation = "union";
    // The less the two concepts overlap, the higher the confidence: a Jaccard index of 0.25 gives
    // 0.5 + 0.4 * 0.75 = 0.8, disjoint sets give 0.9 and identical ones 0.5.
    d.confidence = std::clamp(0.5 + 0.4 * (1.0 - ca->jaccard(*cb)), 0.3, 0.9);
    std::vector<std::string> parts;
    const PropertySet shared = ca->intersection(*cb);
    const PropertySet only_a = ca->difference(*cb);
    const PropertySet only_b = cb->difference(*ca);
    // Empty parts are left out, so two concepts with equal properties get an explanation with the
    // shared part alone.
    if (!shared.empty()) parts.push_back(fill(EMERGE_UNION_SHARED, first_n(shared, 5)));
    if (!only_a.empty()) parts.push_back(fill(EMERGE_UNION_FROM, a, first_n(only_a, 3)));
    if (!only_b.empty()) parts.push_back(fill(EMERGE_UNION_FROM, b, first_n(only_b, 3)));
    d.explanation = common::join(parts, " | ");
    record(d);
    return d;
}

// Intersects the properties of the names the store knows and skips unknown ones. It is const and
// records nothing, which lets auto_discover collect its results before logging them.
std::optional<EmergentConcept> EmergenceEngine::universal(const ConceptSetStore& store,
                                                          const std::vector<std::string>& names,
                                                          std::size_t min_concepts) const {
    std::vector<ConceptPtr> found;
    for (const auto& n : names) {
        if (auto c = store.get(n)) found.push_back(c);
    }
    // The separate empty test matters when min_concepts is 0, because front() below needs at least
    // one concept.
    if (found.size() < min_concepts || found.empty()) return std::nullopt;
    PropertySet shared = found.front()->properties;
    for (std::size_t i = 1; i < found.size(); ++i) shared = set_intersection(shared, found[i]->properties);
    if (shared.empty()) return std::nullopt;
    EmergentConcept d;
    std::vector<std::string> head(names.begin(),
                                  names.begin() + static_cast<long>(std::min<std::size_t>(3, names.size())));
    d.name = "Universal[" + common::join(head, ",") + "...]";
    d.properties = shared;
    d.source_concepts = names;
    d.operation = "intersection";
    // Five shared properties or more give full confidence; three give 0.6.
    d.confidence = std::min(static_cast<double>(shared.size()) / 5.0, 1.0);
    d.explanation = fill(EMERGE_UNIVERSAL, found.size(), first_n(shared, 5));
    return d;
}

std::optional<EmergentConcept> EmergenceEngine::find_universal_patterns(const ConceptSetStore& store,
                                                                        const std::vector<std::string>& names,
                                                                        std::size_t min_concepts) {
    auto d = universal(store, names, min_concepts);
    if (d) record(*d);
    return d;
}

std::optional<EmergentConcept> EmergenceEngine::discover_gaps(const ConceptSetStore& store,
                                                              const std::string& a, const std::string& b) {
    ConceptPtr ca = store.get(a);
    ConceptPtr cb = store.get(b);
    if (!ca || !cb) return std::nullopt;
    PropertySet diff = ca->symmetric_difference(*cb);
    // Concepts with equal property sets have no gap, so nothing is made or recorded.
    if (diff.empty()) return std::nullopt;
    EmergentConcept d;
    d.name = "Gap[" + a + " △ " + b + "]";
    // The size must be read before diff is moved into the record on the next line.
    d.explanation = fill(EMERGE_GAP, diff.size());
    d.properties = std::move(diff);
    d.source_concepts = {a, b};
    d.operation = "gap";
    d.confidence = 0.6;
    record(d);
    return d;
}

// Lists subsets of 2, then 3, then 4 properties until max_subsets is reached. Small subsets come
// first, so a low limit can use up the pairs alone: with 20 properties and a limit of 16, every
// result pairs the first property with one of the next 16.
std::vector<PropertySet> EmergenceEngine::generate_hypotheses(const ConceptSetStore& store,
                                                              const std::string& name,
                                                              std::size_t max_subsets) const {
    ConceptPtr c = store.get(name);
    if (!c) return {};
    // The first 20 properties in sorted order seed the hypotheses.
    const PropertySet props(
        c->properties.begin(),
        c->properties.begin() + static_cast<long>(std::min<std::size_t>(20, c->properties.size())));
    std::vector<PropertySet> out;
    for (std::size_t k = 2; k <= 4 && k <= props.size(); ++k) {
        std::vector<std::size_t> idx(k);
        for (std::size_t i = 0; i < k; ++i) idx[i] = i;
        while (true) {
            if (out.size() >= max_subsets) return out;
            PropertySet s;
            // The indices ascend and props is sorted, so s is already a valid PropertySet and
            // needs no sorting.
            for (std::size_t i : idx) s.push_back(props[i]);
            out.push_back(std::move(s));
            // Next combination in lexicographic order.
            std::size_t i = k;
            while (i > 0 && idx[i - 1] == props.size() - k + (i - 1)) --i;
            // Every index is at its highest value, so the subsets of this size are finished.
            if (i == 0) break;
            // Raises the rightmost index that still has room and resets those after it to the
            // smallest ascending run. With 4 properties and k = 2, {0,3} has its last index at the
            // limit, so index 0 becomes 1 and the next subset is {1,2}.
            ++idx[i - 1];
            for (std::size_t j = i; j < k; ++j) idx[j] = idx[j - 1] + 1;
        }
    }
    return out;
}

std::vector<EmergentConcept> EmergenceEngine::discover_cross_domain(const ConceptSetStore& store,
                                                                    const std::string& subject_a,
                                                                    const std::string& subject_b,
                                                                    std::size_t top_k) const {
    const auto ca = store.get_by_subject(subject_a);
    const auto cb = store.get_by_subject(subject_b);
    if (ca.empty() || cb.empty()) return {};
    PropertySet pool_a;
    PropertySet pool_b;
    for (const auto& c : ca) pool_a = set_union(pool_a, c->properties);
    for (const auto& c : cb) pool_b = set_union(pool_b, c->properties);
    // If the pooled properties of the two subjects do not meet, no pair can share one, and the
    // pairwise loop is skipped.
    if (intersection_size(pool_a, pool_b) == 0) return {};
    std::vector<EmergentConcept> out;
    for (const auto& x : ca) {
        for (const auto& y : cb) {
            PropertySet shared = x->intersection(*y);
            // One shared property is not enough for a bridge; two give a confidence of 0.4, and
            // five or more reach the cap of 0.9.
            if (shared.size() < 2) continue;
            EmergentConcept d;
            d.name =
                "Bridge[" + common::cp_prefix(x->name, 30) + " ↔ " + common::cp_prefix(y->name, 30) + "]";
            d.confidence = std::min(static_cast<double>(shared.size()) / 5.0, 0.9);
            d.explanation = fill(EMERGE_BRIDGE, subject_a, subject_b, first_n(shared, 5));
            d.properties = std::move(shared);
            d.source_concepts = {x->name, y->name};
            d.operation = "bridge";
            out.push_back(std::move(d));
            if (out.size() >= top_k) return out;
        }
    }
    // The stable sort keeps bridges of equal confidence in the name order in which the loops found
    // them.
    std::stable_sort(out.begin(), out.end(), [](const EmergentConcept& p, const EmergentConcept& q) {
        return p.confidence > q.confidence;
    });
    return out;
}

// Takes what b has beyond a and adds it to c. With a = {x}, b = {x, y, z} and c = {w}, the step is
// {y, z}, the result {w, y, z} and the confidence 2 / 5 = 0.4.
std::optional<EmergentConcept> EmergenceEngine::discover_analogy(const ConceptSetStore& store,
                                                                 const std::string& a, const std::string& b,
                                                                 const std::string& c) {
    ConceptPtr ca = store.get(a);
    ConceptPtr cb = store.get(b);
    ConceptPtr cc = store.get(c);
    if (!ca || !cb || !cc) return std::nullopt;
    const PropertySet t = cb->difference(*ca);
    if (t.empty()) return std::nullopt;
    EmergentConcept d;
    d.properties = set_union(cc->properties, t);
    d.name = "Analogy[" + a + ":" + b + "≈" + c + ":?]";
    d.source_concepts = {a, b, c};
    d.operation = "analogy";
    d.confidence = std::min(static_cast<double>(t.size()) / 5.0, 0.8);
    d.explanation = fill(EMERGE_ANALOGY, a, b, first_n(t, 5), c);
    record(d);
    return d;
}

PropertySet EmergenceEngine::find_unknown_territory(
    const ConceptSetStore& store, const std::string& subject,
    const std::optional<std::vector<std::string>>& refs) const {
    PropertySet reference;
    // Absent refs mean the whole store is the reference, while a present but empty list leaves the
    // reference empty and so the result too.
    if (refs) {
        for (const auto& s : *refs) {
            for (const auto& c : store.get_by_subject(s)) reference = set_union(reference, c->properties);
        }
    } else {
        reference = store.all_properties();
    }
    // A subject without concepts leaves this empty, and the whole reference is returned as
    // unknown.
    PropertySet own;
    for (const auto& c : store.get_by_subject(subject)) own = set_union(own, c->properties);
    return set_difference(reference, own);
}

std::vector<EmergentConcept> EmergenceEngine::auto_discover(const ConceptSetStore& store,
                                                            std::size_t max_discoveries) {
    std::vector<EmergentConcept> found;
    const auto& subjects = store.subjects();
    // The break below leaves only the inner loop; this flag stops the outer one.
    bool full = false;
    for (std::size_t i = 0; i < subjects.size() && !full; ++i) {
        // Starting at i + 1 visits each pair of subjects once and never pairs a subject with
        // itself.
        for (std::size_t j = i + 1; j < subjects.size(); ++j) {
            for (auto& d : discover_cross_domain(store, subjects[i], subjects[j], 2))
                found.push_back(std::move(d));
            if (found.size() >= max_discoveries) {
                full = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < subjects.size() && i < 10; ++i) {
        // subject_names returns by value; binding it to a const reference keeps the temporary
        // alive for the rest of this pass.
        const auto& names = store.subject_names(subjects[i]);
        std::vector<std::string> head(
            names.begin(), names.begin() + static_cast<long>(std::min<std::size_t>(10, names.size())));
        if (head.size() < 3) continue;
        if (auto u = universal(store, head, 3)) {
            found.push_back(std::move(*u));
            if (found.size() >= max_discoveries) break;
        }
    }
    // Neither helper used above records, so this is the one place where these finds enter the log.
    for (const auto& d : found) record(d);
    return found;
}

common::Json EmergenceEngine::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json by_op = common::Json::object();
    for (const auto& d : discoveries_) {
        // An operation not seen yet starts from 0, so two unions and a gap give union 2 and gap 1.
        by_op[d.operation] = by_op.value(d.operation, int64_t{0}) + 1;
    }
    common::Json out = common::Json::object();
    out["total_discoveries"] = static_cast<int64_t>(discoveries_.size());
    out["by_operation"] = by_op;
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
