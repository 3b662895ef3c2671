/*
 * Checks the evaluation framework through its public calls: feedback moves a domain's confidence,
 * that confidence scales the trust decision, and known facts or paired statements bring out
 * contradictions. Each test starts from a fresh framework, because feedback and built facts stay
 * in the object and would change later numbers. Expected scores are worked out by hand from short
 * texts, so a changed weight, threshold or word table shows up here as a different number.
 */
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

// Every record gets the same question, so the cases differ by their answers alone.
common::Json eval_answers(const std::vector<std::string>& answers) {
    common::Json list = common::Json::array();
    for (const auto& a : answers) list.push_back({{"question", "q"}, {"answer", a}});
    return list;
}

// The expected values fit a domain that starts at 1 correct of 2: confidence goes 2/4, 2/5, 2/6
// over two wrong answers, and accuracy ends at 1/4 with a total of 4.
TEST(EvaluationFrameworkTest, DomainConfidenceLearnsFromFeedback) {
    EvaluationFramework ev;
    const DomainTracker fresh = ev.domain_tracker("general");
    EXPECT_DOUBLE_EQ(fresh.confidence(), 0.5);
    EXPECT_EQ(fresh.uncertainty(), 0.05);  // exactly, so the uncertainty test does not fire for it
    EXPECT_EQ(ev.should_trust(std::string(40, 'x'), 0.59).second, "calibrated_confidence_too_low");

    ev.record_feedback("general", 0.5, false);
    EXPECT_DOUBLE_EQ(ev.domain_confidence("general"), 0.4);
    EXPECT_NE(ev.should_trust(std::string(40, 'x'), 0.9).second, "domain_general_low_accuracy");

    ev.record_feedback("general", 0.5, false);
    EXPECT_NEAR(ev.domain_confidence("general"), 1.0 / 3.0, 1e-12);
    // 0.9 x 1/3 = 0.3 would also be too low once calibrated, so getting the domain reason shows
    // that the domain test comes first.
    EXPECT_EQ(ev.should_trust(std::string(40, 'x'), 0.9),
              (std::pair<bool, std::string>(false, "domain_general_low_accuracy")));

    const common::Json report = ev.domain_report();
    EXPECT_EQ(report["general"]["confidence"], 0.333);
    EXPECT_EQ(report["general"]["accuracy"], 0.25);
    EXPECT_EQ(report["general"]["total"], 4.0);
    EXPECT_EQ(ev.stats()["domains_tracked"], 1);
    EXPECT_EQ(ev.stats()["calibration_records"], 2);
}

TEST(EvaluationFrameworkTest, ShouldTrustRunsItsTestsInOrder) {
    EvaluationFramework ev;
    // Two wrong answers bring "weak" down to 1/3; after a single one, at 0.4, the domain reason
    // would not be given yet.
    ev.record_feedback("weak", 0.5, false);
    ev.record_feedback("weak", 0.5, false);
    const std::string long_answer(40, 'x');
    struct Case {
        std::string answer;
        double confidence;
        std::string domain;
        bool trusted;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {long_answer, 0.9, "weak", false, "domain_weak_low_accuracy"},
        {"short", 0.65, "general", false, "short_answer_low_confidence"},
        {"short", 0.75, "general", true, "ok"},  // 0.75 x 0.5 clears 0.35
        {long_answer, 0.6, "general", false, "calibrated_confidence_too_low"},
        {long_answer, 0.8, "general", true, "ok"},
    };
    for (const auto& c : cases) {
        const auto [trusted, reason] = ev.should_trust(c.answer, c.confidence, c.domain);
        EXPECT_EQ(trusted, c.trusted) << c.answer << " " << c.confidence;
        EXPECT_EQ(reason, c.reason) << c.answer << " " << c.confidence;
    }
}

TEST(EvaluationFrameworkTest, TooShortAnswerScoresNothing) {
    EvaluationFramework ev;
    // The answer takes 12 bytes in UTF-8, so a limit of five counted in bytes would let it
    // through.
    const Evaluation e = ev.evaluate("แมวคืออะไร", "แมวๆ");  // 4 characters
    EXPECT_EQ(e.issues, std::vector<std::string>{"answer_too_short"});
    EXPECT_FALSE(e.should_trust);
    EXPECT_EQ(e.overall, 0.0);
    EXPECT_EQ(e.relevance, 0.0);
}

