/*
 * Checks the retriever's rules on plain values, then the whole retrieve path against an in-memory
 * source whose hits, scores and call counts the tests control. Expected strengths are worked out
 * from the scores, so a changed factor or a reordered step shows up as a wrong number. The last
 * two tests add a real encoder and embedding engine over a temporary directory to cover attractor
 * hits and the semantic re-weighting.
 */
#include "pipeline/brain/v3/retriever.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/test_support.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {
namespace {

// Ignores the question and returns the first k preset hits as listed, so order and scores are
// entirely the test's choice. The counters show whether a search was made at all.
struct FakeSource : RetrievalSource {
    std::vector<KBResult> core, keyword;
    std::map<std::string, KBEntry> entries;
    int core_calls = 0, keyword_calls = 0;
    std::vector<KBResult> search_core_facts(const std::string&, std::size_t k) override {
        ++core_calls;
        return {core.begin(), core.begin() + static_cast<std::ptrdiff_t>(std::min(k, core.size()))};
    }
    std::vector<KBResult> search_keyword(const std::string&, std::size_t k) override {
        ++keyword_calls;
        return {keyword.begin(), keyword.begin() + static_cast<std::ptrdiff_t>(std::min(k, keyword.size()))};
    }
    std::optional<KBEntry> get(const std::string& id) override {
        auto it = entries.find(id);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

KBResult hit(std::string answer, double score, std::string source = "kb_keyword") {
    return KBResult{"id", "", std::move(answer), score, std::move(source)};
}

TEST(RetrieverRulesTest, StrengthsFromStoreScores) {
    struct Case {
        double score, core, keyword;
    };
    // The keyword column shows both limits: 1.0 gives 1/6 and is lifted to 0.3, 100 gives 100/105
    // and is held at 0.85. For core facts 0.8 is the lowest score that is not scaled down.
    const Case cases[] = {{1.0, 0.98, 0.3}, {0.8, 0.8, 0.3},   {0.5, 0.4, 0.3},
                          {5, 0.98, 0.5},   {100, 0.98, 0.85}, {0, 0.0, 0.3}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(core_fact_strength(c.score), c.core) << c.score;
        EXPECT_DOUBLE_EQ(keyword_strength(c.score), c.keyword) << c.score;
    }
}

TEST(RetrieverRulesTest, ValidAnswersAndGarbageQueries) {
    struct Answer {
        const char* text;
        bool valid;
    };
    // "deadbee" has seven hex digits, one short of a refused run; the capital in "Deadbeef" keeps
    // it from being one.
    for (const auto& a : {Answer{"a1b2c3d4e5 is the id", false}, Answer{"deadbeef", false},
                          Answer{"  deadbeef  ", false}, Answer{"Deadbeef", true}, Answer{"abcd", false},
                          Answer{"แมวน่ารัก", true}, Answer{"deadbee is short", true}}) {
        EXPECT_EQ(is_valid_answer(a.text), a.valid) << a.text;
    }
    struct Query {
        const char* text;
        bool garbage;
    };
    // "abc12" is one character too short, "123456" and "abcdef" lack one of the two kinds, and the
    // hyphen in "abc-123" excuses the whole word.
    for (const auto& q :
         {Query{"abc123 คืออะไร", true}, Query{"abc12 คืออะไร", false}, Query{"123456", false},
          Query{"abcdef", false}, Query{"A1B2C3 please", true}, Query{"abc-123 คืออะไร", false}}) {
        EXPECT_EQ(is_garbage_query(q.text), q.garbage) << q.text;
    }
}

TEST(RetrieverRulesTest, TopicTestUsesWordsThenThaiWindows) {
    EXPECT_TRUE(V3Retriever::passes_topic_test("อะไร คือ ทำไม", "anything at all"));  // only stop words
    // Written without blanks, the question is one word that the answer does not contain as a
    // whole, so this case passes through the windows too, the first being "ภูเ".
    EXPECT_TRUE(V3Retriever::passes_topic_test("ภูเขาไฟคืออะไร", "ภูเขาไฟระเบิดได้"));
    // No whole word, but a three-character window of the Thai run occurs.
    EXPECT_TRUE(V3Retriever::passes_topic_test("ภูเขาไฟคืออะไร", "เขาสูง"));
    EXPECT_FALSE(V3Retriever::passes_topic_test("ภูเขาไฟคืออะไร", "ทะเลสาบ"));
    EXPECT_FALSE(V3Retriever::passes_topic_test("what is python", "a snake"));
    EXPECT_EQ(V3Retriever::question_words("What is Python python?"), (std::vector<std::string>{"python"}));
}

TEST(RetrieverTest, GarbageQueryAsksTheStoreNothing) {
    auto src = std::make_shared<FakeSource>();
    src->keyword = {hit("คำตอบที่ยาวพอสมควร", 5)};
    V3Retriever r(src, nullptr, nullptr);
    EXPECT_TRUE(r.retrieve("abc123 คืออะไร").empty());
    EXPECT_EQ(src->core_calls + src->keyword_calls, 0);
    // The waiting hit is off topic here, which lowers its strength but does not drop it.
    EXPECT_FALSE(r.retrieve("abc12 คืออะไร").empty());
    EXPECT_TRUE(V3Retriever(std::shared_ptr<RetrievalSource>(), nullptr, nullptr).retrieve("แมว").empty());
}

TEST(RetrieverTest, StrongCoreFactsReturnEarlyInCoreOrder) {
    auto src = std::make_shared<FakeSource>();
    // The first fact starts at 0.98 and is on topic, which triggers the early return. The fourth
    // is never fetched, since retrieve asks for three.
    src->core = {hit("ภูเขาไฟคือภูเขาที่มีแมกมา", 1.0, "core_facts"),
                 hit("ภูเขาไฟระเบิดเมื่อแรงดันสูง", 0.9, "core_facts"), hit("ภูเขาไฟมีหลายชนิด", 0.95, "core_facts"),
                 hit("ไม่ควรถูกอ่าน", 1.0, "core_facts")};
    src->keyword = {hit("ภูเขาไฟจากคำค้น", 100)};
    const auto out = V3Retriever(src, nullptr, nullptr).retrieve("ภูเขาไฟคืออะไร", nullptr, 5);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].strength, 0.98);
    EXPECT_EQ(out[1].strength, 0.9);
    EXPECT_EQ(out[2].strength, 0.95);  // core order, not re-sorted
    EXPECT_EQ(out[0].source, "core_facts");
    EXPECT_EQ(out[0].stage, "retrieve");
    EXPECT_EQ(src->keyword_calls, 0);
}

TEST(RetrieverTest, WeakAndOffTopicCoreFactsGoOnToKeywordSearch) {
    auto src = std::make_shared<FakeSource>();
    // The first fact is scaled to 0.4, under the 0.8 needed for an early return, so the keyword
    // search runs.
    src->core = {hit("ภูเขาไฟคือภูเขาที่มีแมกมา", 0.5, "core_facts"), hit("ทะเลสาบน้ำจืดขนาดใหญ่", 1.0, "core_facts")};
    src->keyword = {hit("ภูเขาไฟเกิดจากแมกมาใต้ผิวโลก", 5), hit("ภูเขาไฟ: หนึ่ง", 0)};
    // The blank matters: "คืออะไร" becomes a word of its own and is removed as a stop word,
    // leaving one word that both keyword hits contain, so no 0.7 factor applies.
    const auto out = V3Retriever(src, nullptr, nullptr).retrieve("ภูเขาไฟ คืออะไร");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(src->keyword_calls, 1);
    EXPECT_DOUBLE_EQ(out[0].strength, 0.5);  // keyword score 5
    EXPECT_EQ(out[0].source, "kb_keyword");
    EXPECT_DOUBLE_EQ(out[1].strength, 0.4);            // core fact score 0.5
    EXPECT_DOUBLE_EQ(out[2].strength, 0.3);            // keyword floor
    EXPECT_DOUBLE_EQ(out[3].strength, 0.98 * 0.0225);  // off topic: x0.15 twice
    EXPECT_EQ(out[3].text, "ทะเลสาบน้ำจืดขนาดใหญ่");
}

TEST(RetrieverTest, DuplicatesByTheirFirstEightyCharactersAndQuestionWordPenalty) {
    const std::string stem(80, 'a');
    auto src = std::make_shared<FakeSource>();
    // All three start at 0.5, so only the word penalty separates them. The first two agree in
    // "python " and the 73 letters after it, which fills the 80-character key.
    src->keyword = {hit("python " + stem + " first", 5), hit("python " + stem + " second", 5),
                    hit("python is a language used for scripting", 5)};
    const auto out = V3Retriever(src, nullptr, nullptr).retrieve("python language scripting tutorial");
    ASSERT_EQ(out.size(), 2u);
    // Three of four question words in the third answer; one of four in the first: x0.7.
    EXPECT_EQ(out[0].text, "python is a language used for scripting");
    EXPECT_DOUBLE_EQ(out[0].strength, 0.5);
    EXPECT_DOUBLE_EQ(out[1].strength, 0.5 * 0.7);
    // " first" is shorter than " second", so the length tells which duplicate survived.
    EXPECT_EQ(out[1].text.size(), std::string("python " + stem + " first").size());
}

class RetrieverVectorTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root;
    // Initialised from `root`, so it must stay declared after it.
    std::filesystem::path dir = root.path() / "roreze3";
    TripleEncoder encoder;
};

