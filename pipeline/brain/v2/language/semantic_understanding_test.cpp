/*
 * Tests tokenizing, frame parsing, the frame cache and the word vectors through the public
 * interface. Most vector tests train on a small generated corpus of two separate topics, while the
 * PPMI test recomputes the matrix by hand. The known-word set is shared by the whole process and
 * grows with every successful build, so the segmenter test clears it before and after itself. One
 * test rebuilds a space on a second thread while the main thread keeps querying it.
 */
#include "pipeline/brain/v2/language/semantic_understanding.h"

#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Two topics whose words only meet their own kind, so related words end up closer than unrelated ones.
std::vector<std::string> two_topic_corpus() {
    const std::vector<std::string> pets = {"cat", "dog", "pet", "fur", "tail", "paw", "bark", "meow", "leash", "kitten", "puppy", "vet"};
    const std::vector<std::string> code = {"code", "python", "compile", "bug", "test", "loop", "function", "debug", "syntax", "script", "build", "deploy"};
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 24; ++i) {
        const auto& words = i % 2 ? code : pets;
        std::string t;
        // A step of 7 through 12 words does not repeat within six picks: text 0 takes indexes 0,
        // 7, 2, 9, 4 and 11. Over the 24 texts each word is used six times, enough for the minimum
        // of 3 that applies from 50 texts on, and the 24 words together pass the 20-word minimum.
        for (std::size_t k = 0; k < 6; ++k) t += words[(i * 5 + k * 7) % words.size()] + " ";
        texts.push_back(t);
    }
    return texts;
}

TEST(SemanticUnderstandingTest, SimpleSegmenterUsesLearnedWords) {
    // Words learned by earlier tests in the same process would change the cuts expected below.
    reset_known_words_for_testing();
    // ช่วยคน has six characters, too long to stay whole, so without learned words it falls into
    // pairs.
    EXPECT_EQ(tokenize_thai("AI ช่วยคน"), (std::vector<std::string>{"ai", "ช่", "วย", "คน"}));
    std::vector<std::string> texts = two_topic_corpus();
    // With 25 texts a single occurrence is enough to enter the vocabulary. The space matters: it
    // makes ช่วย a run of four characters, which is kept whole and so can be learned.
    texts.push_back("ช่วย คน");
    WordVectorSpace space;
    ASSERT_TRUE(space.build(texts));
    EXPECT_EQ(tokenize_thai("AI ช่วยคน"), (std::vector<std::string>{"ai", "ช่วย", "คน"}));
    // Short Thai runs are one token; other characters are skipped; one-character tokens dropped.
    EXPECT_EQ(tokenize_thai("  แมว, x9 ก  "), (std::vector<std::string>{"แมว", "x9"}));
    reset_known_words_for_testing();
}

TEST(SemanticUnderstandingTest, SimilarityBeforeBuildUsesBigrams) {
    SemanticUnderstanding su;
    EXPECT_FALSE(su.is_built());
    // Identical texts share all their bigrams; the empty text and the single letter below have
    // none and score 0.0.
    EXPECT_DOUBLE_EQ(su.similarity("แมวกินปลา", "แมวกินปลา"), 1.0);
    EXPECT_DOUBLE_EQ(su.similarity("แมวกินปลา", ""), 0.0);
    EXPECT_DOUBLE_EQ(su.similarity("a", "a"), 0.0);
    // {ab, bc} against {ab, bd, dd}: one shared over the larger set's three.
    EXPECT_DOUBLE_EQ(su.similarity("abc", "ABDD"), 1.0 / 3.0);
}

TEST(SemanticUnderstandingTest, SmallCorpusKeepsWordsSeenOnceButNeedsTwentyWords) {
    std::vector<std::string> texts;
    // Text i holds the two words numbered 2i and 2i + 1, so ten texts give 20 different words.
    for (int i = 0; i < 10; ++i) texts.push_back("w" + std::to_string(2 * i) + "x w" + std::to_string(2 * i + 1) + "x");
    WordVectorSpace too_small;
    texts.pop_back();
    // Replacing the last pair by one word leaves w0x to w18x, 19 words and one short of the
    // minimum.
    texts.push_back("w18x");
    EXPECT_FALSE(too_small.build(texts));  // 19 words
    EXPECT_FALSE(too_small.is_built());
    texts.back() = "w18x w19x";
    WordVectorSpace enough;
    ASSERT_TRUE(enough.build(texts));  // 20 words, each seen once
    EXPECT_EQ(enough.vocab_size(), 20u);
    // The dimension is the smaller of 64 and the word count minus one, here 19.
    EXPECT_EQ(enough.dims(), 19u);
}

TEST(SemanticUnderstandingTest, StopWordsAndRareWordsLeaveTheVocabularyOfLargeCorpora) {
    std::vector<std::string> texts = two_topic_corpus();
    while (texts.size() < 50) texts.push_back(texts[texts.size() % 24] + " และ");
    // The 51st text; from 50 texts on a word must occur three times to be kept.
    texts.push_back("unique");
    WordVectorSpace space;
    ASSERT_TRUE(space.build(texts));
    EXPECT_FALSE(space.get_vector("unique"));  // seen once among 51 texts
    // It occurs in 26 of the texts, so the frequency limit cannot be what removes it; the stop
    // list is.
    EXPECT_FALSE(space.get_vector("และ"));
    EXPECT_TRUE(space.get_vector("cat"));
}

