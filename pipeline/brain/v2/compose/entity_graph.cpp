/*
 * Keeps a two-way index between entity names and the entries that mention them. For each entry,
 * build gathers names from the tags, the known dictionary and the word rules, and hands them to
 * link, which updates the node, the first-seen order and both directions of the index together.
 * The lookups only read these maps, so build has to run first. A new build drops the old index but
 * keeps the dictionary loaded by the constructor.
 */
#include "pipeline/brain/v2/compose/entity_graph.h"

#include <algorithm>

#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {

// The cutter is kept as a plain pointer and used again by build, so it must outlive the last
// build. Without one there are no known names.
EntityGraph::EntityGraph(store::ThaiWordCutter* cutter) : cutter_(cutter) {
    if (cutter_)
        for (auto& [name, type] : cutter_->load_entities()) known_.emplace_back(name, type);
}

std::string EntityGraph::word_type(std::string_view w) {
    if (code_points(w) < 3) return {};
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Tested before the number rule, which four digits would also satisfy: "2024" and "2567"
    // become DATE, "1850" falls through to NUMBER.
    if (w.size() == 4 && std::all_of(w.begin(), w.end(), digit)) {
        const std::string_view head = w.substr(0, 2);
        if (head == "19" || head == "20" || head == "25" || head == "26") return "DATE";
    }
    if (std::all_of(w.begin(), w.end(), [&](char c) { return digit(c) || c == ',' || c == '.'; })) return "NUMBER";
    // Needs a capital followed by a small letter, so "Rain" is a CONCEPT and "USA" gets no type.
    // The length check above makes w[1] exist.
    if (w[0] >= 'A' && w[0] <= 'Z' && w[1] >= 'a' && w[1] <= 'z') return "CONCEPT";
    return {};
}

void EntityGraph::link(const std::string& name, const std::string& type, const std::string& entry_id) {
    auto [it, fresh] = entities_.try_emplace(name);
    // The first type a name is linked with stays; later links with another type only add to the
    // count.
    if (fresh) {
        it->second.name = name;
        it->second.entity_type = type;
        order_.push_back(name);
    }
    // Counts links, not entries: a name found in one entry both as a tag and as a cut word adds
    // two, while the lists below take the entry once.
    it->second.mention_count += 1;
    it->second.proc_ids.insert(entry_id);
    auto& entries = entity_entries_[name];
    if (std::find(entries.begin(), entries.end(), entry_id) == entries.end()) entries.push_back(entry_id);
    auto& names = entry_entities_[entry_id];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void EntityGraph::build(const EntryMap& entries) {
    entities_.clear();
    order_.clear();
    entity_entries_.clear();
    entry_entities_.clear();
    if (!entries.is_object()) return;
    for (const auto& [id, entry] : entries.items()) {
        // The answer text is not searched; an entity found only there is not linked.
        const std::string text = entry_field(entry, "title") + " " + entry_field(entry, "question");
        const std::string lowered = lower_ascii(text);
        for (const auto& tag : entry_tags(entry))
            if (code_points(tag) >= 2) link(tag, "CONCEPT", id);
        // An empty name would be found in every text, so it is skipped. Tags were linked before,
        // so a name that is also a tag of this entry keeps the type it already has.
        for (const auto& [name, type] : known_)
            if (!name.empty() && lowered.find(lower_ascii(name)) != std::string::npos) link(name, type, id);
        for (const auto& word : cut_words(cutter_, text)) {
            const std::string type = word_type(word);
            if (!type.empty()) link(word, type, id);
        }
    }
}

std::optional<EntityNode> EntityGraph::find_entity(const std::string& name) const {
    const auto it = entities_.find(name);
    if (it == entities_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> EntityGraph::related_entries(const std::string& name) const {
    const auto it = entity_entries_.find(name);
    return it == entity_entries_.end() ? std::vector<std::string>{} : it->second;
}

// The reference stays valid until the next build. Unknown ids share one static empty list, so
// there is something to refer to.
const std::vector<std::string>& EntityGraph::entities_of(const std::string& entry_id) const {
    static const std::vector<std::string> NONE;
    const auto it = entry_entities_.find(entry_id);
    return it == entry_entities_.end() ? NONE : it->second;
}

std::vector<std::string> EntityGraph::shared_entities(const std::string& a, const std::string& b) const {
    const auto& of_b = entities_of(b);
    std::vector<std::string> out;
    for (const auto& e : entities_of(a))
        if (std::find(of_b.begin(), of_b.end(), e) != of_b.end()) out.push_back(e);
    return out;
}

// Checks each stored name as a substring, so the cost grows with the graph. Names come back in
// their stored spelling, not lowered.
std::vector<std::string> EntityGraph::entities_in_text(std::string_view text) const {
    const std::string lowered = lower_ascii(text);
    std::vector<std::string> out;
    for (const auto& name : order_)
        if (lowered.find(lower_ascii(name)) != std::string::npos) out.push_back(name);
    return out;
}

}  // namespace pipeline::brain::v2::compose
