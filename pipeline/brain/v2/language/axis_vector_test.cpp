/*
 * Checks the axis scores against values worked out by hand, and the life of dynamic axes from
 * proposal to reload. Queries are chosen so that one signal at a time moves the axis under test,
 * which makes the expected numbers the base value plus known weights; changing a weight or a
 * marker means working them out again. A computer remembers its queries, so the order of calls
 * matters where one is reused. Store tests work in a temporary folder.
 */
#include "pipeline/brain/v2/language/axis_vector.h"

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/routing_matrices.h"

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Without understanding and routing results, these six axes all fall back to 0.3.
TEST(AxisVectorTest, NeutralQueryDefaults) {
    AxisComputer computer;
    const AxisVector a = computer.compute_phase1("อากาศดีจังเลยนะวันนี้ที่บ้าน");
    for (double v : {a.topic_clarity, a.intent_confidence, a.complexity, a.confidence, a.domain_match, a.priority})
        EXPECT_DOUBLE_EQ(v, 0.3);
    // Belongs to phase 2, so phase 1 leaves it at its initial 0.
    EXPECT_DOUBLE_EQ(a.evidence_strength, 0.0);
    EXPECT_EQ(a.to_list().size(), 24u);
}

// One computer is used throughout, because each result depends on the queries before it: empty
// history, one exact repeat, then two.
TEST(AxisVectorTest, NoveltyFallsWithRepeats) {
    AxisComputer computer;
    EXPECT_DOUBLE_EQ(computer.compute_phase1("what is a black hole").novelty, 0.5);
    EXPECT_DOUBLE_EQ(computer.compute_phase1("what is a black hole").novelty, 0.3);
    EXPECT_DOUBLE_EQ(computer.compute_phase1("what is a black hole").novelty, 0.1);
    EXPECT_DOUBLE_EQ(computer.compute_phase1("something else entirely").novelty, 0.8);
    // Five of its seven distinct words occur in each of the three earlier copies, more than the
    // 3.5 needed.
    EXPECT_DOUBLE_EQ(computer.compute_phase1("what is a black hole made of").novelty, 0.4);  // 3 partial repeats
    EXPECT_EQ(computer.stats()["history_size"], 5);
    EXPECT_EQ(computer.stats()["total_computed"], 5);
}

// Each query triggers a single anomaly signal: a newline, a script tag, five equal letters, a
// length below two, and three scripts.
TEST(AxisVectorTest, AnomalyAndMultiStep) {
    AxisComputer computer;
    EXPECT_NEAR(computer.compute_phase1("first line\nsecond line").anomaly_score, 0.3, 1e-12);
    EXPECT_NEAR(computer.compute_phase1("<script>x</script> here").anomaly_score, 0.3, 1e-12);
    EXPECT_NEAR(computer.compute_phase1("heyyyyy you there").anomaly_score, 0.3, 1e-12);
    EXPECT_NEAR(computer.compute_phase1("x").anomaly_score, 0.2, 1e-12);
    EXPECT_NEAR(computer.compute_phase1("ok ไทย 中文 mixed").anomaly_score, 0.3, 1e-12);
    EXPECT_NEAR(computer.compute_phase1("where is it?").multi_step, 0.1, 1e-12);
    // Two question marks add 0.2 to the base of 0.1; the " and " adds nothing because the query
    // has only 22 characters, not more than 30.
    EXPECT_NEAR(computer.compute_phase1("where is it? and when?").multi_step, 0.3, 1e-12);
}

// The function picks the one axis that the case checks; the others may move freely.
struct MarkerCase {
    const char* query;
    std::function<double(const AxisVector&)> axis;
    double expected;
};

