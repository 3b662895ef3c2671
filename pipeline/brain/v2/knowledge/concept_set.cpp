#include "pipeline/brain/v2/knowledge/concept_set.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/concept_set_tables.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& log() { return common::logger("cognara.v2.concept_set"); }

const common::Regex& word_regex() {
    static const auto* re = new common::Regex(CONCEPT_WORD_PATTERN);
    return *re;
}

const std::unordered_set<std::string_view>& stop_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(CONCEPT_STOP_WORDS.begin(), CONCEPT_STOP_WORDS.end());
    return *set;
}

bool keep_word(const std::string& w) { return common::cp_length(w) >= 2 && stop_words().count(w) == 0; }

void insert_sorted(std::vector<std::string>& v, const std::string& x) {
    auto it = std::lower_bound(v.begin(), v.end(), x);
    if (it == v.end() || *it != x) v.insert(it, x);
}

const std::vector<std::string>& empty_names() {
    static const auto* v = new std::vector<std::string>();
    return *v;
}

}  // namespace

PropertySet make_set(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

PropertySet set_intersection(const PropertySet& a, const PropertySet& b) {
    PropertySet out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}
PropertySet set_union(const PropertySet& a, const PropertySet& b) {
    PropertySet out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}
PropertySet set_difference(const PropertySet& a, const PropertySet& b) {
    PropertySet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}
PropertySet set_symmetric_difference(const PropertySet& a, const PropertySet& b) {
    PropertySet out;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}
std::size_t intersection_size(const PropertySet& a, const PropertySet& b) {
    std::size_t n = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (*ia < *ib) {
            ++ia;
        } else if (*ib < *ia) {
            ++ib;
        } else {
            ++n;
            ++ia;
            ++ib;
        }
    }
    return n;
}
bool has_property(const PropertySet& s, const std::string& p) { return std::binary_search(s.begin(), s.end(), p); }
common::Json set_to_json(const PropertySet& s) { return common::Json(s); }

bool ConceptSet::is_subset(const ConceptSet& o) const {
    return properties.size() < o.properties.size() && intersection_size(properties, o.properties) == properties.size();
}
bool ConceptSet::is_superset(const ConceptSet& o) const { return o.is_subset(*this); }
double ConceptSet::jaccard(const ConceptSet& o) const {
    const std::size_t inter = intersection_size(properties, o.properties);
    const std::size_t uni = properties.size() + o.properties.size() - inter;
    return uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni);
}
double ConceptSet::overlap_coefficient(const ConceptSet& o) const {
    const std::size_t low = std::min(properties.size(), o.properties.size());
    if (low == 0) return 0.0;
    return static_cast<double>(intersection_size(properties, o.properties)) / static_cast<double>(low);
}

PropertySet concept_properties(std::string_view title, std::string_view answer, const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) {
        std::string w = common::lower(common::strip(t));
        if (keep_word(w)) out.push_back(std::move(w));
    }
    for (auto& w : word_regex().findall(common::lower(title))) {
        if (keep_word(w)) out.push_back(std::move(w));
    }
    if (!answer.empty()) {
        for (auto& w : word_regex().findall(common::lower(common::cp_prefix(answer, 1000)))) {
            if (keep_word(w)) out.push_back(std::move(w));
        }
    }
    return make_set(std::move(out));
}

ConceptSetStore::ConceptSetStore(ConceptStoreOptions options) : options_(std::move(options)) {}

ConceptPtr ConceptSetStore::add_concept(const std::string& name, PropertySet properties, const std::string& source_id,
                                        const std::string& subject, PropertySet tags) {
    auto c = std::make_shared<ConceptSet>();
    c->name = name;
    c->properties = make_set(std::move(properties));
    c->source_id = source_id;
    c->subject = subject;
    c->tags = make_set(std::move(tags));
    ConceptPtr stored = c;
    auto it = at_.find(name);
    if (it == at_.end()) {
        at_.emplace(name, order_.size());
        order_.push_back(stored);
    } else {
        order_[it->second] = stored;
    }
    if (!source_id.empty()) source_index_[source_id] = name;
    for (const auto& p : stored->properties) insert_sorted(property_index_[p], name);
    if (!subject.empty()) {
        auto [sit, fresh] = subject_index_.try_emplace(subject);
        if (fresh) subject_order_.push_back(subject);
        insert_sorted(sit->second, name);
    }
    return stored;
}

