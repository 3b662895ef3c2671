/*
 * Keeps concepts as sorted sets of property words and compares them by set arithmetic. Building
 * turns each knowledge entry's title, answer and tags into such a set, and add_concept stores it
 * under its name while filling the indexes by property, source and subject. A query forms a probe
 * set, collects through the property index the concepts that share a word with it, scores them and
 * returns the best. The set functions need sorted input without duplicates, which make_set
 * provides.
 */
#include "pipeline/brain/v2/knowledge/concept_set.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "common/sorted_sets.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/concept_set_tables.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& concept_set_log() { return common::logger("cognara.v2.concept_set"); }

// Built at first use and kept for the life of the process, so the pattern is compiled once and no
// destructor runs at exit.
const common::Regex& word_regex() {
    static const auto* re = new common::Regex(CONCEPT_WORD_PATTERN);
    return *re;
}

const std::unordered_set<std::string_view>& concept_stop_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(CONCEPT_STOP_WORDS.begin(), CONCEPT_STOP_WORDS.end());
    return *set;
}

// The stop word lookup is exact, so callers pass words already in lower case.
bool keep_word(const std::string& w) { return common::cp_length(w) >= 2 && concept_stop_words().count(w) == 0; }

// Best first; equal scores by name, so every run agrees.
void rank(std::vector<std::pair<ConceptPtr, double>>& out, std::size_t top_k) {
    // Names are unique within the store, so no two entries tie and the unstable sort still gives
    // one fixed order. Sorting everything before the cut makes sure the best top_k remain.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first->name < b.first->name;
    });
    if (out.size() > top_k) out.resize(top_k);
}

}  // namespace

// Sorting must come first because std::unique drops only neighbouring equals: {b, a, b} becomes
// {a, b, b} and then {a, b}.
PropertySet make_set(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// Like the three functions after it, this merges two sorted ranges in one walk. The output is
// sorted too, so it can be used as a PropertySet without another make_set.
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
    return common::sorted_intersection_size(a, b);
}
// Binary search, so an unsorted set could miss a property it holds.
bool has_property(const PropertySet& s, const std::string& p) {
    return std::binary_search(s.begin(), s.end(), p);
}
common::Json set_to_json(const PropertySet& s) { return common::Json(s); }

// A proper subset: equal sets give false, and the empty set is a subset of every set that is not
// empty. The size test comes first and spares the intersection when it cannot succeed.
bool ConceptSet::is_subset(const ConceptSet& o) const {
    return properties.size() < o.properties.size() &&
           intersection_size(properties, o.properties) == properties.size();
}
bool ConceptSet::is_superset(const ConceptSet& o) const { return o.is_subset(*this); }
// The union's size follows from the intersection's: {a, b, c} and {b, c, d} share 2, the union is
// 3 + 3 - 2 = 4, and the result is 0.5. Two empty sets give 0.0 instead of a division by zero.
double ConceptSet::jaccard(const ConceptSet& o) const {
    const std::size_t inter = intersection_size(properties, o.properties);
    const std::size_t uni = properties.size() + o.properties.size() - inter;
    return uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni);
}
// Divides by the smaller set, so a small set wholly inside a larger one scores 1.0: {a, b} against
// {a, b, c, d} gives 2 / 2, where jaccard gives 2 / 4.
double ConceptSet::overlap_coefficient(const ConceptSet& o) const {
    const std::size_t low = std::min(properties.size(), o.properties.size());
    if (low == 0) return 0.0;
    return static_cast<double>(intersection_size(properties, o.properties)) / static_cast<double>(low);
}

