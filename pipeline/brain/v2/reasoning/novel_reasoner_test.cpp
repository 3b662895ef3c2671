/*
 * Checks the reasoner through its public calls, mostly with exact numbers derived from the
 * built-in principles and the factors of the templates. Most tests start from a fresh
 * NovelReasoner, since reason, add_principle, load_from_dict and learn_from_result change its
 * state, and within a test the order of those calls matters. The static domain detection, the
 * hypothesis test and the word splitter are checked without a reasoner. Changing a built-in
 * principle, its confidence or the sentence templates will break several of these expectations.
 */
#include "pipeline/brain/v2/reasoning/novel_reasoner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// The first case has two programming keywords, "code" and "database"; the sky question has none
// and so falls back to "general".
TEST(NovelReasonerTest, DomainByKeywordCount) {
    struct Case {
        const char* problem;
        const char* domain;
    };
    const Case cases[] = {
        {"my code cannot reach the database", "programming"},
        {"why is the sky blue", "general"},
        {"ลูกค้าไม่ซื้อ ตลาดเปลี่ยน", "business"},
        // Keywords are looked up in the lower-cased text, so the upper-case keyword "DNA" never matches.
        {"DNA", "general"},
        // A tie goes to the earlier domain: "error" (programming) against "number" (math).
        {"error in number", "programming"},
    };
    // The streamed problem text shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(NovelReasoner::detect_domain(c.problem), c.domain) << c.problem;
}

// Eight principles for the programming problem are more than the six built-in programming rows, so
// some must come from another domain. The general problem gets nothing beyond its own six.
TEST(NovelReasonerTest, GeneralProblemDrawsOnlyOnTheSixGeneralPrinciples) {
    NovelReasoner reasoner;
    const auto principles = reasoner.decompose_to_principles("why is the sky blue");
    ASSERT_EQ(principles.size(), 6u);
    for (const auto& p : principles) EXPECT_EQ(p.domain, "general");
    EXPECT_EQ(principles.front().statement, "ทุกผลมีเหตุ (causality)");
    const auto programming = reasoner.decompose_to_principles("my code cannot reach the database");
    ASSERT_EQ(programming.size(), 8u);
    EXPECT_EQ(programming.front().statement, "โปรแกรมคือชุดคำสั่งที่ทำงานตามลำดับ");
}

// The problem consists of two math keywords, so the two strongest math principles, 0.99 and 0.95,
// lead the list and form the winning pair.
TEST(NovelReasonerTest, PairOfStrongPrinciplesBeatsAnySingleOne) {
    NovelReasoner reasoner;
    const ReasoningResult r = reasoner.reason("คำนวณ สมการ");
    ASSERT_TRUE(r.best_hypothesis.has_value());
    EXPECT_EQ(r.mode, "first_principles");
    EXPECT_NEAR(r.confidence, 0.679, 1e-9);  // (0.99 + 0.95) / 2 × 0.7
    EXPECT_EQ(r.best_hypothesis->source_principles,
              (std::vector<std::string>{"ตัวเลขทำงานตามกฎที่คงที่เสมอ", "ปัญหาซับซ้อนสามารถแบ่งเป็นปัญหาย่อยที่ง่ายกว่า"}));
    // The prefix check is needed because the simplest-explanation hypothesis also has a single
    // source principle. The best of the others is 0.99 × 0.6 = 0.594.
    double best_single = 0.0;
    for (const auto& h : r.hypotheses)
        if (h.source_principles.size() == 1 && h.statement.rfind("จากหลักการ", 0) == 0)
            best_single = std::max(best_single, h.confidence);
    EXPECT_NEAR(best_single, 0.594, 1e-9);
    // Compared exactly, unlike the raw confidence above, so the dictionary must hold the very
    // double that 0.679 denotes.
    EXPECT_EQ(r.to_dict()["confidence"], 0.679);
}