std::size_t ConceptSetStore::build_from_knowledge(const common::Json& entries) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t made = 0;
    std::size_t visited = 0;
    if (entries.is_object()) {
        for (const auto& [id, entry] : entries.items()) {
            if (made >= options_.max_concepts) break;
            if (++visited % 500 == 0) {
                if (options_.sleep) {
                    options_.sleep(0.01);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!entry.is_object()) continue;
            const std::string title = entry.contains("question") ? entry_text(entry, "question")
                                                                 : entry_text(entry, "title");
            std::vector<std::string> tags;
            if (entry.contains("tags") && entry["tags"].is_array()) {
                for (const auto& t : entry["tags"]) tags.push_back(t.is_string() ? t.get<std::string>() : t.dump());
            }
            const std::string name = common::cp_prefix(common::strip(title), 100);
            if (name.empty()) continue;
            PropertySet props = concept_properties(title, entry_text(entry, "answer"), tags);
            if (props.empty()) continue;
            add_concept(name, std::move(props), id, entry_text(entry, "subject"), make_set(tags));
            ++made;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log().info("ConceptSetStore built: {} concepts, {} properties indexed, {:.1f}ms", made, property_index_.size(), ms);
    return made;
}

std::vector<std::pair<ConceptPtr, double>> ConceptSetStore::find_similar(std::string_view query, std::size_t top_k,
                                                                         double min_jaccard) const {
    const PropertySet q = concept_properties(query);
    if (q.empty()) return {};
    ConceptSet probe;
    probe.properties = q;
    std::vector<std::string> names;
    for (const auto& p : q) {
        if (const auto* list = names_with(p)) names.insert(names.end(), list->begin(), list->end());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::pair<ConceptPtr, double>> out;
    for (const auto& n : names) {
        ConceptPtr c = get(n);
        if (!c) continue;
        const double s = probe.jaccard(*c);
        if (s >= min_jaccard) out.emplace_back(c, s);
    }
    // Names are already sorted, so the stable sort leaves equal scores in name order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

std::vector<std::pair<ConceptPtr, double>> ConceptSetStore::find_by_properties(const PropertySet& properties,
                                                                               double min_overlap,
                                                                               std::size_t top_k) const {
    ConceptSet probe;
    probe.properties = make_set(properties);
    std::vector<std::string> names;
    for (const auto& p : probe.properties) {
        if (const auto* list = names_with(p)) names.insert(names.end(), list->begin(), list->end());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::pair<ConceptPtr, double>> out;
    for (const auto& n : names) {
        ConceptPtr c = get(n);
        if (!c) continue;
        const double s = probe.overlap_coefficient(*c);
        if (s >= min_overlap) out.emplace_back(c, s);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_k) out.resize(top_k);
    return out;
}

ConceptPtr ConceptSetStore::get(const std::string& name) const {
    auto it = at_.find(name);
    return it == at_.end() ? nullptr : order_[it->second];
}

ConceptPtr ConceptSetStore::get_by_source(const std::string& entry_id) const {
    auto it = source_index_.find(entry_id);
    return it == source_index_.end() ? nullptr : get(it->second);
}

std::vector<ConceptPtr> ConceptSetStore::get_by_subject(const std::string& subject) const {
    std::vector<ConceptPtr> out;
    for (const auto& n : subject_names(subject)) {
        if (auto c = get(n)) out.push_back(c);
    }
    return out;
}

const std::vector<std::string>& ConceptSetStore::subject_names(const std::string& subject) const {
    auto it = subject_index_.find(subject);
    return it == subject_index_.end() ? empty_names() : it->second;
}

const std::vector<std::string>* ConceptSetStore::names_with(const std::string& property) const {
    auto it = property_index_.find(property);
    return it == property_index_.end() ? nullptr : &it->second;
}

std::vector<std::string> ConceptSetStore::all_properties() const {
    std::vector<std::string> out;
    out.reserve(property_index_.size());
    for (const auto& [p, names] : property_index_) out.push_back(p);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