TEST(SemanticUnderstandingTest, PpmiMatchesIndependentComputation) {
    const std::vector<std::vector<std::string>> texts = {{"a", "b", "c"}, {"a", "b"}, {"c", "x", "d"}};
    const std::vector<std::string> vocab = {"a", "b", "c", "d"};
    // Worked independently: out-of-vocabulary "x" is dropped before the window, so c and d are adjacent.
    std::map<std::pair<int, int>, double> counts;
    // The same token lists as vocabulary positions, with x already gone. If x still held its
    // place, c and d would be two apart and weigh 0.5 instead of 1.
    const std::vector<std::vector<int>> ids = {{0, 1, 2}, {0, 1}, {2, 3}};
    for (const auto& t : ids)
        for (int i = 0; i < static_cast<int>(t.size()); ++i)
            for (int j = 0; j < static_cast<int>(t.size()); ++j)
                if (i != j && std::abs(i - j) <= 3) counts[{t[i], t[j]}] += 1.0 / std::abs(i - j);
    double total = 0;
    // Row sums come to 2.5 for a, 3 for b, 2.5 for c and 1 for d. The counts are symmetric, so the
    // same array serves for the columns in the formula below.
    std::vector<double> row(4, 0.0);
    for (const auto& [k, v] : counts) {
        total += v;
        row[k.first] += v;
    }
    EXPECT_DOUBLE_EQ(total, 9.0);  // a-b 1+1, b-c 1, a-c 0.5, both ways; a-b 1 both ways; c-d 1 both ways
    const auto ppmi = WordVectorSpace::ppmi(texts, vocab);
    ASSERT_EQ(ppmi.size(), 16u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            const auto it = counts.find({i, j});
            double expected = 0;
            // Pairs that meet less often than chance are clipped to zero: a-c gives 0.5 x 9 / (2.5
            // x 2.5) = 0.72, whose logarithm is negative.
            if (it != counts.end()) expected = std::max(0.0, std::log2(it->second * total / (row[i] * row[j] + 1e-10)));
            EXPECT_NEAR(ppmi[i * 4 + j], expected, 1e-5);
        }
    // c-d: log2(1 x 9 / (2.5 x 1)); a-b: log2(2 x 9 / (2.5 x 3))
    EXPECT_NEAR(ppmi[2 * 4 + 3], std::log2(9.0 / 2.5), 1e-5);
    EXPECT_NEAR(ppmi[0 * 4 + 1], std::log2(18.0 / 7.5), 1e-5);
    // a and d share no text, so their cell has no count and stays zero.
    EXPECT_FLOAT_EQ(ppmi[0 * 4 + 3], 0.0f);
}

// The raw vectors are not compared, because the two routes may flip the sign of a column. A flip
// applies to all words at once and cancels in the cosine, so similarities are what must agree.
TEST(SemanticUnderstandingTest, BothDecompositionsGiveTheSameSimilarities) {
    const auto texts = two_topic_corpus();
    WordVectorSpace eigen(nullptr, SvdRoute::SelfAdjointEigen);
    WordVectorSpace bdc(nullptr, SvdRoute::Bdcsvd);
    ASSERT_TRUE(eigen.build(texts));
    ASSERT_TRUE(bdc.build(texts));
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"cat", "dog"}, {"cat", "python"}, {"bug", "debug"}, {"leash", "deploy"}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a + " " + b);
        // Float precision and near-equal values at the truncation edge move the cosines a little.
        EXPECT_NEAR(eigen.word_similarity(a, b), bdc.word_similarity(a, b), 0.02);
    }
    EXPECT_GT(eigen.text_similarity("cat pet fur", "dog tail"), eigen.text_similarity("cat pet fur", "python loop"));
    const auto near = eigen.most_similar("cat", 3);
    ASSERT_EQ(near.size(), 3u);
    // Results come best first.
    EXPECT_GE(near[0].second, near[2].second);
    EXPECT_TRUE(eigen.most_similar("nothing").empty());
    EXPECT_DOUBLE_EQ(eigen.word_similarity("cat", "nothing"), 0.0);
}

TEST(SemanticUnderstandingTest, FailedRebuildKeepsThePreviousSpace) {
    SemanticUnderstanding su;
    Json entries = Json::array();
    for (const auto& t : two_topic_corpus()) entries.push_back({{"question", t}, {"answer", t}});
    su.build(entries);
    ASSERT_TRUE(su.is_built());
    const double before = su.similarity("cat dog", "puppy kitten");
    // The three words here are far below the minimum of 20, so the vector build fails and the
    // first space must go on answering.
    su.build(Json::array({{{"title", "one"}, {"answer", "two words"}}}));
    EXPECT_TRUE(su.is_built());
    EXPECT_DOUBLE_EQ(su.similarity("cat dog", "puppy kitten"), before);
    EXPECT_LE(su.similarity("cat", "cat"), 1.0);
    // No known word: half the bigram similarity.
    EXPECT_DOUBLE_EQ(su.similarity("zzqq", "zzqq"), 0.5);
}

