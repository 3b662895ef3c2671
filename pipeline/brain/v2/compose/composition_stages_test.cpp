/*
 * Checks decomposition, retrieval, chaining and confidence against small hand-made inputs.
 * Decomposition cases compare whole lists of sub-questions through one helper. Retrieval cases
 * share a fixture that builds real indexes from a few entries and calls retrieval with a single
 * sub-question; a case then attaches or removes a source to isolate one path. Chaining and
 * confidence are tested on pieces made by hand, so their expected numbers can be worked out from
 * the ranks and weights alone.
 */
#include "pipeline/brain/v2/compose/composition_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/compose/similarity_matrix.h"
#include "pipeline/brain/v2/compose/topic_hierarchy.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"

namespace pipeline::brain::v2::compose {
namespace {

using common::Json;

struct Expected {
    std::string text;
    std::string type;
    double priority;
};

void expect_subs(const std::vector<SubQuestion>& got, const std::vector<Expected>& want,
                 const std::string& q) {
    // The sizes must agree before the loop indexes `got`. A failed ASSERT returns from this helper
    // only, so a caller looping over cases goes on to the next one; the streamed question tells
    // which case failed.
    ASSERT_EQ(got.size(), want.size()) << q;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << q;
        EXPECT_EQ(got[i].question_type, want[i].type) << q;
        EXPECT_NEAR(got[i].priority, want[i].priority, 1e-12) << q;
        EXPECT_EQ(got[i].parent_question, q);
    }
}

TEST(CompositionDecomposeTest, QuestionsSplitOnConjunctionsOrGetAFollowUpByPattern) {
    struct Case {
        std::string question;
        std::vector<Expected> subs;
    };
    const Case cases[] = {
        {"ทำไมท้องฟ้าเป็นสีฟ้า",
         {{"ทำไมท้องฟ้าเป็นสีฟ้า", "cause", 1.0}, {"ท้องฟ้าเป็นสีฟ้า มีกลไกอย่างไร", "mechanism", 0.8}}},
        {"ทำไมฝน", {{"ทำไมฝน", "cause", 1.0}}},  // a topic text under 4 characters asks no mechanism
        {"แมวกินอะไร และ สุนัขกินอะไร", {{"แมวกินอะไร", "definition", 1.0}, {"สุนัขกินอะไร", "definition", 0.9}}},
        // Short parts are dropped but still count in the priorities.
        {"แมว และ สุนัขกินอะไร", {{"สุนัขกินอะไร", "definition", 0.9}}},
        // "หรือ" is split before "หรือว่า", leaving a piece that begins with "ว่า".
        {"ควรกินข้าวหรือว่ากินขนมดี", {{"ควรกินข้าว", "definition", 1.0}, {"ว่ากินขนมดี", "definition", 0.9}}},
        {"เปรียบเทียบแมวสุนัข", {{"เปรียบเทียบแมวสุนัข", "compare", 1.0}}},
        {"ต้มไข่ทำอย่างไรดี", {{"ต้มไข่ทำอย่างไรดี", "step", 1.0}}},
        {"ไฟฟ้าคืออะไร", {{"ไฟฟ้าคืออะไร", "definition", 1.0}, {"ไฟฟ้า มีลักษณะอย่างไร", "property", 0.7}}},
    };
    // With no topics given, no "related" sub-questions can appear, so the lists above are the
    // complete output of splitting and pattern follow-ups.
    for (const auto& c : cases)
        expect_subs(decompose_question(c.question, nullptr, nullptr), c.subs, c.question);
}

TEST(CompositionDecomposeTest, PatternAndTypeTakeTheFirstMarkerRowSoKhueWinsOverKap) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* type;
    };
    // The last case is the one where type and pattern differ by more than letter case, because no
    // marker is found.
    const Case cases[] = {
        {"แมวกับสุนัขคือสัตว์อะไร", "WHAT", "what"},  // "คือ" is tested before "กับ"
        {"แมวกับสุนัข", "COMPARE", "compare"},
        {"ทำไมฟ้าร้องอย่างไร", "WHY", "why"},
        {"ถ้าฝนตกจะเป็นอย่างไร", "HOW", "how"},  // "อย่างไร" (HOW) is tested before "ถ้า" (IF)
        {"ถ้าฝนตกล่ะ", "IF", "if"},
        {"ผลไม้มีอะไรบ้าง", "LIST", "list"},
        {"hello there", "WHAT", "definition"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_pattern(c.text), c.pattern) << c.text;
        EXPECT_EQ(classify_question_type(c.text), c.type) << c.text;
    }
}

