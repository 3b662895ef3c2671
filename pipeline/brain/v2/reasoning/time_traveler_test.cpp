/*
 * Runs whole analyses on small hand-made inputs and compares the exact Thai texts, which the
 * engine itself searches to reach its pattern. The cases cover a topic with no data, failures
 * beside a matching procedure, the limits on records and wrong methods, and the running means. Two
 * helpers build procedures from step types and reduce views to their observations.
 */
#include "pipeline/brain/v2/reasoning/time_traveler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

store::Procedure traveler_proc(const std::string& name, std::vector<store::StepType> types,
                               std::vector<std::string> tags = {}) {
    store::Procedure p;
    p.name = name;
    // A step gets just its type, which is enough for the fingerprint checked below: LOOP and
    // RETURN give "LOOP-RETURN".
    for (auto t : types) p.steps.push_back(store::Step{t});
    p.tags = std::move(tags);
    return p;
}

std::vector<std::string> traveler_observations(const std::vector<TimeView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.observation);
    return out;
}

TEST(TimeTravelerTest, EmptyInputsGiveTheNewTopicAnalysis) {
    TimeTravelerEngine engine;
    auto r = engine.analyze("Quantum", ProcedureMap{});
    EXPECT_TRUE(r.past_views.empty());
    // The views carry the lower-case topic, while the summary at the end keeps "Quantum".
    EXPECT_EQ(traveler_observations(r.present_views), std::vector<std::string>{"ยังไม่มี procedure สำหรับ quantum"});
    EXPECT_EQ(traveler_observations(r.future_views),
              (std::vector<std::string>{"สร้าง procedure ใหม่สำหรับ quantum → เพิ่มความสามารถ",
                                        "มี 0 procedures — เรียนรู้เพิ่ม quantum จะต่อยอดได้"}));
    EXPECT_EQ(r.pattern_across_time, "เป็นเรื่องใหม่ — ต้องเรียนรู้จากอาจารย์");
    EXPECT_EQ(r.recommendation, "มุ่งเน้นสร้างความรู้ใหม่สำหรับอนาคต");
    // One present and two future views at 0.1 each; the tolerant comparison absorbs the rounding
    // of 0.1 * 3.
    EXPECT_DOUBLE_EQ(r.confidence, 0.3);
    EXPECT_EQ(r.summary(), "Time Travel: Quantum | อดีต: 0, ปัจจุบัน: 1, อนาคต: 2");
}

TEST(TimeTravelerTest, PastFailuresAndAMatchingProcedurePredictARepeat) {
    using store::StepType;
    TimeTravelerEngine engine;
    // The topic "sort" reaches "sort_list" by a word of its name and "other" by its tag;
    // "merge_arrays" enters just through the fingerprint it shares with "sort_list".
    ProcedureMap map({traveler_proc("sort_list", {StepType::LOOP, StepType::RETURN}),
                      traveler_proc("merge_arrays", {StepType::LOOP, StepType::RETURN}),
                      traveler_proc("other", {StepType::CALL}, {"sort"})});
    // The third record matches in spite of its capitals, and its absent method reads "unknown";
    // the second does not mention the topic.
    std::vector<PastAttempt> history{{"sort the numbers", false, "bubble", "sort_list"},
                                         {"unrelated", true, "x", ""},
                                         {"please SORT this", false, std::nullopt, ""}};
    auto r = engine.analyze("sort", map, history);
    EXPECT_EQ(traveler_observations(r.past_views),
              (std::vector<std::string>{"เคยล้มเหลวด้วย bubble", "เคยล้มเหลวด้วย unknown"}));
    EXPECT_EQ(r.past_views[0].procedure_ref, "sort_list");
    EXPECT_EQ(traveler_observations(r.present_views),
              (std::vector<std::string>{"มี 2 procedures: sort_list, other",
                                        "merge_arrays มีโครงสร้างเหมือน sort_list — ใช้แทนกันได้"}));
    EXPECT_EQ(r.present_views[1].evidence, "fingerprint: LOOP-RETURN");
    EXPECT_EQ(r.future_views.front().observation, "ถ้าใช้วิธีเดิม มีโอกาสล้มเหลวซ้ำ (2 ครั้งในอดีต)");
    // There are failures but no gap, so the pattern is not the recurring problem. Each era has two
    // views, so neither comparison for the recommendation holds.
    EXPECT_EQ(r.pattern_across_time, "มีความรู้พอเพียง — ใช้วิธีที่มีอยู่ได้");
    EXPECT_EQ(r.recommendation, "ใช้ทรัพยากรที่มีอยู่ปัจจุบันให้เต็มที่");
}

TEST(TimeTravelerTest, OnlyTheLastTwentyRecordsAndTwoWrongMethodsCount) {
    TimeTravelerEngine engine;
    std::vector<PastAttempt> history{{"old parsing attempt", true, "regex", ""}};
    // Twenty fillers push the one matching record to position 21 from the end, just outside the
    // window.
    for (int i = 0; i < 20; ++i) history.push_back({"filler", true, "m", ""});
    auto r = engine.analyze("parsing", ProcedureMap{}, history);
    EXPECT_TRUE(r.past_views.empty());

    store::Contrast c;
    c.concept_name = "Parsing text";
    c.learn_from_mistake("split", "breaks quotes");
    c.learn_from_mistake("regex", "nesting");
    c.learn_from_mistake("guess", "never");
    // The concept matches without regard to case, and the third mistake is left out. Wrong methods
    // plus the missing procedure give the recurring-problem pattern, and 2 past views against 1
    // present view select the advice to use past experience.
    auto with_contrast = engine.analyze("parsing", ProcedureMap{}, {}, {c});
    EXPECT_EQ(traveler_observations(with_contrast.past_views),
              (std::vector<std::string>{"วิธีที่ผิด: split", "วิธีที่ผิด: regex"}));
    EXPECT_EQ(with_contrast.past_views[0].evidence, "เหตุผล: breaks quotes");
    EXPECT_EQ(with_contrast.pattern_across_time, "ปัญหาเกิดซ้ำเพราะขาดเครื่องมือ — ต้องสร้าง procedure ใหม่");
    EXPECT_EQ(with_contrast.recommendation, "ใช้ประสบการณ์จากอดีตมาปรับใช้");
}

TEST(TimeTravelerTest, StatsMeanOverEveryAnalysisBeyondTheKeptHistory) {
    TimeTravelerEngine engine;
    for (std::size_t i = 0; i < TimeTravelerEngine::HISTORY_LIMIT + 5; ++i) engine.analyze("x", ProcedureMap{});
    auto s = engine.stats();
    // Expects 1005, not the 1000 results kept, which shows that the total does not come from the
    // history. Each run gives 0, 1 and 2 views, so the means are exact.
    EXPECT_EQ(s["total_analyses"].get<std::size_t>(), TimeTravelerEngine::HISTORY_LIMIT + 5);
    EXPECT_DOUBLE_EQ(s["avg_views_per_era"]["present"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(s["avg_views_per_era"]["future"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(s["avg_views_per_era"]["past"].get<double>(), 0.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
