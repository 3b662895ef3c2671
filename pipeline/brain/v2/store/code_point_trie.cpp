/*
 * Stores words as paths of code points through one vector of nodes that refer to each other by
 * index. Index 0 is the root, and as the root is no node's child, 0 also means "no child".
 * insert() grows the path and marks its last node terminal; the look-ups walk the same path, and
 * the prefix searches remember the last terminal node passed.
 */
#include "pipeline/brain/v2/store/code_point_trie.h"

#include <algorithm>

namespace pipeline::brain::v2::store {

CodePointTrie::CodePointTrie() : nodes_(1), root_dense_(DENSE_SIZE, 0) {}

uint32_t CodePointTrie::child(uint32_t node, char32_t cp) const {
    if (node == 0 && cp >= DENSE_FIRST && cp < DENSE_FIRST + DENSE_SIZE) return root_dense_[cp - DENSE_FIRST];
    const std::vector<Edge>& edges = nodes_[node].edges;
    // Most nodes have a handful of children: a linear scan beats a binary search there.
    if (edges.size() <= 8) {
        for (const Edge& e : edges) {
            if (e.cp == cp) return e.child;
            // The edges are sorted, so a larger code point proves that cp is absent.
            if (e.cp > cp) return 0;
        }
        return 0;
    }
    auto it =
        std::lower_bound(edges.begin(), edges.end(), cp, [](const Edge& e, char32_t c) { return e.cp < c; });
    return (it != edges.end() && it->cp == cp) ? it->child : 0;
}

uint32_t CodePointTrie::child_or_add(uint32_t node, char32_t cp) {
    if (uint32_t c = child(node, cp); c != 0) return c;
    const auto id = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    // This test must match the one in child(), or an edge would be stored where the look-up does
    // not search.
    if (node == 0 && cp >= DENSE_FIRST && cp < DENSE_FIRST + DENSE_SIZE) {
        root_dense_[cp - DENSE_FIRST] = id;
        return id;
    }
    // Taken only after emplace_back(), which may move the nodes and leave an earlier reference
    // dangling.
    std::vector<Edge>& edges = nodes_[node].edges;
    auto it =
        std::lower_bound(edges.begin(), edges.end(), cp, [](const Edge& e, char32_t c) { return e.cp < c; });
    // Inserting at the lower bound keeps the order both searches in child() rely on.
    edges.insert(it, Edge{cp, id});
    return id;
}

bool CodePointTrie::insert(std::u32string_view word) {
    if (word.empty()) return false;
    uint32_t node = 0;
    for (char32_t cp : word) node = child_or_add(node, cp);
    // The path may already exist as the prefix of a longer word; then only the mark is new.
    if (nodes_[node].terminal) return false;
    nodes_[node].terminal = true;
    ++words_;
    return true;
}

bool CodePointTrie::contains(std::u32string_view word) const {
    if (word.empty()) return false;
    uint32_t node = 0;
    for (char32_t cp : word) {
        node = child(node, cp);
        if (node == 0) return false;
    }
    return nodes_[node].terminal;
}

std::size_t CodePointTrie::longest_prefix(const char32_t* begin, std::size_t limit) const {
    std::size_t best = 0;
    uint32_t node = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        node = child(node, begin[i]);
        if (node == 0) break;
        // The walk goes on after a match, as a longer word may follow.
        if (nodes_[node].terminal) best = i + 1;
    }
    return best;
}

std::size_t CodePointTrie::longest_prefix_utf8(const char* begin, const char* end, std::size_t limit) const {
    std::size_t best = 0;
    uint32_t node = 0;
    const char* p = begin;
    for (std::size_t i = 0; i < limit && p < end; ++i) {
        node = child(node, utf8_next(p));
        if (node == 0) break;
        // utf8_next() has already moved p past the code point, so the difference is the match's
        // length in bytes, while limit counts code points.
        if (nodes_[node].terminal) best = static_cast<std::size_t>(p - begin);
    }
    return best;
}

}  // namespace pipeline::brain::v2::store
