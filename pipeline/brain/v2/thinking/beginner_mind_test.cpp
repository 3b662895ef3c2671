/*
 * Pins the texts and numbers that a beginner's-mind analysis produces with no procedures, with two
 * matching ones, and over many seeds. Questions are drawn at random, so the tests compare exact
 * text just for the parts that do not depend on the draw and check the questions by shape and
 * distinctness.
 */
#include "pipeline/brain/v2/thinking/beginner_mind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

TEST(BeginnerMindTest, EmptyMapGivesFourGenericPerspectives) {
    BeginnerMindEngine engine(5);
    const BeginnerResult r = engine.analyze("sorting", reasoning::ProcedureMap());
    ASSERT_EQ(r.perspectives.size(), 4u);
    for (const FreshPerspective& f : r.perspectives) {
        EXPECT_EQ(f.assumption_challenged, "สมมติว่า sorting ต้องทำแบบเดิม");
        EXPECT_EQ(f.naive_approach, "ลองทำ sorting แบบตรงไปตรงมาที่สุด");
        // The drawn question itself is unknown here, but the topic is appended to whichever one
        // comes up.
        EXPECT_NE(f.question.find(" (sorting)"), std::string::npos);
    }
    EXPECT_TRUE(r.hidden_assumptions.empty());
    EXPECT_EQ(r.simplified_approach, "ลอง sorting แบบง่ายที่สุดที่นึกออก — ไม่ต้องมี pattern");
    // Four perspectives at 0.15 each and no assumptions.
    EXPECT_DOUBLE_EQ(r.confidence, 0.6);
    EXPECT_EQ(r.summary(), "Beginner's Mind: sorting | คำถาม: 4 | สมมติฐานซ่อน: 0");
}

TEST(BeginnerMindTest, HiddenAssumptionsOfAnExistingProcedure) {
    Json steps = Json::array();
    // Five steps put the procedure above the limit of three, which produces the first expected
    // assumption.
    for (int i = 0; i < 5; ++i) steps.push_back(Json{{"type", "RETURN"}, {"args", {{"value", i}}}});
    const store::Procedure heavy =
        store::make_procedure("quick_sort", "divide and conquer", {}, steps, Json::array(), {"partition"}, {},
                              "algorithm", {"in place", "no extra memory"});
    // Has no description, steps or constraints, so it adds no assumption and takes the wording for
    // a procedure without a description.
    store::Procedure bare;
    bare.name = "sort_bare";
    BeginnerMindEngine engine(9);
    const BeginnerResult r = engine.analyze("Sort data", reasoning::ProcedureMap({heavy, bare}));
    // The order is part of the check: steps, prerequisites, domain, then constraints as they were
    // given. The topic's capital "Sort" still matches both lower-case names.
    EXPECT_EQ(r.hidden_assumptions,
              (std::vector<std::string>{"สมมติว่า quick_sort ต้องมี 5 ขั้นตอน", "สมมติว่าต้องรู้ partition ก่อน",
                                        "สมมติว่า quick_sort ใช้ได้แค่ใน domain 'algorithm'", "สมมติว่า: in place",
                                        "สมมติว่า: no extra memory"}));
    // 0.6 for the questions plus 0.5 for five assumptions is 1.1, cut to 1.0.
    EXPECT_DOUBLE_EQ(r.confidence, 1.0);
    // Perspectives follow the order of the map, so index 0 belongs to quick_sort and index 1 to
    // sort_bare whatever questions were drawn.
    EXPECT_EQ(r.perspectives[0].assumption_challenged, "วิธีเดิม: divide and conquer");
    EXPECT_EQ(r.perspectives[0].naive_approach, "ลองทำ Sort data โดยไม่ทำตาม quick_sort");
    EXPECT_EQ(r.perspectives[1].assumption_challenged, "มี procedure sort_bare อยู่แล้ว");
    EXPECT_EQ(r.perspectives[1].naive_approach, "ลองทำ Sort data จากศูนย์");
    // Zero steps beat five, although sort_bare comes second in the map.
    EXPECT_EQ(r.simplified_approach, "เริ่มจาก sort_bare (0 ขั้น) แล้วลดให้น้อยลงอีก");
    EXPECT_EQ(engine.stats(),
              (Json{{"total_analyses", 1}, {"total_assumptions_found", 5}, {"total_questions", 4}}));
}

TEST(BeginnerMindTest, EveryDrawIsFourDistinctQuestions) {
    std::set<std::string> seen_first;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        BeginnerMindEngine engine(seed);
        const BeginnerResult r = engine.analyze("x", reasoning::ProcedureMap());
        // A set drops repeats, so a size of four shows that no question was drawn twice.
        std::set<std::string> distinct;
        for (const FreshPerspective& f : r.perspectives) distinct.insert(f.question);
        EXPECT_EQ(distinct.size(), 4u);
        // Gathers the opening question of each seed; a draw that ignored its seed would leave one
        // entry after twenty rounds.
        seen_first.insert(r.perspectives[0].question);
    }
    EXPECT_GT(seen_first.size(), 1u);  // the draw is random, not fixed
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
