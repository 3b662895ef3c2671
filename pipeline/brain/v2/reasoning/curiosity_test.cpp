/*
 * Checks `CuriosityEngine` through its public methods: confidence rounding, calibration and its
 * saved state, gap scans, creative pairs and the nightly run. The fixture builds empty stores and
 * shares them with the engine, so a test first adds nodes, edges, procedures or contrasts and then
 * sees them in the next scan. A fixed random seed and a clock that stands still keep results
 * repeatable. The counters in `stats()` build up over a test's calls, so the order of those calls
 * decides the expected numbers.
 */
#include "pipeline/brain/v2/reasoning/curiosity.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;
using store::LinkType;
using store::NodeType;

// gtest builds a new fixture for each test, so stores, buckets and counters start empty. Members
// are initialized in the order declared, so the four stores must stay above `engine`, whose
// initializer copies their pointers.
struct CuriosityFixture : ::testing::Test {
    std::shared_ptr<store::ConnectionGraph> graph = std::make_shared<store::ConnectionGraph>();
    std::shared_ptr<store::ProcedureStore> procs = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    std::shared_ptr<store::CompressionEngine> compression = std::make_shared<store::CompressionEngine>();
    CuriosityEngine engine{graph, procs, contrasts, compression, nullptr, 7, [] { return 1000.0; }};

    // The first `correct` outcomes are right and the rest wrong: `record(0.8, 10, 5)` gives five
    // right ones, then five wrong ones.
    void record(double level, int total, int correct) {
        for (int i = 0; i < total; ++i) engine.record_prediction(level, i < correct);
    }
};

TEST(CuriosityBucketTest, ConfidencesRoundHalfToEvenIntoTenBuckets) {
    struct Case {
        double confidence;
        const char* bucket;
    };
    // Ties go to the even tenth: 0.25 is 2.5 tenths and becomes 2, while 0.35 is 3.5 tenths and
    // becomes 4. What would round to zero, such as 0.04, is raised to the lowest bucket.
    const Case cases[] = {{0.25, "0.2"}, {0.35, "0.4"}, {0.04, "0.1"},
                          {0.96, "1.0"}, {0.0, "0.1"},  {1.0, "1.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(confidence_bucket(c.confidence), std::string(c.bucket)) << c.confidence;
    // These round to 12 and -3 tenths. They get no value instead of being pulled to the nearest
    // level, unlike 0.0 above.
    EXPECT_FALSE(confidence_bucket(1.2).has_value());
    EXPECT_FALSE(confidence_bucket(-0.3).has_value());
}

TEST_F(CuriosityFixture, OverconfidentBucketIsReportedAndCorrected) {
    // Five right out of ten is 50% against a claimed 80%, an error of 30 points. With a single
    // bucket in use, the overall error equals that bucket's error.
    record(0.8, 10, 5);
    const Json report = engine.calibration_report();
    EXPECT_EQ(report["tendency"], "overconfident");
    EXPECT_EQ(report["overall_calibration_error"], "30.0%");
    EXPECT_EQ(report["buckets"]["0.8"], (Json{{"level", "0.8"},
                                              {"total", 10},
                                              {"correct", 5},
                                              {"actual_accuracy", "50%"},
                                              {"calibration_error", "30.0%"}}));
    EXPECT_EQ(report["recommendations"], (Json{"ระบบ overconfident — ลด confidence ลง 10-15% จะแม่นยำกว่า",
                                               "confidence 0.8: บอก 80% แต่ถูกจริง 50% — ต้องปรับ"}));
    // The correction keeps 70% of the raw value and takes 30% from the bucket's accuracy: 0.56 +
    // 0.15 = 0.71.
    EXPECT_DOUBLE_EQ(engine.adjust_confidence(0.8), 0.7 * 0.8 + 0.3 * 0.5);
    EXPECT_NEAR(engine.adjust_confidence(0.8), 0.71, 1e-12);
    EXPECT_EQ(engine.stats()["total_calibrations"], 10);
}

TEST_F(CuriosityFixture, FewOutcomesOrNoDataLeaveConfidenceAlone) {
    // With no outcomes the overall error is the number 0.0, not a percent string as in a filled
    // report, so a reader of the report must accept both types.
    EXPECT_EQ(engine.calibration_report(), (Json{{"buckets", Json::object()},
                                                 {"overall_calibration_error", 0.0},
                                                 {"tendency", "no_data"},
                                                 {"recommendations", Json::array()}}));
    // Two outcomes are too few to act on: both were wrong, and blending them in would give 0.7 ×
    // 0.8 = 0.56, yet 0.8 comes back unchanged.
    record(0.8, 2, 0);
    EXPECT_DOUBLE_EQ(engine.adjust_confidence(0.8), 0.8);
    record(0.3, 4, 3);  // right more often than it claimed
    EXPECT_EQ(engine.calibration_report()["tendency"], "well_calibrated");  // one over, one under
    // The saved state holds raw counts only; the percentages of the report are derived from them
    // and not stored.
    EXPECT_EQ(engine.calibration_state(), (Json{{"0.3", {{"level", "0.3"}, {"total", 4}, {"correct", 3}}},
                                                {"0.8", {{"level", "0.8"}, {"total", 2}, {"correct", 0}}}}));
}

TEST_F(CuriosityFixture, RestoredBucketsCountAndAreClamped) {
    // 60 right out of 6 is cut to 6, so accuracy cannot pass 100%. The entry that is not a map and
    // the one whose key is not a bucket level are skipped without an error.
    engine.restore_calibration(Json::parse(R"({"0.9": {"level": "0.9", "total": 6, "correct": 60},
                                               "0.5": "bad", "0.05": {"total": 3}})"));
    const Json state = engine.calibration_state();
    EXPECT_EQ(state, (Json{{"0.9", {{"level", "0.9"}, {"total", 6}, {"correct", 6}}}}));
    // Restored totals count as calibrations although `record_prediction` was never called.
    EXPECT_EQ(engine.stats()["total_calibrations"], 6);
}

TEST_F(CuriosityFixture, LoneConceptIsBothWithoutProcedureAndIsolated) {
    // With neither a procedure nor an edge, one node yields two separate gaps.
    graph->add_node(1, "gravity", NodeType::CONCEPT);
    const auto gaps = engine.scan_gaps();
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].gap_type, "no_procedure");
    EXPECT_DOUBLE_EQ(gaps[0].severity, 0.8);
    EXPECT_EQ(gaps[0].question, "'gravity' คืออะไร? มีวิธี (procedure) ทำอย่างไร?");
    EXPECT_EQ(gaps[1].gap_type, "isolated");
    EXPECT_DOUBLE_EQ(gaps[1].severity, 0.4);
    EXPECT_EQ(gaps[1].question, "'gravity' เกี่ยวข้องกับ concept อื่นอย่างไร?");
    EXPECT_EQ(engine.generate_questions(gaps).size(), 2u);
}