TEST(EvaluationFrameworkTest, OverallWeighsTheFiveScores) {
    EvaluationFramework ev;
    // The sum is 0.3 x 2/3 + 0.25 x 0.54 + 0.15 x 0.55 + 0.15 x 0.6 + 0.15 x 1 = 0.6575. An
    // untried domain halves it to 0.32875, which stays under the 0.4 needed for trust although no
    // issue is raised.
    const Evaluation e = ev.evaluate("what is python", "Python is a language.");
    EXPECT_NEAR(e.relevance, 2.0 / 3.0, 1e-12);  // python and is, of what/is/python
    EXPECT_NEAR(e.completeness, 0.54, 1e-12);    // 0.6 x 21/30 + 0.4 x 0.3
    EXPECT_NEAR(e.coherence, 0.55, 1e-12);       // one distinct sentence of two pieces
    EXPECT_NEAR(e.specificity, 0.6, 1e-12);      // a capitalised word
    EXPECT_DOUBLE_EQ(e.consistency, 1.0);
    EXPECT_NEAR(e.overall, 0.6575, 1e-12);
    EXPECT_NEAR(e.confidence, 0.32875, 1e-12);
    EXPECT_FALSE(e.should_trust);
    EXPECT_TRUE(e.issues.empty());
    const common::Json d = e.to_dict();
    EXPECT_EQ(d["overall"], 0.66);
    EXPECT_EQ(d["confidence"], 0.33);
    EXPECT_FALSE(d.contains("question"));
}

TEST(EvaluationFrameworkTest, NumberedPointsCompleteAnAnswer) {
    EvaluationFramework ev;
    // No cue in the question means 30 characters are expected, which the answer exceeds; its three
    // numbered lines fill the point score too, giving 0.6 + 0.4.
    const Evaluation e = ev.evaluate("ข้อดีของแมว", "1. แมวน่ารักมาก\n2. แมวเลี้ยงง่ายมาก\n3. แมวสะอาดมาก");
    EXPECT_DOUBLE_EQ(e.completeness, 1.0);
}

TEST(EvaluationFrameworkTest, KnownFactsContradictAnAnswer) {
    EvaluationFramework ev;
    ev.build(eval_answers({"อุณหภูมิในห้องลดลงในตอนเช้า", "ประเทศไทยมี 76 จังหวัด", "สั้นไป"}));
    EXPECT_TRUE(ev.is_built());
    EXPECT_EQ(ev.known_fact_count(), 2u);  // the answer of 10 characters or fewer is left out

    // Only the first fact disagrees: the answer has no number, so the fact with 76 cannot raise a
    // numeric conflict. One contradiction costs 0.3 of consistency and is enough to refuse trust.
    const Evaluation warm = ev.evaluate("อุณหภูมิในห้อง", "อุณหภูมิในห้องเพิ่มขึ้นในตอนเช้า");
    EXPECT_EQ(std::count(warm.issues.begin(), warm.issues.end(), "contradiction: antonym (เพิ่ม/ลด)"), 1);
    EXPECT_NEAR(warm.consistency, 0.7, 1e-12);
    EXPECT_FALSE(warm.should_trust);

    const Evaluation count = ev.evaluate("จังหวัด", "ประเทศไทยมี 77 จังหวัด");
    EXPECT_EQ(std::count(count.issues.begin(), count.issues.end(), "contradiction: numeric_conflict"), 1);

    // With the negation word removed the first two statements are identical, while the third
    // shares too little with either. The later statement of the input is reported as statement2.
    const auto found = ev.detect_contradictions({"แมวกินปลาทุกวัน", "แมวไม่กินปลาทุกวัน", "ฝนตกหนักมาก"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].reason, "negation");
    EXPECT_DOUBLE_EQ(found[0].severity, 0.8);
    EXPECT_EQ(found[0].statement2, "แมวไม่กินปลาทุกวัน");
}

TEST(EvaluationFrameworkTest, CalibrationBucketsSortAsText) {
    EvaluationFramework ev;
    EXPECT_EQ(ev.get_calibration_report(), (common::Json{{"message", "no_data"}}));
    // Confidences fall into steps of ten percent by rounding down, so 0.73 and 0.79 share "70%",
    // where one right answer of two gives an actual 50%. Compared as text, "100%" comes before
    // "20%".
    ev.record_feedback("general", 1.0, true);
    ev.record_feedback("general", 0.25, false);
    ev.record_feedback("math", 0.73, true);
    ev.record_feedback("math", 0.79, false);
    const common::Json report = ev.get_calibration_report();
    std::vector<std::string> names;
    for (auto it = report.begin(); it != report.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"100%", "20%", "70%"}));
    EXPECT_EQ(report["100%"], (common::Json{{"predicted", "100%"}, {"actual", "100%"}, {"count", 1}, {"calibrated", true}}));
    EXPECT_EQ(report["20%"]["actual"], "0%");
    EXPECT_EQ(report["20%"]["calibrated"], false);
    EXPECT_EQ(report["70%"]["actual"], "50%");
    EXPECT_EQ(report["70%"]["count"], 2);
    EXPECT_EQ(ev.stats()["calibration_records"], 4);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
