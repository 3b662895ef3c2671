#pragma once
// EntityGraph: the named things entries mention (tags, known places, organisations and people, years,
// figures and capitalised words) linked to the entries that mention them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

struct EntityNode {
    std::string name;
    std::string entity_type;  // "CONCEPT", "NUMBER", "DATE", "PLACE", "ORG" or "PERSON"
    std::int64_t mention_count = 0;
    std::set<std::string> proc_ids;
};

class EntityGraph {
  public:
    // Reads the known-entity dictionary through the cutter once (which also teaches it the names).
    explicit EntityGraph(store::ThaiWordCutter* cutter = nullptr);

    void build(const EntryMap& entries);
    std::optional<EntityNode> find_entity(const std::string& name) const;
    std::vector<std::string> related_entries(const std::string& name) const;
    // The entities of `a` that `b` also mentions, in a's order.
    std::vector<std::string> shared_entities(const std::string& a, const std::string& b) const;
    // Entities whose lower-cased name occurs in the lower-cased text, in the order first seen.
    std::vector<std::string> entities_in_text(std::string_view text) const;
    std::size_t entity_count() const { return entities_.size(); }
    // The entities an entry mentions, in the order found.
    const std::vector<std::string>& entities_of(const std::string& entry_id) const;

    // The type the word rules give a cut word, or "" (years, figures, capitalised Latin words).
    static std::string word_type(std::string_view word);

  private:
    void link(const std::string& name, const std::string& type, const std::string& entry_id);

    store::ThaiWordCutter* cutter_;
    std::unordered_map<std::string, EntityNode> entities_;
    std::vector<std::string> order_;  // entity names, first seen first
    std::unordered_map<std::string, std::vector<std::string>> entity_entries_;
    std::unordered_map<std::string, std::vector<std::string>> entry_entities_;
    std::vector<std::pair<std::string, std::string>> known_;  // (name, type), dictionary order
};

}  // namespace pipeline::brain::v2::compose