TEST(CompositionDecomposeTest, AMatchedSubjectAddsItsFirstTwoTagTopicsAtHalfPriority) {
    // The shared subject has three tags over its two entries, one more than the limit of two, so
    // "ดาวฤกษ์" must be missing from the result.
    const Json entries = {
        {"a1", {{"title", "ดาวอังคาร"}, {"subject", "ดาราศาสตร์"}, {"tags", {"ดาวเคราะห์", "ระบบสุริยะ"}}}},
        {"a2", {{"title", "ดวงอาทิตย์"}, {"subject", "ดาราศาสตร์"}, {"tags", {"ดาวฤกษ์"}}}},
    };
    TopicHierarchy topics;
    topics.build(entries);
    // The question holds no marker, so the property follow-up below repeats it whole before the
    // suffix.
    const std::string q = "อธิบาย ดาราศาสตร์ ให้ฟังที";
    expect_subs(decompose_question(q, &topics, nullptr),
                {{q, "definition", 1.0},
                 {"อธิบาย ดาราศาสตร์ ให้ฟังที มีลักษณะอย่างไร", "property", 0.7},
                 {"เรื่อง ดาวเคราะห์", "related", 0.5},
                 {"เรื่อง ระบบสุริยะ", "related", 0.5}},
                q);
}

// Retrieval over a small index, without a knowledge base unless a case adds one.
class CompositionRetrieveTest : public ::testing::Test {
  protected:
    void build(Json entries) {
        // Comes first because the lookup keeps pointers into `entries_` and the indexes are built
        // from it; `entries` is moved from after this line. A new entry map needs a new call to
        // build().
        entries_ = std::move(entries);
        lookup_ = make_entry_lookup(entries_);
        bm25_.build(entries_);
        expander_.build(entries_);
        // The sources point at the fixture's own members. Those not set here stay null and supply
        // nothing until a case sets them.
        src_.entries = &lookup_;
        src_.bm25 = &bm25_;
        src_.expander = &expander_;
    }
    std::vector<FactShard> retrieve(const std::string& text, const std::string& type = "cause") {
        // The text doubles as its own parent question. Retrieval does not read the parent or the
        // priority, so their values do not affect the pieces.
        return retrieve_shards({{text, type, text, 1.0}}, src_);
    }

    Json entries_;
    EntryLookup lookup_;
    MultiLevelIndex bm25_;
    QueryExpansionEngine expander_;
    RetrievalSources src_;
};

TEST_F(CompositionRetrieveTest, ShortAnswersAreSkippedAndRepeatedStartsTakenOnce) {
    // Exactly as long as the compared start, so the two long answers differ only beyond it. The
    // answer of "short" has 16 characters, under the minimum of 20.
    const std::string start(200, 'z');
    build({{"short", {{"title", "volcano"}, {"answer", "too short to use"}}},
           {"long1", {{"title", "volcano lava"}, {"answer", start + " first ending"}}},
           {"long2", {{"title", "volcano ash"}, {"answer", start + " second ending"}}},
           {"other", {{"title", "volcano rock"}, {"answer", "volcanic rock cools from lava"}}}});
    const auto shards = retrieve("volcano");
    std::set<std::string> ids;
    for (const auto& s : shards) ids.insert(s.source_id);
    EXPECT_EQ(ids.count("short"), 0u);
    // Which of the two is taken depends on their rank in the index, so the test accepts either one
    // but not both.
    EXPECT_EQ(ids.count("long1") + ids.count("long2"), 1u);  // same first 200 characters
    EXPECT_EQ(ids.count("other"), 1u);
    EXPECT_EQ(shards.size(), 2u);
}