// The space is built before the thread starts and all rebuilds use the same texts, so cat must be
// found at any moment, whichever space a query picks up.
TEST(SemanticUnderstandingTest, QueriesDuringRebuildsSeeAWholeSpace) {
    WordVectorSpace space;
    const auto texts = two_topic_corpus();
    ASSERT_TRUE(space.build(texts));
    std::thread builder([&] {
        for (int i = 0; i < 5; ++i) space.build(texts);
    });
    for (int i = 0; i < 200; ++i) {
        const double s = space.word_similarity("cat", "dog");
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_TRUE(space.get_vector("cat"));
    }
    // The thread uses the local space and texts by reference, so it has to end before they go out
    // of scope.
    builder.join();
}

// One sentence and the five fields expected from it; an empty string means the parser must leave
// that field unset.
struct FrameCase {
    const char* text;
    const char* agent;
    const char* action;
    const char* patient;
    const char* cause;
    const char* effect;
};

TEST(SemanticUnderstandingTest, ParsesCausalCopulaAndVerbFrames) {
    // The causal rows cover both directions and the conditional, where the marker words belong to
    // neither side. The เป็น row expects คือ as its action, and the last row has no cue and must
    // stay empty.
    const FrameCase cases[] = {
        {"ฝนตกทำให้น้ำท่วม", "", "", "", "ฝนตก", "น้ำท่วม"},
        {"น้ำท่วมเกิดจากฝนตก", "", "", "", "ฝนตก", "น้ำท่วม"},
        {"ถ้าฝนตกแล้วน้ำจะท่วม", "", "", "", "ฝนตก", "น้ำจะท่วม"},
        {"แมวคือสัตว์", "แมว", "คือ", "สัตว์", "", ""},
        {"น้ำเป็นของเหลว", "น้ำ", "คือ", "ของเหลว", "", ""},
        {"พืชใช้แสงแดด", "พืช", "ใช้", "แสงแดด", "", ""},
        {"สวัสดีตอนเช้า", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SemanticFrame f = parse_frame(c.text);
        EXPECT_EQ(f.agent, c.agent);
        EXPECT_EQ(f.action, c.action);
        EXPECT_EQ(f.patient, c.patient);
        EXPECT_EQ(f.cause, c.cause);
        EXPECT_EQ(f.effect, c.effect);
    }
    EXPECT_EQ(parse_frame("แมวคือสัตว์").signature(), "A:แมว|V:คือ|O:สัตว์");
}

TEST(SemanticUnderstandingTest, ExtractsFramesPerSentence) {
    // The separators give five sentences. ก็ดี and abcd have four characters each, under the limit
    // of five, so three are left to parse.
    const auto frames = extract_frames("ฝนตกทำให้น้ำท่วม. แมวคือสัตว์ครับ พืชใช้แสงแดด\nก็ดี;abcd");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].effect, "น้ำท่วม");
    // The split after ครับ removes the space but keeps the particle, which therefore ends up in
    // the patient.
    EXPECT_EQ(frames[1].patient, "สัตว์ครับ");
    EXPECT_EQ(frames[2].action, "ใช้");
    EXPECT_TRUE(extract_frames("แมวคือ").empty());  // under 5 characters once split
    EXPECT_TRUE(extract_frames("").empty());
}

TEST(SemanticUnderstandingTest, FrameCacheServesTitlesAndTopics) {
    SemanticUnderstanding su;
    su.build(Json::array({{{"title", "Water Cycle"}, {"answer", "ฝนตกทำให้น้ำท่วมเมือง"}},
                          {{"question", "แมว"}, {"answer", "แมวคือสัตว์เลี้ยงลูกด้วยนม"}},
                          {{"title", "short"}, {"answer", "แมวคือหมา"}}}));
    EXPECT_EQ(su.stats()["frame_cache_size"], 2);  // "short" has an answer of only 9 characters
    // The exact title returns the cached frames of the answer; the title text itself is not
    // parsed.
    EXPECT_EQ(su.understand("Water Cycle").at(0).cause, "ฝนตก");
    // Matches by lowercase containment, since water lies inside water cycle.
    EXPECT_EQ(su.get_frames_for_topic("water").size(), 1u);
    EXPECT_EQ(su.get_frames_for_topic("แมวน้อย").size(), 1u);  // the title is inside the topic
    EXPECT_TRUE(su.get_frames_for_topic("short").empty());
    // Neither cat nor pets occurs in these entries, so the word must come back unchanged whether
    // or not they sufficed to build vectors.
    EXPECT_EQ(su.disambiguate("cat", "pets"), "cat");
    EXPECT_DOUBLE_EQ(su.compose_meaning({"zz", "qq"}).confidence, 0.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::language