// Collects words from the tags, the title and the start of the answer into one set, so a word
// found in several places counts once. Stored entries and free-text queries both pass through
// here, which is what makes their properties comparable.
PropertySet concept_properties(std::string_view title, std::string_view answer,
                               const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) {
        // A tag is kept whole, so "Machine Learning" becomes the single property "machine
        // learning", whereas title and answer text is cut up by the word pattern.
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

// Adds a concept, or replaces the one of the same name. A replacement keeps its position in
// order_, so the positions held in property_index_ keep pointing at the right name. Holders of the
// old pointer keep the old concept alive.
ConceptPtr ConceptSetStore::add_concept(const std::string& name, PropertySet properties,
                                        const std::string& source_id, const std::string& subject,
                                        PropertySet tags) {
    auto c = std::make_shared<ConceptSet>();
    c->name = name;
    c->properties = make_set(std::move(properties));
    c->source_id = source_id;
    c->subject = subject;
    c->tags = make_set(std::move(tags));
    ConceptPtr stored = c;
    auto it = at_.find(name);
    std::size_t pos = 0;
    if (it == at_.end()) {
        pos = order_.size();
        at_.emplace(name, pos);
        order_.push_back(stored);
    } else {
        pos = it->second;
        order_[pos] = stored;
    }
    // The index stores the name, not the position, so a lookup by source returns whatever concept
    // holds that name now.
    if (!source_id.empty()) source_index_[source_id] = name;
    for (const auto& p : stored->properties) {
        auto& list = property_index_[p];
        // Checking only the last entry is enough for a new concept, whose position is the highest
        // so far. A replacement can repeat an earlier one: with {0, 1}, replacing concept 0 gives
        // {0, 1, 0}. sharing_any therefore sorts and removes repeats.
        if (list.empty() || list.back() != pos) list.push_back(static_cast<uint32_t>(pos));
    }
    if (!subject.empty()) {
        auto [sit, fresh] = subject_index_.try_emplace(subject);
        // Records each subject once, in order of first appearance.
        if (fresh) subject_order_.push_back(subject);
        sit->second.insert(name);
    }
    return stored;
}

// Input that is not a JSON object yields 0. Entries without a usable name or any property are
// skipped and do not count toward max_concepts. The result counts calls to add_concept, so two
// entries with the same name count twice although the later replaces the earlier.
std::size_t ConceptSetStore::build_from_knowledge(const common::Json& entries) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t made = 0;
    std::size_t visited = 0;
    if (entries.is_object()) {
        for (const auto& [id, entry] : entries.items()) {
            if (made >= options_.max_concepts) break;
            // Pauses for 10 ms at every 500th entry visited, skipped ones included, so a long
            // build leaves time for other threads: 1200 entries mean two pauses. The sleep option
            // takes the place of the real wait.
            if (++visited % 500 == 0) {
                if (options_.sleep) {
                    options_.sleep(0.01);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!entry.is_object()) continue;
            // The title field is read only when the entry has no question key.
            const std::string title =
                entry.contains("question") ? entry_text(entry, "question") : entry_text(entry, "title");
            std::vector<std::string> tags;
            if (entry.contains("tags") && entry["tags"].is_array()) {
                for (const auto& t : entry["tags"])
                    tags.push_back(t.is_string() ? t.get<std::string>() : t.dump());
            }
            // The name is a shortened title, so titles that agree in this prefix share one
            // concept. The properties are still drawn from the full title.
            const std::string name = common::cp_prefix(common::strip(title), 100);
            if (name.empty()) continue;
            PropertySet props = concept_properties(title, entry_text(entry, "answer"), tags);
            if (props.empty()) continue;
            add_concept(name, std::move(props), id, entry_text(entry, "subject"), make_set(tags));
            ++made;
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    concept_set_log().info("ConceptSetStore built: {} concepts, {} properties indexed, {:.1f}ms", made,
                           property_index_.size(), ms);
    return made;
}

// Scores by jaccard, so extra words on either side lower the result. A query left with no words
// returns nothing, and even a min_jaccard of 0 does not bring in concepts that share no word.
std::vector<std::pair<ConceptPtr, double>> ConceptSetStore::find_similar(std::string_view query,
                                                                         std::size_t top_k,
                                                                         double min_jaccard) const {
    ConceptSet probe;
    probe.properties = concept_properties(query);
    if (probe.properties.empty()) return {};
    std::vector<std::pair<ConceptPtr, double>> out;
    for (const auto& c : sharing_any(probe.properties)) {
        const double s = probe.jaccard(*c);
        if (s >= min_jaccard) out.emplace_back(c, s);
    }
    rank(out, top_k);
    return out;
}

// Scores by overlap, so a single given property scores 1.0 for each concept that has it. The
// properties are sorted here but not lower-cased or filtered; to match what concept_properties
// makes, they must come in lower case.
std::vector<std::pair<ConceptPtr, double>> ConceptSetStore::find_by_properties(const PropertySet& properties,
                                                                               double min_overlap,
                                                                               std::size_t top_k) const {
    ConceptSet probe;
    probe.properties = make_set(properties);
    std::vector<std::pair<ConceptPtr, double>> out;
    for (const auto& c : sharing_any(probe.properties)) {
        const double s = probe.overlap_coefficient(*c);
        if (s >= min_overlap) out.emplace_back(c, s);
    }
    rank(out, top_k);
    return out;
}

// Gathers the positions listed under each property, then checks every candidate against its
// current properties. The result follows store order and holds each concept once.
std::vector<ConceptPtr> ConceptSetStore::sharing_any(const PropertySet& properties) const {
    std::vector<uint32_t> positions;
    for (const auto& p : properties) {
        if (const auto* list = positions_with(p))
            positions.insert(positions.end(), list->begin(), list->end());
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<ConceptPtr> out;
    out.reserve(positions.size());
    for (uint32_t pos : positions) {
        const ConceptPtr& c = order_[pos];
        // Index entries are only ever added: a replaced concept may no longer hold the property.
        bool shares = false;
        for (const auto& p : properties) {
            if (has_property(c->properties, p)) {
                shares = true;
                break;
            }
        }
        if (shares) out.push_back(c);
    }
    return out;
}

// Returns null for an unknown name, which the lookups by source and subject pass on or filter out.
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

std::vector<std::string> ConceptSetStore::subject_names(const std::string& subject) const {
    auto it = subject_index_.find(subject);
    if (it == subject_index_.end()) return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

// The pointer leads into the index itself, so a later add_concept can change the list behind it.
const std::vector<uint32_t>* ConceptSetStore::positions_with(const std::string& property) const {
    auto it = property_index_.find(property);
    return it == property_index_.end() ? nullptr : &it->second;
}

// Sorted so that the result does not depend on the index's own order. Index entries are not erased
// on replacement, so a property that only a replaced concept had is still listed.
std::vector<std::string> ConceptSetStore::all_properties() const {
    std::vector<std::string> out;
    out.reserve(property_index_.size());
    for (const auto& [p, names] : property_index_) out.push_back(p);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