TEST(NovelReasonerTest, NegationInsideAWordStillCountsAgainst) {
    // Five distinct words, so one shared word is already 0.2 of the statement, and the one-tenth
    // limit drops only facts that share none.
    Hypothesis h = Hypothesis::make("the cache makes lookups fast", 0.5, "");
    // "know" holds "no": with two shared words the fact contradicts.
    const Hypothesis against = NovelReasoner::test_hypothesis(h, {"we know the cache is slow"});
    EXPECT_EQ(against.contradicting_evidence, std::vector<std::string>{"we know the cache is slow"});
    // 0.1 is the step for the contradicting fact and 0.05 the final correction for a net evidence
    // of -1.
    EXPECT_NEAR(against.confidence, 0.5 - 0.1 - 0.05, 1e-12);
    // One shared word is support, and a fact below a tenth of the words is ignored.
    const Hypothesis support = NovelReasoner::test_hypothesis(h, {"lookups matter", "unrelated words"});
    EXPECT_EQ(support.supporting_evidence, std::vector<std::string>{"lookups matter"});
    EXPECT_NEAR(support.confidence, 0.5 + 0.1 + 0.05, 1e-12);
    // Without facts nothing changes.
    EXPECT_DOUBLE_EQ(NovelReasoner::test_hypothesis(h, {}).confidence, 0.5);
}

// Words come out in lower case, and the underscore joins while punctuation and spaces separate. In
// the Thai example the mark "์" ends a run just as the vowel does, which is why "งก" and "ช" are
// apart.
TEST(NovelReasonerTest, WordsAreRunsOfLettersDigitsAndUnderscore) {
    EXPECT_EQ(reasoner_words("Hello, big_World 42!"), (std::set<std::string>{"hello", "big_world", "42"}));
    // The combining vowel "ั" ends a run, so a Thai word may fall into pieces.
    EXPECT_EQ(reasoner_words("ฟังก์ชัน"), (std::set<std::string>{"ฟ", "งก", "ช", "น"}));
}

TEST(NovelReasonerTest, HistoryKeepsAHundredAndAnalogyReadsTheLastThirty) {
    NovelReasoner reasoner;
    // An early result that the analogy window has long passed.
    reasoner.reason("alpha bravo charlie delta");
    // With the first call this makes 101 results, one more than the history holds, so the oldest
    // is dropped.
    for (int i = 0; i < 100; ++i) reasoner.reason("filler problem " + std::to_string(i));
    EXPECT_EQ(reasoner.history_count(), 100u);
    // Finds no analogy and falls back to the templates, but its own result enters the history.
    // That stored result is what the next call finds, so the two identical calls must stay in this
    // order.
    const ReasoningResult none = reasoner.reason("alpha bravo charlie delta", {}, ReasoningMode::ANALOGY);
    for (const auto& h : none.hypotheses)
        EXPECT_EQ(h.statement.find("ปัญหานี้คล้ายกับที่เคยวิเคราะห์"), std::string::npos);

    // The stored chain contains the problem text, so all four words are shared, which passes the
    // minimum of three and gives the "4 words" in the evidence.
    const ReasoningResult found = reasoner.reason("alpha bravo charlie delta", {}, ReasoningMode::ANALOGY);
    ASSERT_FALSE(found.hypotheses.empty());
    const Hypothesis& h = found.hypotheses.front();
    EXPECT_EQ(h.statement.rfind("ปัญหานี้คล้ายกับที่เคยวิเคราะห์: '", 0), 0u);
    EXPECT_EQ(h.supporting_evidence, std::vector<std::string>{"Past reasoning overlap: 4 words"});
    EXPECT_EQ(found.mode, "analogy");
    EXPECT_EQ(reasoner.history_count(), 100u);
}