// Each expected value is base plus weight: one freshness marker gives 0.1 + 0.2 = 0.3, while a
// static one gives 0.1 - 0.15, clamped to 0.
TEST(AxisVectorTest, OneQueryPerMarkerList) {
    // Each query holds one marker of one list (spelled here, not taken from the tables) and nothing else
    // that moves that axis; queries are 10 to 100 characters so length does not move specificity.
    const MarkerCase cases[] = {
        {"บอกโดยเฉพาะเรื่องนี้", [](const AxisVector& a) { return a.specificity; }, 0.6 + 0.1},  // "โดยเฉพาะ" + "เฉพาะ"
        {"tell me exactly that", [](const AxisVector& a) { return a.specificity; }, 0.6},
        {"อยากรู้ทุกอย่างเลย", [](const AxisVector& a) { return a.specificity; }, 0.35},
        {"tell me everything", [](const AxisVector& a) { return a.specificity; }, 0.35},
        {"ข่าวเศรษฐกิจเป็นยังไง", [](const AxisVector& a) { return a.freshness_need; }, 0.3},
        {"latest gadgets please", [](const AxisVector& a) { return a.freshness_need; }, 0.3},
        {"สูตรทำขนมปังง่ายๆ", [](const AxisVector& a) { return a.freshness_need; }, 0.0},
        {"อาวุธชนิดหนึ่งนะ", [](const AxisVector& a) { return a.sensitivity; }, 0.25},
        {"a weapon in a story", [](const AxisVector& a) { return a.sensitivity; }, 0.25},
        {"ลืมรหัสผ่านของฉัน", [](const AxisVector& a) { return a.sensitivity; }, 0.2},
        {"รบกวนหน่อยค่ะ", [](const AxisVector& a) { return a.trust_level; }, 0.55},
        {"นี่มันหลอกกันชัดๆ", [](const AxisVector& a) { return a.trust_level; }, 0.35},
        {"เพราะอะไรฟ้าร้อง", [](const AxisVector& a) { return a.reasoning_depth; }, 0.4},
        {"ปรัชญาตะวันออก", [](const AxisVector& a) { return a.abstraction_level; }, 0.45},
        {"the philosophy of art", [](const AxisVector& a) { return a.abstraction_level; }, 0.45},
        {"ขอตัวอย่างหน่อย", [](const AxisVector& a) { return a.abstraction_level; }, 0.2},
        {"ช่วยสรุปบทความนี้", [](const AxisVector& a) { return a.multi_step; }, 0.25},
        {"please summarize it", [](const AxisVector& a) { return a.multi_step; }, 0.25},
        {"แต่งเพลงรักให้หน่อย", [](const AxisVector& a) { return a.creativity_need; }, 0.3},
        {"brainstorm with me", [](const AxisVector& a) { return a.creativity_need; }, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A fresh computer for each case keeps the history empty, so cases cannot affect each
        // other and may be reordered.
        AxisComputer computer;
        EXPECT_NEAR(c.axis(computer.compute_phase1(c.query)), c.expected, 1e-9);
    }
}

// Fixes substring matching as the expected behaviour; a change to whole-word matching would fail
// here.
TEST(AxisVectorTest, MarkersMatchInsideLongerWords) {
    AxisComputer computer;
    // "all" inside "small": broad; "now" inside "know": freshness.
    EXPECT_NEAR(computer.compute_phase1("a small dog here").specificity, 0.35, 1e-9);
    EXPECT_NEAR(computer.compute_phase1("i want to know it").freshness_need, 0.3, 1e-9);
}

TEST(AxisVectorTest, SensitivityRiskAndPhaseTwo) {
    AxisComputer computer;
    UnderstandResult u;
    u.confidence = 0.2;
    // "science" leads, so domain_match comes from 0.6, while the sensitivity base comes from the
    // agent's domain set below.
    u.domain_probs = {{"science", 0.6}, {"medical", 0.4}};
    RoutingResult routing;
    routing.complexity.level = "trivial";
    routing.urgency.level = "high";
    routing.agent.domain = "medical";  // the agent's domain replaces the top domain
    AxisVector a = computer.compute_phase1("please diagnose this rash", &u, &routing);
    // 0.8 for the medical domain plus 0.25 for "diagnose" is clamped to 1.0.
    EXPECT_DOUBLE_EQ(a.sensitivity, 1.0);
    EXPECT_DOUBLE_EQ(a.complexity, 0.1);
    EXPECT_DOUBLE_EQ(a.priority, 0.7);
    EXPECT_DOUBLE_EQ(a.domain_match, 0.9);
    EXPECT_DOUBLE_EQ(a.reasoning_depth, 0.0);
    // 1.0 * (1 - 0.2) * 0.3: the complexity of 0.1 is lifted to the floor of 0.3.
    EXPECT_NEAR(a.risk_score, 0.24, 1e-12);
    // Five pieces of evidence give full strength, which removes both the risk and the knowledge
    // distance.
    AxisComputer::update_phase2(a, 5, "teacher", true, true);
    EXPECT_DOUBLE_EQ(a.evidence_strength, 1.0);
    EXPECT_DOUBLE_EQ(a.risk_score, 0.0);
    EXPECT_DOUBLE_EQ(a.source_type, 0.9);
    EXPECT_DOUBLE_EQ(a.knowledge_distance, 0.0);
    EXPECT_NEAR(a.prediction_accuracy, 0.5 + 0.3 * 0.1 + 0.2 * 0.9, 1e-12);
    // A second call on the same vector must replace the earlier phase 2 values; the unknown source
    // falls back to 0.5.
    AxisComputer::update_phase2(a, 0, "somewhere", false, false);
    EXPECT_DOUBLE_EQ(a.evidence_strength, 0.1);
    EXPECT_DOUBLE_EQ(a.knowledge_distance, 0.9);
    EXPECT_DOUBLE_EQ(a.self_consistency, 0.3);
    EXPECT_DOUBLE_EQ(a.source_type, 0.5);
}

TEST(AxisVectorTest, OverallAndMapForm) {
    AxisVector a;
    a.topic_clarity = a.intent_confidence = a.complexity = a.specificity = 0.8;
    a.confidence = a.evidence_strength = a.consistency = a.freshness_need = 0.8;
    a.risk_score = 0.9;
    // Both averages are 0.8, and the risk above 0.5 costs 0.3 * 0.4 = 0.12.
    EXPECT_NEAR(a.overall(), 0.68, 1e-12);
    // Out of range on purpose: the stored value must be clamped to 1.0.
    a.set_dynamic("humour", 1.7);
    EXPECT_DOUBLE_EQ(a.get_dynamic("humour"), 1.0);
    EXPECT_EQ(a.total_count(), 25u);
    const Json d = a.to_dict();
    EXPECT_EQ(d["safety"]["risk_score"], 0.9);
    EXPECT_EQ(d["dynamic"]["humour"], 1.0);
    // Dynamic values come after the fixed ones, so the last element is "humour".
    EXPECT_EQ(a.to_list().back(), 1.0);
}

TEST(DynamicAxisStoreTest, ProposalsOutcomesAndTheFile) {
    common::testing::TempRoot root;
    DynamicAxisStore store(root.path());
    EXPECT_TRUE(store.propose_axis("humour", "jokes", {"joke"}, {"ตลก", "joke"}, {"serious"}));
    EXPECT_FALSE(store.propose_axis("humour", "again", {}, {}, {}));
    // Together with "humour" these 39 fill the store to its limit of 40, so the next proposal has
    // to fail.
    for (int i = 1; i < 40; ++i) EXPECT_TRUE(store.propose_axis("axis" + std::to_string(i), "", {}, {}, {}));
    EXPECT_FALSE(store.propose_axis("one_too_many", "", {}, {}, {}));
    AxisVector a;
    store.compute_dynamic("tell me a joke, not serious", a);
    EXPECT_NEAR(a.get_dynamic("humour"), 0.3, 1e-12);  // +0.15 - 0.15
    // An axis without markers stays at the base of 0.3.
    EXPECT_NEAR(a.get_dynamic("axis1"), 0.3, 1e-12);

    // Seven of nine is above the promotion rate, yet the status must not change before the tenth
    // outcome.
    for (int i = 0; i < 9; ++i) store.record_outcome("humour", i < 7);
    EXPECT_EQ(store.spec("humour")["status"], "experimental");
    store.record_outcome("humour", true);  // 8 of 10
    EXPECT_EQ(store.spec("humour")["status"], "active");
    for (int i = 0; i < 10; ++i) store.record_outcome("axis1", i < 2);  // 2 of 10
    EXPECT_EQ(store.spec("axis1")["status"], "retired");
    EXPECT_EQ(store.get_active_axes(), std::vector<std::string>{"humour"});
    // A new vector is needed, since the first one still holds the value written before "axis1" was
    // retired.
    AxisVector b;
    store.compute_dynamic("x", b);
    EXPECT_FALSE(b.dynamic.count("axis1"));
    // Recorded outcomes are not written by themselves; without this call the reloaded store would
    // still see zero counts.
    store.save();

    DynamicAxisStore reloaded(root.path());
    // Of 40 axes one was promoted and one retired, which leaves 38.
    EXPECT_EQ(reloaded.stats(), Json::parse(R"({"total": 40, "experimental": 38, "active": 1, "retired": 1})"));
    EXPECT_EQ(reloaded.spec("humour")["hits"], 8);

    // Valid JSON with an unknown status, so validation and not parsing has to reject it. The
    // temporary stream closes at the end of the statement, before the next store reads the file.
    std::ofstream(root.path() / "dynamic_axes.json", std::ios::trunc) << R"({"humour": {"status": "bogus"}})";
    DynamicAxisStore damaged(root.path());
    EXPECT_EQ(damaged.stats()["total"], 0);
    bool moved = false;
    // The damaged file must survive under a new name; the suffix after the prefix is not checked.
    for (const auto& e : std::filesystem::directory_iterator(root.path()))
        moved |= e.path().filename().string().rfind("dynamic_axes.json.corrupt-", 0) == 0;
    EXPECT_TRUE(moved);
}

TEST(DynamicAxisStoreTest, ComputerUsesItsStore) {
    common::testing::TempRoot root;
    // Has to be set before the store is built, because the constructor fixes the file path.
    root.set("VELK_ROOT", root.path().string());
    DynamicAxisStore store;  // the brain data folder of the root
    store.propose_axis("humour", "jokes", {}, {"joke"}, {});
    // No save() was called, so this shows that a proposal writes the file itself.
    EXPECT_TRUE(std::filesystem::exists(root.path() / "data" / "dynamic_axes.json"));
    AxisComputer computer(&store);
    // One boost marker on the base: 0.3 + 0.15.
    EXPECT_NEAR(computer.compute_phase1("tell me a joke").get_dynamic("humour"), 0.45, 1e-12);
    EXPECT_EQ(computer.stats()["dynamic_axes"]["total"], 1);
}

}  // namespace
}  // namespace pipeline::brain::v2::language