TEST_F(RetrieverVectorTest, SemanticReweightingAndAttractorHits) {
    CompositeEmbeddingEngine engine(dir, &encoder);
    auto compression = std::make_shared<AdaptiveCompressionManager>();
    auto src = std::make_shared<FakeSource>();
    src->keyword = {hit("แมวเป็นสัตว์เลี้ยงที่น่ารัก", 5)};
    src->entries["e1"] = KBEntry{"แมว", "แมวชอบนอนทั้งวันและกินปลา", ""};
    compression->add_vector(engine.embed("แมว คืออะไร", "e1"), cosine_sim_fn());
    // The source has no entry under "missing", so this vector cannot become a signal, and two
    // results are expected rather than three.
    compression->add_vector(engine.embed("unknown", "missing"), cosine_sim_fn());
    const CompositeVector q = engine.embed("แมว คืออะไร");
    const auto out = V3Retriever(src, compression, &engine).retrieve("แมว คืออะไร", &q);
    ASSERT_EQ(out.size(), 2u);
    const FloatVec qv = encoder.encode("แมว คืออะไร");
    for (const auto& s : out) {
        // The texts are shorter than the 200 characters the retriever encodes, so encoding them
        // whole gives the same cosine.
        const double cos = std::max(0.0, TripleEncoder::cosine(qv, encoder.encode(s.text)));
        const double base = s.source == "attractor" ? 0.7 : 0.5;  // attractor similarity 1.0 capped at 0.7
        EXPECT_NEAR(s.strength, base * 0.6 + cos * 0.4, 1e-6) << s.source;
    }
}

