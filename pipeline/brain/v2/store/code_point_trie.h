#pragma once
// A trie over Unicode code points for dictionary longest-match look-ups. Finding the longest word that
// starts at a position walks one node per matched character, so the cost follows the length of the
// match, not the length of the longest word. Not thread-safe: the owner serialises insertions with look-ups.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::store {

// The code point of valid UTF-8 at `p`; advances `p` past it. The caller guarantees valid input.
inline char32_t utf8_next(const char*& p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
        ++p;
        return b;
    }
    const std::size_t len = b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4);
    char32_t cp = b & (b < 0xE0 ? 0x1F : (b < 0xF0 ? 0x0F : 0x07));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
    p += len;
    return cp;
}

class CodePointTrie {
  public:
    CodePointTrie();

    // Adds a word; returns true when it was not present yet. An empty word is ignored.
    bool insert(std::u32string_view word);
    bool contains(std::u32string_view word) const;
    // Length in code points of the longest word that is a prefix of [begin, begin + limit), 0 when none.
    std::size_t longest_prefix(const char32_t* begin, std::size_t limit) const;
    // The same over valid UTF-8 in [begin, end), at most `limit` code points; the match's length in bytes.
    std::size_t longest_prefix_utf8(const char* begin, const char* end, std::size_t limit) const;
    // Number of words.
    std::size_t size() const { return words_; }

  private:
    struct Edge {
        char32_t cp;
        uint32_t child;
    };
    struct Node {
        std::vector<Edge> edges;  // sorted by code point
        bool terminal = false;
    };
    static constexpr char32_t DENSE_FIRST = 0x0E00;  // the Thai block: most words start there
    static constexpr std::size_t DENSE_SIZE = 0x80;

    uint32_t child(uint32_t node, char32_t cp) const;
    uint32_t child_or_add(uint32_t node, char32_t cp);

    std::vector<Node> nodes_;
    // Children of the root for the Thai block, by code point; 0 means none (node 0 is the root).
    std::vector<uint32_t> root_dense_;
    std::size_t words_ = 0;
};

}  // namespace pipeline::brain::v2::store