// Three spellings of one statement add a single principle. It keeps the wording of the first and
// the highest confidence: 0.9 replaces 0.6, and the later 0.3 does not lower it.
TEST(NovelReasonerTest, CaseOnlyDuplicateKeepsTheHigherConfidence) {
    NovelReasoner reasoner;
    const std::size_t before = reasoner.total_principles();
    reasoner.add_principle(
        "general", ReasoningPrinciple::make("Correlation Is Not Causation", 0.6, "principle", "general"));
    reasoner.add_principle(
        "general", ReasoningPrinciple::make("correlation is not causation", 0.9, "principle", "general"));
    reasoner.add_principle(
        "general", ReasoningPrinciple::make("CORRELATION IS NOT CAUSATION", 0.3, "principle", "general"));
    EXPECT_EQ(reasoner.total_principles(), before + 1);
    const Json d = reasoner.to_dict();
    ASSERT_EQ(d["custom_principles"].size(), 1u);
    EXPECT_EQ(d["custom_principles"][0]["statement"], "Correlation Is Not Causation");
    EXPECT_EQ(d["custom_principles"][0]["confidence"], 0.9);
    // An unknown domain is created on demand and listed last, and a confidence of 1.5 is limited
    // to 1.0.
    reasoner.add_principle("cooking", ReasoningPrinciple::make("salt early", 1.5, "experience", "cooking"));
    EXPECT_EQ(reasoner.domains().back(), "cooking");
    EXPECT_EQ(reasoner.get_stats()["domains"]["cooking"], 1);
    EXPECT_EQ(reasoner.get_stats()["custom_principles"], 2);
    EXPECT_EQ(reasoner.to_dict()["principles"]["cooking"][0]["confidence"], 1.0);
}

// Two of the entries count as loaded: "measure twice" and "cut once". "MEASURE TWICE" differs from
// the first only in case, the causality statement is already built in, and entries of the wrong
// shape are passed over without an error.
TEST(NovelReasonerTest, LoadingSkipsBadEntriesAndClampsConfidences) {
    NovelReasoner reasoner;
    const std::size_t before = reasoner.total_principles();
    // The J delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    const Json data = Json::parse(R"J({
        "custom_principles": [{"statement": "measure twice", "confidence": 7, "domain": "craft"},
                              {"confidence": 0.4}, "text", {"statement": 5}],
        "principles": {"craft": [{"statement": "MEASURE TWICE"}, {"statement": "cut once", "confidence": -2}, 3],
                       "general": [{"statement": "ทุกผลมีเหตุ (causality)"}],
                       "broken": "not a list"}})J");
    EXPECT_EQ(reasoner.load_from_dict(data), 2u);
    EXPECT_EQ(reasoner.total_principles(), before + 2);
    const Json craft = reasoner.to_dict()["principles"]["craft"];
    ASSERT_EQ(craft.size(), 2u);
    EXPECT_EQ(craft[0]["confidence"], 1.0);
    // Missing fields take defaults. The domain field becomes "general" even though the entry is
    // filed under "craft", and -2 is raised to 0.0.
    EXPECT_EQ(
        craft[1],
        (Json{{"statement", "cut once"}, {"confidence", 0.0}, {"source", "unknown"}, {"domain", "general"}}));
    // Data that is not an object loads nothing and does not throw.
    EXPECT_EQ(reasoner.load_from_dict(Json::array()), 0u);
}

// A wrong result costs its source principle 0.05 and appends a lesson after the four built-in math
// principles, hence index 4. The lesson quotes both the failed hypothesis and the problem.
TEST(NovelReasonerTest, LearningMovesConfidencesAndAddsALesson) {
    NovelReasoner reasoner;
    const ReasoningResult r = reasoner.reason("คำนวณ สมการ");
    reasoner.learn_from_result("คำนวณ สมการ", r, false);
    const Json math = reasoner.to_dict()["principles"]["math"];
    EXPECT_EQ(math[0]["confidence"], 0.94);  // 0.99 - 0.05
    ASSERT_EQ(math.size(), 5u);
    EXPECT_EQ(math[4]["statement"],
              "'" + r.best_hypothesis->statement + "' ไม่ถูกต้องสำหรับปัญหาแบบ 'คำนวณ สมการ'");
    EXPECT_EQ(math[4]["source"], "experience");
    // Success gives back less than failure takes: 0.94 + 0.02 = 0.96.
    reasoner.learn_from_result("คำนวณ สมการ", r, true);
    EXPECT_EQ(reasoner.to_dict()["principles"]["math"][0]["confidence"], 0.96);
}

