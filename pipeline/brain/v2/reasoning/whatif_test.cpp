/*
 * Checks the what-if engine on small hand-made procedure maps, with expected values worked out by
 * hand: how the cascade grows and stops, which procedures count as relevant, how the totals add up
 * and how wording maps to impact. A new engine for each engine test keeps the history and totals
 * independent between tests.
 */
#include "pipeline/brain/v2/reasoning/whatif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Passes the name for the first two arguments and leaves the rest empty, since the engine reads
// just the name and the tags.
store::Procedure whatif_fixture_proc(const std::string& name, std::vector<std::string> tags) {
    return store::make_procedure(name, name, {}, Json::array(), Json::array(), {}, std::move(tags));
}

// Only "sort" is a word of the hypothesis, so each level has one consequence. Depth 2 has
// probability 0.5, which is not above the threshold, so the cascade depth stays 1 and the
// confidence is (0.75 + 0.5) / 2.
TEST(WhatIfEngineTest, AddingACacheCascadesOneLevelThenTurnsNegative) {
    WhatIfEngine engine;
    const ProcedureMap procs(
        {whatif_fixture_proc("sort", {"sort"}), whatif_fixture_proc("parse_json", {"json"})});
    const WhatIfResult r = engine.analyze("ถ้าเพิ่ม cache ใน sort", procs);
    ASSERT_EQ(r.consequences.size(), 2u);
    EXPECT_EQ(r.consequences[0].description, "การเปลี่ยนแปลง sort จาก: ถ้าเพิ่ม cache ใน sort");
    EXPECT_EQ(r.consequences[0].impact, "positive");
    EXPECT_DOUBLE_EQ(r.consequences[0].probability, 0.75);
    EXPECT_EQ(r.consequences[0].depth, 1);
    EXPECT_EQ(r.consequences[0].source_procedure, "sort");
    // The depth-2 trigger starts with "การเปลี่ยนแปลง", whose "เปลี่ยน" reads as negative.
    EXPECT_EQ(r.consequences[1].impact, "negative");
    EXPECT_DOUBLE_EQ(r.consequences[1].probability, 0.5);
    EXPECT_EQ(r.consequences[1].depth, 2);
    EXPECT_EQ(r.cascade_depth, 1);
    EXPECT_DOUBLE_EQ(r.confidence, 0.625);
    EXPECT_EQ(r.summary(), "ถ้า ถ้าเพิ่ม cache ใน sort: ผลดี 1, ผลเสีย 1, ลึก 1 ชั้น");
}

// "merge_sort" is found by its name part "merge" and "lookup" by its tag "Cache", which is
// lower-cased before the comparison; "unrelated" matches neither way.
TEST(WhatIfEngineTest, RelevanceBySplitNameOrTagAndItsCascadeSize) {
    WhatIfEngine engine;
    const ProcedureMap procs({whatif_fixture_proc("merge_sort", {}), whatif_fixture_proc("lookup", {"Cache"}),
                              whatif_fixture_proc("unrelated", {"io"})});
    const WhatIfResult r = engine.analyze("what if we remove the cache before merge", procs);
    // Two relevant procedures: 2 consequences at depth 1 and 2 × 2 at depth 2.
    ASSERT_EQ(r.consequences.size(), 6u);
    // Each depth-2 trigger repeats the hypothesis inside its text, so "remove" is still found
    // there.
    for (const Consequence& c : r.consequences) EXPECT_EQ(c.impact, "negative") << c.description;  // "remove"
    // Within a level the consequences follow the order of the procedure map.
    EXPECT_EQ(r.consequences[0].source_procedure, "merge_sort");
    EXPECT_EQ(r.consequences[1].source_procedure, "lookup");
}

TEST(WhatIfEngineTest, NothingRelevantAndTheRunningStats) {
    WhatIfEngine engine;
    const ProcedureMap procs({whatif_fixture_proc("sort", {"sort"})});
    const WhatIfResult none = engine.analyze("ถ้าฝนตก", procs);
    EXPECT_TRUE(none.consequences.empty());
    EXPECT_EQ(none.cascade_depth, 0);
    EXPECT_DOUBLE_EQ(none.confidence, 0.0);
    EXPECT_EQ(none.summary(), "ถ้า ถ้าฝนตก: ผลดี 0, ผลเสีย 0, ลึก 0 ชั้น");
    // "ลบ" is negative from the first level on.
    const WhatIfResult removed = engine.analyze("ลบ sort", procs);
    EXPECT_EQ(removed.consequences.front().impact, "negative");
    // The repeated scenario yields one entry but still runs, so this call adds three analyses to
    // the two before it. The three "ลบ sort" runs give 2 consequences each and the others none,
    // hence 6 / 5 below.
    const auto compared = engine.compare_scenarios({"ลบ sort", "ถ้าฝนตก", "ลบ sort"}, procs);
    ASSERT_EQ(compared.size(), 2u);
    EXPECT_EQ(compared[0].first, "ลบ sort");
    EXPECT_EQ(engine.history().size(), 5u);
    EXPECT_EQ(engine.stats(),
              (Json{{"total_analyses", 5}, {"max_depth", 3}, {"avg_consequences", 6.0 / 5.0}}));
}

TEST(WhatIfEngineTest, ImpactWordsNegativeFirst) {
    struct Case {
        const char* trigger;
        const char* impact;
    };
    // The first case holds a word of both lists; "Optimize" needs the lower-casing to match.
    const Case cases[] = {{"improve and break it", "negative"},
                          {"Optimize", "positive"},
                          {"ปรับปรุง", "positive"},
                          {"rename", "neutral"}};
    for (const Case& c : cases) EXPECT_EQ(impact_of_trigger(c.trigger), c.impact) << c.trigger;
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
