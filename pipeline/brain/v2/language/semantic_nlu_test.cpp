/*
 * Checks negation detection, phrase matching and PhraseTrie on short Thai and English inputs with
 * exact expected results. Each test builds its own analyser or trie, so words learned in one
 * cannot affect another. Offsets count code points, and the negation table compares scopes as the
 * text they cover, which keeps its rows readable.
 */
#include "pipeline/brain/v2/language/semantic_nlu.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::brain::v2::language {
namespace {

using Scope = std::pair<std::size_t, std::size_t>;

// Cuts by code point; a byte-based substr would split Thai letters, which take three bytes each in
// UTF-8.
std::string scope_text(const std::string& text, Scope s) { return common::cp_substr(text, s.first, s.second - s.first); }

struct NegationCase {
    std::string text;
    bool has_negation;
    bool is_double;
    double confidence;
    std::vector<std::string> scopes;  // the scoped texts, in order
    std::vector<std::string> terms;
};

// Scopes may overlap: "ยังไม่เคยดีเลย" expects one scope from its start and another from the inner
// "ไม่", each with its own term. The rows without negation hold a negation word inside a fixed
// phrase or a longer English word.
TEST(SemanticNLUTest, NegationScopesAndTerms) {
    const NegationCase cases[] = {
        {"ไม่ดีเลย", true, false, 0.85, {"ไม่ดีเลย"}, {"ดีเลย"}},
        {"ไม่ใช่ไม่ดี", true, true, 0.9, {"ไม่ใช่ไม่ดี"}, {"ดี"}},
        {"ไม่เป็นไร", false, false, 0.95, {}, {}},
        {"อย่างไร", false, false, 0.95, {}, {}},
        {"ยังไม่เคยดีเลย", true, false, 0.85, {"ยังไม่เคยดีเลย", "ไม่เคยดีเลย"}, {"เคยดีเลย", "ดีเลย"}},
        {"I can't say it's good", true, false, 0.85, {"can't say it's"}, {"say it's"}},
        {"not good", true, false, 0.85, {"not good"}, {"good"}},
        {"ผมไม่ชอบอาหารนี้", true, false, 0.85, {"ไม่ชอบ"}, {"ชอบ"}},
        {"ไม่เห็นด้วยเลย", true, false, 0.85, {"ไม่เห็นด้วย"}, {"ด้วย"}},
        // The scope stops before a contrast connector and at sentence ends.
        {"ไม่ อร่อย แต่ถูก", true, false, 0.85, {"ไม่ อร่อย"}, {"อร่อย"}},
        {"not bad. fine", true, false, 0.85, {"not bad"}, {"bad"}},
        // Thai words are plain substrings: the month name holds "มิ".
        {"มิถุนายน", true, false, 0.85, {"มิถุนายน"}, {"ถุนายน"}},
        {"nothing here knows", false, false, 0.95, {}, {}},
        {"", false, false, 0.0, {}, {}},
    };
    SemanticNLU nlu;
    for (const auto& c : cases) {
        // Names the input in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.text);
        const NegationResult r = nlu.detect_negation(c.text);
        EXPECT_EQ(r.has_negation, c.has_negation);
        EXPECT_EQ(r.is_double_negation, c.is_double);
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence);
        std::vector<std::string> scopes;
        for (const auto& s : r.negation_scope) scopes.push_back(scope_text(c.text, s));
        EXPECT_EQ(scopes, c.scopes);
        EXPECT_EQ(r.negated_terms, c.terms);
    }
}

TEST(SemanticNLUTest, DoubleNegationScopeRunsTenCharactersPastThePattern) {
    SemanticNLU nlu;
    const std::string text = "ไม่ใช่ไม่อยากไปเที่ยวทะเลกับเพื่อน";
    const NegationResult r = nlu.detect_negation(text);
    ASSERT_EQ(r.negation_scope.size(), 1u);
    // The pattern "ไม่ใช่ไม่" is 9 code points, and 10 more give 19. The text is longer than that,
    // so the limit ends the scope, even in the middle of a word.
    EXPECT_EQ(r.negation_scope[0], Scope(0, 19));
    EXPECT_EQ(r.negated_terms, std::vector<std::string>{"อยากไปเที่"});
}

TEST(SemanticNLUTest, LearnedNegationWordIsFound) {
    SemanticNLU nlu;
    // Checked before learning, so the later success can only come from the learned word.
    EXPECT_FALSE(nlu.is_negated("nope, sorry"));
    nlu.learn_negation_word("nope");
    EXPECT_TRUE(nlu.is_negated("nope, sorry"));
    EXPECT_FALSE(nlu.is_negated("nopes"));  // ASCII words need letter boundaries
}

TEST(SemanticNLUTest, PhrasesLongestFirstWithoutOverlap) {
    SemanticNLU nlu;
    const std::string text = "ช่วยด้วยครับ ทำไมถึงเป็นแบบนี้";
    const auto matches = nlu.match_phrases(text);
    std::vector<std::string> phrases;
    for (const auto& m : matches) phrases.push_back(m.phrase);
    // "ช่วยด้วย" wins over "ช่วย" at the same start; "ทำไมถึง" over "ทำไม".
    EXPECT_EQ(phrases, (std::vector<std::string>{"ช่วยด้วย", "ทำไมถึง"}));
    // Stops the test here on a wrong count, before the indexing below reads past the end.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].start, 0u);
    // "ช่วยด้วย" is 8 code points, tone marks included, though 24 bytes.
    EXPECT_EQ(matches[0].end, 8u);
    EXPECT_EQ(matches[1].meaning, "ask_reason");
    EXPECT_EQ(matches[1].to_dict()["type"], "question");
    EXPECT_DOUBLE_EQ(matches[1].confidence, 0.95);
}

// Learning a phrase as "positive" does not shield the "ไม่" inside it from negation detection,
// unlike the built-in "ไม่เป็นไร" in the negation table above.
TEST(SemanticNLUTest, LearnedPhraseReachesMatchingButNotNegation) {
    SemanticNLU nlu;
    nlu.learn_phrase("ไม่ว่าง", "busy", "positive");
    const auto matches = nlu.match_phrases("วันนี้ไม่ว่าง");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].meaning, "busy");
    EXPECT_TRUE(nlu.is_negated("วันนี้ไม่ว่าง"));
}

TEST(PhraseTrieTest, KeepsEachMatchAfterTheLastOneKept) {
    PhraseTrie trie;
    trie.insert("ab", {"m1", "t"});
    trie.insert("abc", {"m2", "t"});
    trie.insert("bcd", {"m3", "t"});
    trie.insert("d", {"m4", "t"});
    // "ab" counts as its own entry although it is also a prefix of "abc".
    EXPECT_EQ(trie.size(), 4u);
    // "abc" (0 to 3) beats "ab" at the same start, "bcd" starts at 1 inside it and is dropped, and
    // "d" starts at 3, exactly where "abc" ends, so it is kept.
    const auto hits = trie.search_all("abcd");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].text, "abc");
    EXPECT_EQ(hits[1].text, "d");
}

}  // namespace
}  // namespace pipeline::brain::v2::language