TEST_F(CompositionRetrieveTest, IndexPiecesWeighTheTenthOfTheirScoreTimesTheUnknownSourceWeight) {
    build({{"e1",
            {{"title", "tide moon"}, {"subject", "sea"}, {"answer", "the moon pulls the sea into tides"}}},
           {"e2", {{"title", "tide wind"}, {"answer", "wind pushes water but tides come from the moon"}}}});
    // Shorter than the minimum answer length on purpose: the pieces still come back, since the
    // minimum applies to the full answer. The two answers also differ within their first 10
    // characters, so neither is dropped as a repeat.
    src_.hw.content_max_chars = 10;
    // Repeats the search by hand to learn the scores retrieval will see. The limits 3 and 8 must
    // lead to the same hits as the fixture's sizing values, or the confidences below no longer
    // correspond.
    const auto hits = bm25_.search(expander_.expand("tide moon", 3), 8);
    ASSERT_EQ(hits.size(), 2u);
    const auto shards = retrieve("tide moon", "mechanism");
    ASSERT_EQ(shards.size(), 2u);
    for (const auto& [id, score, level] : hits) {
        // The init-capture gives the lambda an ordinary reference, because C++17 does not let a
        // lambda capture a structured binding directly.
        const auto it = std::find_if(shards.begin(), shards.end(),
                                     [&, &id = id](const FactShard& s) { return s.source_id == id; });
        ASSERT_NE(it, shards.end()) << id;
        // The factor 0.7 is the default source weight, used because the fixture sets no
        // reliability table.
        EXPECT_NEAR(it->confidence, std::min(score * 0.1, 1.0) * 0.7, 1e-12) << level;
        EXPECT_EQ(it->shard_type, "mechanism");
    }
    EXPECT_GE(shards[0].confidence, shards[1].confidence);
    // Either piece may rank first, so the one to inspect is picked by its id.
    const auto& e1 = shards[0].source_id == "e1" ? shards[0] : shards[1];
    EXPECT_EQ(e1.content, "the moon p");
    EXPECT_EQ(e1.source_title, "tide moon");
    EXPECT_EQ(e1.topic, "sea");
}

TEST_F(CompositionRetrieveTest, NeighboursOfTheBestHitComeAtSimilarityTimesFourFifthsUnlessBelowOneFifth) {
    build({{"best", {{"title", "glacier ice"}, {"answer", "a glacier is a river of ice moving slowly"}}},
           {"twin", {{"title", "ice sheet"}, {"answer", "an ice sheet is a frozen cover over land"}}},
           {"far",
            {{"title", "ice cream sugar milk vanilla cone"},
             {"answer", "ice cream is frozen milk and sugar"}}}});
    SimilarityMatrix sim(30);
    sim.build(entries_);
    src_.sim_matrix = &sim;
    src_.expander = nullptr;  // the search then finds "best" alone
    const double twin = sim.similarity("best", "twin");
    const auto neighbours = sim.top_similar("best", 3);
    ASSERT_EQ(neighbours.size(), 2u);
    // These checks guard the setup: "twin" must lie above the similarity threshold and "far"
    // between zero and it. Otherwise "far" could be absent for a reason other than the threshold.
    ASSERT_GE(twin, 0.2);
    ASSERT_GT(neighbours[1].second, 0.0);
    ASSERT_LT(neighbours[1].second, 0.2);  // "far"

    const auto shards = retrieve("glacier");
    ASSERT_EQ(shards.size(), 2u);
    std::set<std::string> ids;
    for (const auto& s : shards) {
        ids.insert(s.source_id);
        if (s.source_id == "twin") {
            EXPECT_EQ(s.shard_type, "related");
            EXPECT_NEAR(s.confidence, twin * 0.8, 1e-12);
            EXPECT_EQ(s.content, "an ice sheet is a frozen cover over land");
        }
    }
    EXPECT_EQ(ids, (std::set<std::string>{"best", "twin"}));
}