// Templates that quote the problem can share "server", "deploy" and "fails" with the fact, and the
// fact holds "not", so it counts as a contradiction. The pair templates do not quote the problem.
TEST(NovelReasonerTest, EliminationDropsContradictedHypothesesAndSummarises) {
    NovelReasoner reasoner;
    const std::string problem = "server deploy fails";
    const ReasoningResult r = reasoner.reason(problem, {}, ReasoningMode::ELIMINATION,
                                              {"server deploy fails is not a code problem"});
    // Shows that the loop really met the summary; without it the checks inside could pass by never
    // running.
    bool summary = false;
    for (const auto& h : r.hypotheses) {
        if (h.statement.rfind("หลังตัด ", 0) == 0) {
            summary = true;
            EXPECT_FALSE(h.testable);
            EXPECT_EQ(h.supporting_evidence.front().rfind("Eliminated: ", 0), 0u);
        }
        EXPECT_TRUE(h.contradicting_evidence.empty()) << h.statement;
    }
    EXPECT_TRUE(summary);
}

// Three hypotheses, each with its counter-question, make six. Without facts the test step leaves
// the 0.4 unchanged. Counting by prefix keeps the check independent of the order of the results.
TEST(NovelReasonerTest, CounterfactualPairsEachOfTheFirstThreeWithItsNegation) {
    NovelReasoner reasoner;
    const ReasoningResult r = reasoner.reason("why is the sky blue", {}, ReasoningMode::COUNTERFACTUAL);
    ASSERT_EQ(r.hypotheses.size(), 6u);
    std::size_t counters = 0;
    for (const auto& h : r.hypotheses)
        if (h.statement.rfind("ถ้า '", 0) == 0) {
            ++counters;
            EXPECT_DOUBLE_EQ(h.confidence, 0.4);
        }
    EXPECT_EQ(counters, 3u);
}

// Fixes the wording and order of the whole chain for one problem. The principles are not listed by
// falling confidence: those with 0.8 and 0.75 come before the one with 0.85.
TEST(NovelReasonerTest, GoldenChainForOneProblem) {
    NovelReasoner reasoner;
    const ReasoningResult r = reasoner.reason("why is the sky blue");
    // Five single-principle, ten pair and one simplest-explanation hypothesis, each tested once.
    ASSERT_EQ(r.reasoning_chain.size(), 3u + 2u + 16u + 1u);
    const std::vector<std::string> head(r.reasoning_chain.begin(), r.reasoning_chain.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"Problem: why is the sky blue", "Mode: first_principles",
                                              "Domain detected: general",
                                              "Decompose: fundamental principles are: ทุกผลมีเหตุ (causality); "
                                              "สหสัมพันธ์ไม่ได้หมายความว่าเป็นสาเหตุ (correlation != causation); "
                                              "ระบบซับซ้อนมี emergent properties ที่ทำนายยาก; "
                                              "คำอธิบายที่ง่ายที่สุดมักจะถูกต้อง (Occam's Razor); "
                                              "ข้อมูลไม่ครบ ทำให้สรุปผิดได้ (incomplete information bias)"}));
    // Entries 5 to 20 are the sixteen tests in order of generation, so this is the first single
    // principle, 0.95 × 0.6 = 0.57, and entry 20 is the simplest explanation.
    EXPECT_EQ(r.reasoning_chain[5],
              "Test: 'จากหลักการ 'ทุกผลมีเหตุ (causality)' ปัญหา 'why is the sky blue' อาจแก้ได้โดย "
              "การประยุกต์หลักการนี้' -- support=0, contradict=0, confidence=0.57");
    // 0.95 × 0.5 is 0.475, but the double lies slightly below that, so two decimals give 0.47.
    EXPECT_EQ(r.reasoning_chain[20],
              "Test: 'คำอธิบายที่ง่ายที่สุด: 'why is the sky blue' เป็นไปตามหลักการ 'ทุกผลมีเหตุ (causality)'' "
              "-- support=0, contradict=0, confidence=0.47");
    // The second principle is cut after 40 characters, which is why it ends in "(c". The
    // confidence 0.6475 is shown as 0.65.
    EXPECT_EQ(r.reasoning_chain.back(),
              "Conclude: best explanation is 'จาก 'ทุกผลมีเหตุ (causality)' ร่วมกับ "
              "'สหสัมพันธ์ไม่ได้หมายความว่าเป็นสาเหตุ (c' สรุปได้ว่า ปัญหานี้มีทางออก' with confidence 0.65");
    EXPECT_NEAR(r.confidence, (0.95 + 0.9) / 2 * 0.7, 1e-12);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