TEST_F(CuriosityFixture, ScanOrdersEveryKindOfGapBySeverity) {
    procs->add(store::make_procedure("sort", "", {}, Json::array()));
    graph->add_node(1, "sort", NodeType::PROCEDURE);
    graph->add_node(2, "ordering", NodeType::CONCEPT);
    // The link keeps both nodes from being reported as isolated, but "ordering" still counts as
    // lacking a procedure: being linked to one is not enough.
    graph->add_edge(2, 1, LinkType::USES);
    // A single known way, "merge", is what brings up the low-confidence question about other ways.
    contrasts->learn_correct("ordering", "merge", "stable");
    const auto gaps = engine.scan_gaps(10);
    ASSERT_EQ(gaps.size(), 3u);
    EXPECT_EQ(gaps[0].to_dict(), (Json{{"concept", "ordering"},
                                       {"gap_type", "no_procedure"},
                                       {"severity", 0.8},
                                       {"question", "'ordering' คืออะไร? มีวิธี (procedure) ทำอย่างไร?"},
                                       {"related", {"sort"}}}));
    EXPECT_EQ(gaps[1].gap_type, "low_confidence");
    EXPECT_EQ(gaps[1].question, "'ordering' มีวิธีอื่นนอกจาก 'merge' ไหม?");
    EXPECT_EQ(gaps[1].related_concepts, std::vector<std::string>{"sort"});
    EXPECT_EQ(gaps[2].gap_type, "no_contrast");
    EXPECT_EQ(gaps[2].question, "procedure 'sort' มีข้อจำกัดอะไร? เมื่อไหร่ไม่ควรใช้?");
    // A second scan brings the scan count to 2. Only returned gaps add to the question count,
    // hence 3 + 1 = 4.
    EXPECT_EQ(engine.scan_gaps(1).size(), 1u);
    EXPECT_EQ(engine.stats()["total_scans"], 2);
    EXPECT_EQ(engine.stats()["questions_generated"], 4);
    const auto priorities = engine.learning_priorities(1);
    ASSERT_EQ(priorities.size(), 1u);
    EXPECT_EQ(priorities[0]["priority_score"], 0.87);  // 0.8 + 0.05 × 1 related + 0.02 × 1 link
}