TEST_F(RetrieverVectorTest, UnusableEncoderLeavesStrengthsAsTheyAre) {
    std::filesystem::create_directories(dir);
    // Written before the engine is built on the same directory, so the broken content is already
    // there whenever the engine reads it.
    std::ofstream(dir / PPMI_FILE) << "{broken";
    CompositeEmbeddingEngine engine(dir, &encoder);
    auto src = std::make_shared<FakeSource>();
    src->keyword = {hit("แมวเป็นสัตว์เลี้ยงที่น่ารัก", 5), hit("แมวกินปลาทุกวันตอนเช้า", 100)};
    const CompositeVector q = engine.embed("แมว คืออะไร");
    // With no compression manager the attractor search is off, so the engine could make a
    // difference only through re-weighting.
    const auto with_vec = V3Retriever(src, nullptr, &engine).retrieve("แมว คืออะไร", &q);
    const auto without = V3Retriever(src, nullptr, nullptr).retrieve("แมว คืออะไร");
    ASSERT_EQ(with_vec.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(with_vec[i].strength, without[i].strength);
    // Listed second in the source but first after sorting: score 100 is capped at 0.85.
    EXPECT_EQ(with_vec[0].strength, 0.85);
}

}  // namespace
}  // namespace pipeline::brain::v3
