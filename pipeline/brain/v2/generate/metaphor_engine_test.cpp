/*
 * Exercises the metaphor engine on small in-memory procedure stores. Apart from the pure
 * similarity check, the tests fill a store through the two helpers or `make_procedure`, hand its
 * address to an engine and compare matches, role mappings, counters or the stored copy with exact
 * values. The store is declared before the engine because the engine keeps only a pointer to it.
 * Search counters belong to one engine and add up across its calls, so the order of the searches
 * inside a test matters to the expected totals.
 */
#include "pipeline/brain/v2/generate/metaphor_engine.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::generate {
namespace {

using common::Json;
using Words = std::vector<std::string>;

// Arguments stay empty because the searches compare step types alone; the types {"LOOP", "RETURN"}
// become two steps and give the fingerprint LOOP-RETURN.
Json steps_of(const Words& types) {
    Json out = Json::array();
    for (const auto& t : types) out.push_back({{"type", t}, {"args", Json::object()}});
    return out;
}

// Leaves the description empty, so a match in these tests can come only from name, tags, domain or
// step types.
store::Procedure proc(const std::string& name, const Words& types, const std::string& domain,
                      Words params = {}, Words tags = {}) {
    return store::make_procedure(name, "", std::move(params), steps_of(types), Json::array(), {},
                                 std::move(tags), domain);
}

TEST(MetaphorEngineTest, SimilarityIsCommonSubsequenceOverLongerLength) {
    struct Case {
        Words a, b;
        double want;
    };
    // The first row shares LOOP and RETURN, 2 of 3 steps. The second divides by the longer length,
    // so 2 shared steps give 2/4. In the third only one step can be kept in order, hence 1/2 even
    // though both sides hold the same types.
    const Case cases[] = {
        {{"LOOP", "CONDITION", "RETURN"}, {"LOOP", "ASSIGN", "RETURN"}, 2.0 / 3.0},
        {{"TRANSFORM", "RETURN"}, {"LOOP", "TRANSFORM", "CONDITION", "RETURN"}, 0.5},
        {{"RETURN", "LOOP"}, {"LOOP", "RETURN"}, 0.5},
        {{}, {"RETURN"}, 0.0},
        {{"CALL"}, {"RETURN"}, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(sequence_similarity(c.a, c.b), c.want);
}

TEST(MetaphorEngineTest, StructureSearchRanksExcludesDomainAndExplains) {
    store::ProcedureStore ps;
    ps.add(proc("count_items", {"LOOP", "ASSIGN", "RETURN"}, "math"));
    // Shares no step type with the searched fingerprint, and the next one has no steps at all;
    // neither may appear among the matches.
    ps.add(proc("route", {"CALL"}, "net"));
    ps.add(proc("empty", {}, "math"));
    ps.add(proc("check_all", {"LOOP", "CONDITION", "RETURN"}, "logic"));
    MetaphorEngine engine(nullptr, &ps);
    auto matches = engine.find_by_structure("LOOP-CONDITION-RETURN");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].source_procedure, "check_all");
    EXPECT_DOUBLE_EQ(matches[0].similarity, 1.0);
    EXPECT_EQ(matches[1].source_procedure, "count_items");
    EXPECT_EQ(matches[1].reasoning,
              "shared step types: ['LOOP', 'RETURN']; source domain=math, fingerprint=LOOP-ASSIGN-RETURN");
    // The dictionary rounds to three places, while the match itself keeps the full 2/3.
    EXPECT_EQ(matches[1].to_dict()["similarity"], 0.667);
    // Excluding "logic" removes the perfect match, so the weaker one moves up to first place.
    auto only = engine.find_by_structure("LOOP-CONDITION-RETURN", std::string("logic"), 5);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].source_procedure, "count_items");
    EXPECT_TRUE(engine.find_by_structure("").empty());
    // The empty fingerprint still counts as a search, which makes three; the matches add up as 2 +
    // 1 + 0 = 3.
    EXPECT_EQ(engine.stats(), (Json{{"total_searches", 3}, {"metaphors_found", 3}}));
}

