/*
 * Checks the character-pair overlap functions against worked scores, then checks PairIndex against
 * a plain scan. The scan compares each query with each stored set through shared_pairs and
 * pair_overlap, so the index has to give the same ids, counts and scores as the direct functions.
 */
#include "pipeline/brain/v2/reasoning/text_overlap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

TEST(TextOverlapTest, GoldenPairOverlaps) {
    struct Case {
        const char* a;
        const char* b;
        double expected;
    };
    const Case cases[] = {
        {"ab", "ab", 1.0},       // a two-character text overlaps itself fully
        {"a", "a", 0.0},         // one character has no pair
        {"a", "abc", 0.0},
        {"abc", "abd", 0.5},     // {ab, bc} against {ab, bd}
        {"ฝนตก", "ฝนตก", 1.0},   // pairs are of code points, not bytes
        {"ฝนตก", "ฝนหนัก", 0.2}, // {ฝน} shared of the larger set's 5
        {"aaaa", "aa", 1.0},     // sets, not counts
        {"", "ab", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(char_pair_overlap(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(TextOverlapTest, TrimmedOverlapIgnoresSurroundingBlanks) {
    // The surrounding blanks form pairs of their own and enlarge the first set, so the untrimmed
    // score below falls short of 1.
    EXPECT_DOUBLE_EQ(trimmed_pair_overlap("  ab ", "ab"), 1.0);
    EXPECT_LT(char_pair_overlap("  ab ", "ab"), 1.0);
}

TEST(TextOverlapTest, PairIndexFindsExactlyTheOverlappingSets) {
    const std::vector<std::string> texts = {"ฝนตกหนัก", "ฝนตก", "แดดออก", "ตกปลา", "a", "", "abcabc", "cab"};
    PairIndex index;
    std::vector<PairSet> sets;
    for (const auto& t : texts) {
        sets.push_back(pair_set(t));
        // Ids are compared with positions in sets, so both must receive the texts in the same
        // order.
        index.add(sets.back());
    }
    for (const char* q : {"ฝนตก", "ตก", "abc", "ออก", "zz"}) {
        const PairSet qs = pair_set(q);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        for (uint32_t i = 0; i < sets.size(); ++i)
            if (const auto n = shared_pairs(sets[i], qs)) expected.emplace_back(i, static_cast<uint32_t>(n));
        const auto found = index.shared_with(qs);
        // Vector equality also checks order: matches must come by ascending id, without the sets
        // that share nothing.
        EXPECT_EQ(found, expected) << q;
        for (const auto& [id, shared] : found)
            EXPECT_DOUBLE_EQ(index.overlap(id, shared, qs.size()), pair_overlap(sets[id], qs)) << q;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