TEST_F(CuriosityFixture, CreativeSessionNeedsTwoNodesAndKeepsPlausiblePairs) {
    graph->add_node(1, "only", NodeType::CONCEPT);
    // One node cannot form a pair, yet the call still counts as a session.
    EXPECT_TRUE(engine.creative_session().empty());
    EXPECT_EQ(engine.stats()["creative_sessions"], 1);

    // The concept uses two procedures that are not linked to each other, so they share a neighbour.
    graph->add_node(2, "sort", NodeType::PROCEDURE);
    graph->add_node(3, "search", NodeType::PROCEDURE);
    graph->add_edge(1, 2, LinkType::USES);
    graph->add_edge(1, 3, LinkType::USES);
    // Both edges start at node 1, so the pairs left to draw are each procedure with "only" and the
    // two procedures with each other. Asking for 50 gives both kinds ample chance to turn up.
    const auto pairs = engine.creative_session(50);
    std::size_t plausible = 0;
    bool saw_compose = false;
    bool saw_solve = false;
    for (const auto& c : pairs) {
        // A pair reached along a link from its first node is never drawn into the list.
        EXPECT_NE(c.concept_a, "only");
        if (c.concept_b == "only") {
            EXPECT_FALSE(c.plausible);
            EXPECT_EQ(c.hypothesis, "'" + c.concept_a + "' อาจใช้แก้ปัญหา 'only' ได้");
            saw_solve = true;
        } else {
            EXPECT_TRUE(c.plausible);
            EXPECT_EQ(c.hypothesis, "'" + c.concept_a + "' อาจ compose กับ '" + c.concept_b + "' ได้");
            saw_compose = true;
            ++plausible;
        }
    }
    // The checks in the loop would also pass on an empty list; these two flags prove that both
    // kinds were seen.
    EXPECT_TRUE(saw_compose);
    EXPECT_TRUE(saw_solve);
    // The counts match because the first session kept nothing and 50 pairs stay below the limit of
    // 1,000 kept connections.
    EXPECT_EQ(engine.get_plausible_connections().size(), plausible);
    EXPECT_EQ(engine.stats()["plausible_connections"], plausible);
}

TEST_F(CuriosityFixture, OversizedRequestsAreRefused) {
    EXPECT_THROW(engine.scan_gaps(1001), std::invalid_argument);
    EXPECT_THROW(engine.creative_session(1001), std::invalid_argument);
    // The limit itself is still accepted; only values above it throw.
    EXPECT_NO_THROW(engine.scan_gaps(1000));
}

TEST_F(CuriosityFixture, NightlySessionAsksTheTeacherAboutFiveGaps) {
    // Seven unlinked concepts give two gaps each, 14 in all, so the default scan limit of 10 is
    // what `gaps_found` shows.
    for (int i = 1; i <= 7; ++i) graph->add_node(i, "c" + std::to_string(i), NodeType::CONCEPT);
    std::vector<std::string> asked;
    const Json report = engine.nightly_session([&](const std::string& q) -> std::optional<Json> {
        asked.push_back(q);
        // Calls 2 and 4 return an empty map and calls 1, 3 and 5 an answer, so three of the five
        // questions count as answered.
        if (asked.size() % 2 == 0) return Json::object();  // an empty answer teaches nothing
        return Json{{"answer", "x"}};
    });
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_EQ(report["gaps_found"], 10);
    EXPECT_EQ(report["questions_asked"], 5);
    EXPECT_EQ(report["questions_answered"], 3);
    EXPECT_EQ(report["creative_pairs"], 20);
    EXPECT_EQ(report["timestamp"], 1000.0);
    EXPECT_EQ(report["elapsed_seconds"], 0);
    EXPECT_EQ(report["calibration"]["tendency"], "no_data");
    // A teacher's failure reaches the caller.
    EXPECT_THROW(engine.nightly_session([](const std::string&) -> std::optional<Json> {
        throw std::runtime_error("teacher down");
    }),
                 std::runtime_error);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