TEST(MetaphorEngineTest, MetaphorUsesReferenceOrDefaultFingerprintAndMapsRoles) {
    store::ProcedureStore ps;
    ps.add(proc("schedule_jobs", {"LOOP", "CONDITION", "RETURN"}, "ops", {"job", "worker"}, {"timetable"}));
    ps.add(proc("sum_list", {"LOOP", "TRANSFORM", "RETURN"}, "math", {"items"}));
    ps.add(proc("double_it", {"TRANSFORM", "RETURN"}, "math", {"x"}));
    MetaphorEngine engine(nullptr, &ps);

    // No keyword names a procedure: three keywords reference a loop, two a plain transform.
    auto three = engine.find_metaphor({"class", "room", "slot"}, std::nullopt, 1);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].source_procedure, "sum_list");
    // The source has a single parameter, so the words after "class" have no partner and are
    // dropped.
    EXPECT_EQ(three[0].role_mapping, (NameMapping{{"items", "class"}}));
    auto two = engine.find_metaphor({"class", "room"}, std::nullopt, 1);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].source_procedure, "double_it");
    // Two `find_metaphor` calls give four searches: each call adds two to the counter.
    EXPECT_EQ(engine.stats()["total_searches"], 4);

    // A tag match picks the schedule as reference; its own domain is excluded only when asked.
    auto tagged = engine.find_metaphor({"Timetable", "class", "room"}, std::nullopt, 1);
    // "Timetable" meets the tag "timetable" whatever its case, and the role mapping below keeps
    // the word as the caller wrote it.
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0].source_procedure, "schedule_jobs");
    EXPECT_EQ(tagged[0].role_mapping, (NameMapping{{"job", "Timetable"}, {"worker", "class"}}));
    EXPECT_EQ(engine.map_roles(*ps.get("schedule_jobs"), {"class", "room", "slot"}),
              (NameMapping{{"job", "class"}, {"worker", "room"}}));
    // With fewer words than parameters the mapping just ends: "worker" gets no entry.
    EXPECT_EQ(engine.map_roles(*ps.get("schedule_jobs"), {"class"}), (NameMapping{{"job", "class"}}));
}

TEST(MetaphorEngineTest, TransferRenamesParametersInArgumentsAndTagsTheCopy) {
    store::ProcedureStore ps;
    // Parameter names appear here as bare text, as "$" references and inside nested values. "jobs"
    // only begins with a mapped name and must survive unchanged, as must the number 3.
    const Json steps =
        Json::array({{{"type", "ASSIGN"}, {"args", {{"var", "job"}, {"expr", "$job"}}}},
                     {{"type", "TRANSFORM"},
                      {"args",
                       {{"op", "concat"},
                        {"args", {"$job", "jobs", {{"x", "$worker"}}, Json::array({"$job"}), 3}},
                        {"result_var", "job"}}}},
                     {{"type", "RETURN"}, {"args", {{"value", {{"inner", {{"deep", "$job"}}}}}}}}});
    ps.add(store::make_procedure("assign_jobs", "give jobs", {"job", "worker", "day"}, steps, Json::array(),
                                 {}, {"ops"}, "ops"));
    MetaphorEngine engine(nullptr, &ps);
    auto r =
        engine.transfer("assign_jobs", "assign_classes", "school", {{"job", "class"}, {"worker", "room"}});
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.adaptations, (Words{"copied 3 steps from 'assign_jobs'",
                                    "remapped params: {'job': 'class', 'worker': 'room'}",
                                    "created 'assign_classes' in domain 'school'"}));
    const store::Procedure* made = ps.get("assign_classes");
    ASSERT_NE(made, nullptr);
    // "day" is not in the mapping, so it keeps both its name and its position.
    EXPECT_EQ(made->params, (Words{"class", "room", "day"}));
    // Without tags from the caller the copy inherits those of the source, followed by the two that
    // record its origin.
    EXPECT_EQ(made->tags, (Words{"ops", "metaphor", "from:assign_jobs"}));
    EXPECT_EQ(made->domain, "school");
    EXPECT_EQ(made->description, "Transferred from assign_jobs (ops -> school)");
    EXPECT_EQ(made->steps[0].args, (Json{{"var", "class"}, {"expr", "$class"}}));
    EXPECT_EQ(made->steps[1].args["args"],
              Json::array({"$class", "jobs", {{"x", "$room"}}, Json::array({"$job"}), 3}));
    EXPECT_EQ(made->steps[1].args["result_var"], "class");
    EXPECT_EQ(made->steps[2].args["value"]["inner"]["deep"], "$class");
    EXPECT_EQ(r.to_dict()["new_procedure"], "assign_classes");

    auto tagged = engine.transfer("assign_jobs", "plain", "x", {}, Words{"new"});
    // An empty mapping writes no line about remapped parameters, which leaves the copy and create
    // lines.
    EXPECT_EQ(tagged.adaptations.size(), 2u);
    // Tags given by the caller replace the inherited "ops"; the two origin tags are still
    // appended.
    EXPECT_EQ(ps.get("plain")->tags, (Words{"new", "metaphor", "from:assign_jobs"}));
    EXPECT_EQ(ps.get("plain")->steps[0].args["expr"], "$job");
}

TEST(MetaphorEngineTest, TransferFromUnknownSourceFailsAndAddsNothing) {
    store::ProcedureStore ps;
    MetaphorEngine engine(nullptr, &ps);
    auto r = engine.transfer("x", "y", "d");
    EXPECT_FALSE(r.success);
    // The failure reason travels in `adaptations`, as the result has no separate error field.
    EXPECT_EQ(r.adaptations, (Words{"error: source 'x' not found"}));
    EXPECT_EQ(ps.count(), 0u);
    MetaphorEngine own;  // absent stores are new empty ones
    EXPECT_TRUE(own.find_metaphor({"a"}).empty());
    // A single `find_metaphor` call adds two searches even when the store is empty and nothing
    // matches.
    EXPECT_EQ(own.stats()["total_searches"], 2);
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
