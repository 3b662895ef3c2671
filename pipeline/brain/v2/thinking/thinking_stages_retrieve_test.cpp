/*
 * Tests the retrieval stage, which turns search results into an answer or a named refusal. Most
 * tests install a search function with fixed entries, run retrieve_stage and read the method and
 * metadata, which tell which gate decided: score, topic, language or alignment. The helpers around
 * it, for vector fallback, query splitting, section extraction, fusion of results and graph
 * chains, are called directly. One last test follows a sub-query result back to the whole
 * question.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Returns the same list whatever the query or limit, so a sub-query sees the same entries as the
// full question. The list is captured by value and outlives the caller's argument.
SearchFn fixed_search(std::vector<Json> results) {
    return [results](const std::string&, int) { return results; };
}

// Mostly Thai text that also contains the word python, so it stays on topic for a question about
// python.
const std::string kLongThai =
    "python เป็นภาษาโปรแกรมที่อ่านง่าย ใช้งานได้หลากหลาย ตั้งแต่เว็บไปจนถึงการวิเคราะห์ข้อมูล";

TEST(RetrieveStage, ScoreGateAndConfidence) {
    struct Case {
        double score;
        const char* method;
        double confidence;
    };
    // The first two rows sit on either side of the score gate: 4.9 is refused and 5.0 is already
    // accepted. The accepted confidences, 0.75 and 0.95, both fit 0.5 + 0.05 × score.
    for (const Case& c : {Case{4.9, "low_score", 0.0}, Case{5.0, "knowledge_memory", 0.75},
                          Case{9.0, "knowledge_memory", 0.95}}) {
        SCOPED_TRACE(c.score);
        ThinkingCollaborators col;
        col.search_fn = fixed_search({testing::kb_entry("python", kLongThai, c.score)});
        auto p = testing::stage_pipeline(std::move(col));
        auto ctx = testing::stage_context("python", "define");
        auto r = retrieve_stage(*p, ctx);
        EXPECT_EQ(r.method, c.method);
        if (r.success) {
            EXPECT_NEAR(r.confidence, c.confidence, 1e-9);
            EXPECT_EQ(r.sources, std::vector<std::string>{"python"});
            // No semantic engine is set here, so there is no alignment to report and -1.0 stands
            // for "not measured".
            EXPECT_DOUBLE_EQ(r.metadata["alignment"].get<double>(), -1.0);
        } else {
            // A refusal still reports the score that caused it. The literal is enough because 4.9
            // is the only refused row.
            EXPECT_DOUBLE_EQ(r.metadata["score"].get<double>(), 4.9);
        }
    }
}

TEST(RetrieveStage, SkippedErrorsAndWrongShapes) {
    {
        // With no search function the stage has nothing to ask and reports that it was skipped,
        // which differs from searching and finding nothing.
        auto p = testing::stage_pipeline();
        auto ctx = testing::stage_context("อะไรก็ได้");
        EXPECT_EQ(retrieve_stage(*p, ctx).method, "skipped");
    }
    {
        ThinkingCollaborators col;
        // The exception must not leave the stage. Its message is placed after "error:" in the
        // method, so the cause remains visible.
        col.search_fn = [](const std::string&, int) -> std::vector<Json> { throw std::runtime_error("down"); };
        auto p = testing::stage_pipeline(std::move(col));
        auto ctx = testing::stage_context("อะไรก็ได้");
        EXPECT_EQ(retrieve_stage(*p, ctx).method, "error:down");
    }
    {
        // Items that are not maps or carry a non-numeric score count as no result.
        ThinkingCollaborators col;
        col.search_fn = fixed_search({Json("text"), Json{{"title", "t"}, {"answer", kLongThai}, {"_search_score", "9"}}});
        auto p = testing::stage_pipeline(std::move(col));
        auto ctx = testing::stage_context("ภาษาไพธอน");
        EXPECT_EQ(retrieve_stage(*p, ctx).method, "no_results");
    }
}

TEST(RetrieveStage, ConceptMismatchWhenEveryResultIsOffTopic) {
    const std::string java(150, 'x');
    ThinkingCollaborators col;
    // Both scores are well above the score gate, so the refusal can only come from the topic
    // check. The padding makes the answers long without adding a word of the question.
    col.search_fn = fixed_search({testing::kb_entry("java basics", "java " + java, 9.0),
                                  testing::kb_entry("java tips", "java tips " + java, 7.0)});
    auto p = testing::stage_pipeline(std::move(col));
    auto ctx = testing::stage_context("python คืออะไร");
    auto r = retrieve_stage(*p, ctx);
    EXPECT_EQ(r.method, "concept_mismatch");
    EXPECT_EQ(r.metadata["filtered_count"], 2);
    // Only the Latin word is taken as a concept; the Thai question phrase after it is not.
    EXPECT_EQ(r.metadata["concepts"], Json::array({"python"}));
}

TEST(RetrieveStage, CoherenceDropsTheOffTopicFirstResult) {
    const std::string pad(120, 'y');
    ThinkingCollaborators col;
    // The off-topic entry comes first and scores higher. The one about python must still win with
    // 6.0, which shows that topic is weighed before rank.
    col.search_fn = fixed_search({testing::kb_entry("java basics", "java " + pad, 9.0),
                                  testing::kb_entry("python intro", "python is a language " + pad, 6.0)});
    auto p = testing::stage_pipeline(std::move(col));
    auto ctx = testing::stage_context("python คืออะไร");
    auto r = retrieve_stage(*p, ctx);
    ASSERT_TRUE(r.success) << r.method;
    EXPECT_EQ(r.metadata["title"], "python intro");
}

TEST(RetrieveStage, ThaiQuestionWithEnglishAnswerIsPenalised) {
    const std::string english = "This answer is written entirely in English words about cats and dogs";
    ThinkingCollaborators col;
    // The title matches the question and the score is high, yet the result is refused for the
    // language of its answer.
    col.search_fn = fixed_search({testing::kb_entry("แมว", english, 9.0)});
    auto p = testing::stage_pipeline(std::move(col));
    auto ctx = testing::stage_context("แมวกับหมา");
    auto r = retrieve_stage(*p, ctx);
    EXPECT_EQ(r.method, "language_mismatch");
    // The share of English in the answer is reported with the refusal; this answer has no Thai at
    // all.
    EXPECT_GT(r.metadata["en_ratio"].get<double>(), 0.6);
}

TEST(RetrieveStage, AlignmentGate) {
    // Arguments are the search score and the alignment. With both at their caps the confidence
    // stops at 0.93, below the 0.95 that a score of 9.0 earns when no alignment is measured.
    EXPECT_NEAR(aligned_confidence(6.0, 0.5), 0.76, 1e-9);
    EXPECT_NEAR(aligned_confidence(20.0, 1.0), 0.93, 1e-9);  // both parts capped
    struct Case {
        const char* question;
        const char* method;
    };
    // The bigram similarity of an unbuilt engine: one short shared word in long texts aligns below 0.05.
    const std::string title = "สัตว์ เลี้ยง ที่ คน ไทย นิยม เลี้ยง ไว้ ใน บ้าน มาก ที่สุด";
    const std::string answer = "สัตว์ ชนิด นี้ ชอบ นอน และ กิน ปลา ทุก วัน แมว อยู่ ใน บ้าน กับ คน มา นาน หลาย พัน ปี แล้ว";
    // Entry and score are the same for both questions, so alignment alone decides. The second
    // question repeats the first six words of the title and shares their word pairs; the first is
    // a single word.
    for (const Case& c : {Case{"แมว", "alignment_reject"}, Case{"สัตว์ เลี้ยง ที่ คน ไทย นิยม", "knowledge_memory"}}) {
        SCOPED_TRACE(c.question);
        ThinkingCollaborators col;
        col.search_fn = fixed_search({testing::kb_entry(title, answer, 9.0)});
        // A default-constructed engine is enough: it compares texts without having been built from
        // a corpus.
        col.semantic = std::make_shared<language::SemanticUnderstanding>();
        auto p = testing::stage_pipeline(std::move(col));
        auto ctx = testing::stage_context(c.question);
        auto r = retrieve_stage(*p, ctx);
        EXPECT_EQ(r.method, c.method);
        if (r.success) {
            EXPECT_GE(r.metadata["alignment"].get<double>(), 0.05);
        } else {
            EXPECT_LT(r.metadata["alignment"].get<double>(), 0.05);
        }
    }
}

TEST(RetrieveStage, VectorFallbackForms) {
    struct Case {
        double distance;
        const char* text;
        const char* answer;  // nullptr: rejected
        double confidence;
    };
    // Three stored text forms. With question and answer labels, the part after the answer label is
    // returned; with fields split by bars, the last field is. The plain text in the third row is
    // refused for its distance, as 0.7 is still accepted and 0.81 is not. A nearer match earns
    // more confidence.
    const Case cases[] = {
        {0.1, "คำถาม: แมวคืออะไร คำตอบ: แมวเป็นสัตว์เลี้ยงลูกด้วยนม", "แมวเป็นสัตว์เลี้ยงลูกด้วยนม", 0.75},
        {0.7, "แมว | สัตว์ | แมวเป็นสัตว์เลี้ยงที่น่ารักมาก", "แมวเป็นสัตว์เลี้ยงที่น่ารักมาก", 0.4},
        {0.81, "แมวเป็นสัตว์เลี้ยงที่น่ารักมากที่สุดในโลก", nullptr, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        ChromadbSearchFn fn = [&](const std::string&, int k) {
            // The fallback asks for three neighbours, which shows only in the argument it passes.
            EXPECT_EQ(k, 3);
            return std::vector<Json>{Json{{"text", c.text}, {"distance", c.distance}}};
        };
        auto hit = vector_memory_fallback(fn, "แมว");
        if (!c.answer) {
            EXPECT_FALSE(hit.has_value());
            continue;
        }
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->answer, c.answer);
        EXPECT_NEAR(hit->confidence, c.confidence, 1e-9);
    }
    // The text is long enough to be used, so the refusal comes from the distance, which is a
    // string. A value of the wrong type must count as no hit and must not throw.
    ChromadbSearchFn bad = [](const std::string&, int) {
        return std::vector<Json>{Json{{"text", "ข้อความยาวพอที่จะผ่านเกณฑ์ยี่สิบตัวอักษร"}, {"distance", "near"}}};
    };
    EXPECT_FALSE(vector_memory_fallback(bad, "แมว").has_value());
}

TEST(RetrieveStage, QuerySplitting) {
    struct Case {
        const char* question;
        std::vector<std::string> parts;
    };
    // Splitting happens at joining words such as "กับ", "vs" and "มีผลต่อ". Question words at the
    // edges, like "ทำไม" and "อย่างไร", are removed, while "ดีกว่ากัน" stays with the second part.
    // A short question with nothing to split gives an empty list, not a list holding the question
    // itself.
    const Case cases[] = {
        {"แมว กับ หมา ต่างกันอย่างไร", {"แมว", "หมา"}},
        {"ทำไมท้องฟ้าเป็นสีฟ้า", {"ท้องฟ้าเป็นสีฟ้า"}},
        {"ความเครียดมีผลต่อสุขภาพอย่างไร", {"ความเครียด", "สุขภาพ"}},
        {"สั้นไป", {}},
        {"python vs java ดีกว่ากัน", {"python", "java ดีกว่ากัน"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(split_query(c.question), c.parts);
    }
}

TEST(RetrieveStage, SectionExtractionAndFusion) {
    const std::string answer =
        "# บทนำ\nเรื่องทั่วไปของสัตว์\n\n# แมว\nแมวไทยเป็นสัตว์เลี้ยงที่นิยมมากในเมือง\nแมวนอนวันละหลายชั่วโมง\n"
        "แมวชอบปลา\nบรรทัดที่สี่ไม่ถูกเก็บ\n";
    auto section = extract_section("แมวไทยคืออะไร", "สัตว์เลี้ยง", answer);
    ASSERT_TRUE(section.has_value());
    // The section is chosen by the question's subject and starts with its heading. At most three
    // lines follow, so the fourth is cut, and the unrelated introduction is left out.
    EXPECT_EQ(*section, "# แมว\nแมวไทยเป็นสัตว์เลี้ยงที่นิยมมากในเมือง\nแมวนอนวันละหลายชั่วโมง\nแมวชอบปลา");
    EXPECT_FALSE(extract_section("แมวไทยคืออะไร", "เรื่องแมวไทย", answer).has_value());  // the title already says it

    // The titles all share the question's word "แมว". The last entry has the highest score, which
    // shows below that fusion follows list order and not score.
    const std::vector<Json> extra = {
        testing::kb_entry("แมว ไทย", "แมวไทยมีหลายสายพันธุ์ เช่น วิเชียรมาศ และ ขาวมณี", 5.0),
        testing::kb_entry("แมว ป่า", "แมวป่าอาศัยอยู่ในป่าลึกและล่าสัตว์เล็ก", 4.0),
        testing::kb_entry("แมว เปอร์เซีย", "แมวเปอร์เซียมีขนยาวและต้องแปรงขนทุกวัน", 6.0),
    };
    auto fused = fuse_results("แมว มีกี่แบบ", "แมวเป็นสัตว์เลี้ยง  ", "แมว", extra);
    ASSERT_TRUE(fused.has_value());
    // The main answer comes first with its trailing spaces trimmed, then two extras separated by
    // blank lines. The third is left out in spite of its score of 6.0.
    EXPECT_EQ(*fused, "แมวเป็นสัตว์เลี้ยง\n\nแมวไทยมีหลายสายพันธุ์ เช่น วิเชียรมาศ และ ขาวมณี\n\n"
                      "แมวป่าอาศัยอยู่ในป่าลึกและล่าสัตว์เล็ก");
    EXPECT_FALSE(fuse_results("หมา", "x", "แมว", extra).has_value());  // no title shares a question word
}

TEST(GraphInferenceChain, WalksAtMostTwoHops) {
    // A straight line of three links, one more than the walk may follow, so "Cost" must not appear
    // in a chain that starts at "Rain".
    store::ConnectionGraph g;
    g.add_node(1, "Rain", store::NodeType::CONCEPT);
    g.add_node(2, "Flood", store::NodeType::CONCEPT);
    g.add_node(3, "Damage", store::NodeType::CONCEPT);
    g.add_node(4, "Cost", store::NodeType::CONCEPT);
    g.add_edge(1, 2, store::LinkType::ENABLES);
    g.add_edge(2, 3, store::LinkType::ENABLES);
    g.add_edge(3, 4, store::LinkType::ENABLES);
    // The start node is found without regard to case. Each path along the way is listed, first the
    // one-hop chain and then the two-hop chain.
    EXPECT_EQ(graph_inference_chain(g, {"rain"}), "จากความรู้ที่เกี่ยวข้อง: Rain → Flood | Rain → Flood → Damage");
    EXPECT_FALSE(graph_inference_chain(g, {"snow"}).has_value());
    EXPECT_FALSE(graph_inference_chain(g, {"cost"}).has_value());  // a start without outgoing links
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking

namespace pipeline::brain::v2::thinking {
namespace {

TEST(RetrieveStage, ASubQueryFindMustBeAboutTheWholeQuestion) {
    // The whole question finds nothing; its first part finds John's apples.
    const std::string question = "How many apples does Mary have และ John ล่ะ";
    // Search results are the same in both rounds; only the relevance verdict changes, so success
    // has to follow that verdict.
    for (const bool about_whole : {false, true}) {
        SCOPED_TRACE(about_whole);
        ThinkingCollaborators col;
        // Answers only the exact text before "และ", so an entry can be found only if the stage
        // splits the question and trims the part.
        col.search_fn = [](const std::string& text, int) {
            if (text == "How many apples does Mary have")
                return std::vector<Json>{testing::kb_entry("How many apples does John have", "John has five apples in his basket", 9.0)};
            return std::vector<Json>{};
        };
        // Declared before the pipeline because the relevance function holds a reference to it and
        // must not outlive it.
        std::vector<std::string> asked;
        col.entry_relevant_fn = [&](const Json&, const std::string& q) {
            asked.push_back(q);
            return about_whole;
        };
        auto p = testing::stage_pipeline(std::move(col));
        auto ctx = testing::stage_context(question);
        const StageResult r = retrieve_stage(*p, ctx);
        // Guards the front() call below and proves that the relevance check was consulted at all.
        ASSERT_FALSE(asked.empty());
        // The check must receive the whole question. Given only the sub-query, an entry about
        // John's apples could pass as an answer about Mary's.
        EXPECT_EQ(asked.front(), question);
        EXPECT_EQ(r.success, about_whole) << r.method;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
