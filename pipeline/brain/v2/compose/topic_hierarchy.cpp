/*
 * Sorts entries into a tree by subject and tag, and matches the words of a question against the
 * topic names. build starts afresh each time it is called, and the queries only read what it left.
 * A topic is addressed by its key, which is "root", the subject, or "subject/tag", so one tag
 * under two subjects makes two topics. order_ keeps the keys in creation order, which the hash map
 * does not, and so makes question matches repeatable.
 */
#include "pipeline/brain/v2/compose/topic_hierarchy.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace pipeline::brain::v2::compose {

void TopicHierarchy::build(const EntryMap& entries) {
    tree_.clear();
    order_.clear();
    entries_.clear();
    // Creates a node once and leaves an existing one as it is. The parent has to be in the tree
    // already, because tree_[*parent] would otherwise create a blank node.
    auto add = [&](const std::string& key, const std::string& name, std::optional<std::string> parent, int depth) {
        if (tree_.count(key)) return false;
        TopicNode n;
        n.name = name;
        n.parent = parent;
        n.depth = depth;
        tree_.emplace(key, std::move(n));
        order_.push_back(key);
        if (parent) tree_[*parent].children.push_back(key);
        return true;
    };
    add("root", "root", std::nullopt, 0);
    if (!entries.is_object()) return;
    for (const auto& [id, entry] : entries.items()) {
        const bool has_subject = entry.is_object() && entry.contains("subject");
        const std::string subject = has_subject ? entry_field(entry, "subject") : std::string("unknown");
        add(subject, subject, std::string("root"), 1);
        entries_[subject].push_back(id);
        const auto tags = entry_tags(entry);
        // Tags past the third make no topic, but the entry is still listed under its subject.
        for (std::size_t i = 0; i < tags.size() && i < TAGS_PER_ENTRY; ++i) {
            const std::string key = subject + "/" + tags[i];
            add(key, tags[i], subject, 2);
            tree_[key].proc_ids.push_back(id);
            entries_[key].push_back(id);
        }
    }
}

const TopicNode* TopicHierarchy::node(const std::string& key) const {
    const auto it = tree_.find(key);
    return it == tree_.end() ? nullptr : &it->second;
}

std::vector<std::string> TopicHierarchy::entries_of(const std::string& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> TopicHierarchy::ancestors(const std::string& key) const {
    std::vector<std::string> out;
    const TopicNode* n = node(key);
    // Climbs from the nearest parent to the root, so "math/algebra" gives "math", "root". The size
    // check bounds the climb by the number of nodes.
    while (n && n->parent && out.size() <= tree_.size()) {
        out.push_back(*n->parent);
        n = node(*n->parent);
    }
    return out;
}

std::vector<std::string> TopicHierarchy::descendants(const std::string& key) const {
    std::vector<std::string> out;
    const TopicNode* start = node(key);
    if (!start) return out;
    // Works level by level: below the root, all subjects come before the first tag topic.
    std::deque<std::string> queue(start->children.begin(), start->children.end());
    while (!queue.empty()) {
        std::string k = std::move(queue.front());
        queue.pop_front();
        if (const TopicNode* n = node(k)) queue.insert(queue.end(), n->children.begin(), n->children.end());
        out.push_back(std::move(k));
    }
    return out;
}

std::optional<std::string> TopicHierarchy::common_ancestor(const std::string& a, const std::string& b) const {
    std::unordered_set<std::string> of_a{a};
    for (auto& k : ancestors(a)) of_a.insert(std::move(k));
    // The ancestors of b come nearest first, so the first match is the deepest one. "math/algebra"
    // and "math/geometry" meet at "math", while topics of different subjects meet at "root".
    for (const auto& k : ancestors(b))
        if (of_a.count(k)) return k;
    return std::nullopt;
}

std::vector<std::string> TopicHierarchy::topic_for_question(std::string_view question,
                                                            const store::ThaiWordCutter* cutter) const {
    const auto cut = tokenize_for_index(cutter, question);
    const std::unordered_set<std::string> words(cut.begin(), cut.end());
    std::vector<const std::string*> matches;
    for (const auto& key : order_) {
        const std::string name = lower_ascii(tree_.at(key).name);
        bool hit = words.count(name) > 0;
        // Without an exact match, a word inside the name is enough if it has three or more
        // characters. The length is counted in code points, since a single Thai character already
        // takes three bytes.
        for (auto it = words.begin(); !hit && it != words.end(); ++it)
            hit = code_points(*it) >= 3 && name.find(*it) != std::string::npos;
        if (hit) matches.push_back(&key);
    }
    // Deeper topics move to the front and equal depths keep their creation order, so the cut to
    // MAX_TOPICS drops the most general matches first.
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const std::string* x, const std::string* y) { return tree_.at(*x).depth > tree_.at(*y).depth; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < matches.size() && i < MAX_TOPICS; ++i) out.push_back(*matches[i]);
    return out;
}

}  // namespace pipeline::brain::v2::compose