TEST_F(CompositionRetrieveTest, KnowledgeBaseFactsWeighSevenTenthsAndTheListIsCutToTheShardLimit) {
    // With no entries the index finds nothing, so every piece must come from the knowledge base.
    build(Json::object());
    const knowledge::KnowledgeBase kb;
    src_.knowledge_base = &kb;
    const auto shards = retrieve("การบวกคืออะไร", "definition");
    // At least two pieces are needed for the cut to one at the end to prove anything.
    ASSERT_GE(shards.size(), 2u);
    for (const auto& s : shards) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(s.source_id.rfind("kb_", 0), 0u) << s.source_id;
        EXPECT_EQ(s.source_id, "kb_" + s.source_title);
        EXPECT_DOUBLE_EQ(s.confidence, 0.7);
        EXPECT_GE(common::cp_length(s.content), 20u);
    }
    src_.hw.retrieve_max_shards = 1;
    EXPECT_EQ(retrieve("การบวกคืออะไร", "definition").size(), 1u);
}

TEST(CompositionChainTest, MarkersRetypeLaterTypesWinAndOrderIsRankThenPosition) {
    auto make = [](std::string content, std::string type) {
        FactShard s;
        s.content = std::move(content);
        s.shard_type = std::move(type);
        return s;
    };
    // By input position the types end up as definition, other, mechanism and cause, with ranks 3,
    // 5, 1 and 0. The orders are therefore 300, 501, 102 and 3, which sort the last piece to the
    // front.
    std::vector<FactShard> shards = {make("plain definition text", "definition"), make("plain text", "other"),
                                     make("ฝนตกเพราะเมฆหนัก โดยไอน้ำควบแน่น", "definition"),
                                     make("เกิดน้ำท่วมเพราะฝน", "definition")};
    const auto chained = chain_shards(shards, "WHY");
    ASSERT_EQ(chained.size(), 4u);
    // WHY ranks cause 0, mechanism 1, effect 2, definition 3; anything else 5.
    EXPECT_EQ(chained[0].content, "เกิดน้ำท่วมเพราะฝน");
    EXPECT_EQ(chained[0].shard_type, "cause");
    EXPECT_EQ(chained[0].order, 3);
    EXPECT_EQ(chained[1].shard_type, "mechanism");  // "เพราะ" then "โดย": the later type wins
    EXPECT_EQ(chained[1].order, 102);
    EXPECT_EQ(chained[2].order, 300);
    EXPECT_EQ(chained[3].order, 501);

    const std::vector<FactShard> one = {make("ทำให้", "x")};
    EXPECT_EQ(chain_shards(one, "WHY")[0].shard_type, "x");  // a single piece is left as it is
}

TEST(CompositionConfidenceTest, WeightsPenaltiesAndClamp) {
    auto with_conf = [](std::vector<double> cs) {
        std::vector<FactShard> out;
        for (double c : cs) {
            FactShard s;
            s.confidence = c;
            out.push_back(s);
        }
        return out;
    };
    VerifyResult v;
    v.coverage = 1.0;
    v.topic_relevance = 0.5;
    v.source_diversity = 1.0;
    // The mean of 0.8 and 0.4 is 0.6, so the sum is 0.3 + 0.2 + 0.1 + 0.1 = 0.7. The flags set
    // below stay on, taking it to 0.56 and then 0.28.
    EXPECT_NEAR(compute_confidence(with_conf({0.8, 0.4}), v), 0.5 * 0.6 + 0.2 + 0.1 + 0.1, 1e-12);
    v.has_numeric_conflict = true;
    EXPECT_NEAR(compute_confidence(with_conf({0.8, 0.4}), v), 0.7 * 0.8, 1e-12);
    v.has_contradiction = true;
    EXPECT_NEAR(compute_confidence(with_conf({0.8, 0.4}), v), 0.7 * 0.5 * 0.8, 1e-12);
    // No pieces means 0 even though the verification figures alone would add 0.4 before the
    // penalties.
    EXPECT_DOUBLE_EQ(compute_confidence({}, v), 0.0);
    VerifyResult high;
    high.coverage = high.topic_relevance = high.source_diversity = 1.0;
    // A piece confidence of 5.0 gives 2.5 + 0.5 = 3.0 before the clamp.
    EXPECT_DOUBLE_EQ(compute_confidence(with_conf({5.0}), high), 1.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
