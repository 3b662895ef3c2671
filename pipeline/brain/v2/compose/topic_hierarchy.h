#pragma once
// TopicHierarchy: a three-level tree (root, subjects, subject/tag topics) over the entries, for placing a
// question under its most specific topics.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

struct TopicNode {
    std::string name;
    std::optional<std::string> parent;
    std::vector<std::string> children;
    std::vector<std::string> proc_ids;  // filled on tag topics only
    int depth = 0;                      // 0 root, 1 subject, 2 tag
};

class TopicHierarchy {
  public:
    static constexpr std::size_t TAGS_PER_ENTRY = 3;
    static constexpr std::size_t MAX_TOPICS = 5;

    void build(const EntryMap& entries);
    std::vector<std::string> ancestors(const std::string& key) const;
    std::vector<std::string> descendants(const std::string& key) const;
    std::optional<std::string> common_ancestor(const std::string& a, const std::string& b) const;
    std::vector<std::string> topic_for_question(std::string_view question,
                                                const store::ThaiWordCutter* cutter) const;
    std::size_t topic_count() const { return tree_.size(); }
    const TopicNode* node(const std::string& key) const;
    std::vector<std::string> entries_of(const std::string& key) const;

  private:
    std::unordered_map<std::string, TopicNode> tree_;
    std::vector<std::string> order_;  // keys in tree order
    std::unordered_map<std::string, std::vector<std::string>> entries_;
};

}  // namespace pipeline::brain::v2::compose
