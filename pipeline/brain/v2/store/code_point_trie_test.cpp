/*
 * Tests the trie against a plain set of words. The first test feeds both the same random words and
 * compares every position of a random text, through the code point and the UTF-8 search; the
 * second pins down the empty word, duplicates and bare prefixes.
 */
#include "pipeline/brain/v2/store/code_point_trie.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "common/text.h"

namespace pipeline::brain::v2::store {
namespace {

// Longest match the slow way: every candidate length from the longest down.
std::size_t brute_longest(const std::set<std::u32string>& words, const std::u32string& text, std::size_t at,
                          std::size_t limit) {
    for (std::size_t len = limit; len > 0; --len) {
        if (words.count(text.substr(at, len)) != 0) return len;
    }
    return 0;
}

TEST(CodePointTrieTest, LongestPrefixAgreesWithTryingEveryLength) {
    // A small alphabet mixing Thai, ASCII and code points above the Thai block makes shared prefixes,
    // wide nodes (more than eight children) and words that are prefixes of other words common.
    const std::u32string alphabet = U"กขคงจฉชซดตถทนบปผพฟมยรลวสหอะาิีึืุูเแโใไ่้abcdefghijk\U0001F600";
    // The fixed seed repeats the same engine output on each run, which makes a failure easier to
    // reproduce.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 6);
    CodePointTrie trie;
    std::set<std::u32string> words;
    for (int i = 0; i < 3000; ++i) {
        std::u32string w;
        // Only the first twelve letters are used here, so words share many prefixes.
        for (std::size_t k = length(rng); k > 0; --k) w.push_back(alphabet[pick(rng) % 12]);
        // Every third word ends in a letter of the whole alphabet, which widens the nodes and
        // brings in ASCII and the emoji.
        if (i % 3 == 0) w.push_back(alphabet[pick(rng)]);
        // Both inserts report whether the word was new, so duplicates are checked as well.
        EXPECT_EQ(trie.insert(w), words.insert(w).second);
    }
    EXPECT_EQ(trie.size(), words.size());
    std::u32string text;
    for (int i = 0; i < 4000; ++i) text.push_back(alphabet[i % 2 ? pick(rng) % 12 : pick(rng)]);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (std::size_t limit : {std::size_t{3}, std::size_t{7}}) {
            // Clamped so that the search does not read past the end of the text.
            const std::size_t lim = std::min(limit, text.size() - at);
            const std::size_t want = brute_longest(words, text, at, lim);
            ASSERT_EQ(trie.longest_prefix(text.data() + at, lim), want) << at;
            // Sixteen code points exceed both limits, so away from the text's end it is the limit
            // that stops the UTF-8 search.
            const std::string utf8 = common::from_u32(std::u32string_view(text).substr(at, 16));
            ASSERT_EQ(trie.longest_prefix_utf8(utf8.data(), utf8.data() + utf8.size(), lim),
                      common::from_u32(text.substr(at, want)).size())
                << at;
        }
    }
}

TEST(CodePointTrieTest, PrefixNodesAreNotWordsAndEmptyIsIgnored) {
    CodePointTrie trie;
    EXPECT_FALSE(trie.insert(U""));
    EXPECT_TRUE(trie.insert(U"รุ้งกินน้ำ"));
    EXPECT_FALSE(trie.insert(U"รุ้งกินน้ำ"));
    EXPECT_TRUE(trie.contains(U"รุ้งกินน้ำ"));
    EXPECT_FALSE(trie.contains(U"รุ้ง"));
    EXPECT_FALSE(trie.contains(U""));
    const std::u32string text = U"รุ้งกิน";
    // The text ends inside the only word, so no terminal node is reached.
    EXPECT_EQ(trie.longest_prefix(text.data(), text.size()), 0u);
    EXPECT_EQ(trie.size(), 1u);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
