/*
 * Checks that relaxing a stored procedure yields one variant per constraint, each lacking just
 * that constraint, and that failures are reported instead of stored. GoogleTest builds a new
 * fixture for each test, and its engine reads and writes the same store the test holds. Tests
 * therefore add procedures first, call the engine, then look in the store for the variants. The
 * engine's counters add up over the calls within one test, so the point at which statistics are
 * read matters.
 */
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Passing false for with_steps gives an empty step array, the one difference that makes the engine
// refuse to relax the procedure. The constraints are what each test varies.
store::Procedure relax_fixture_proc(const std::string& name, std::vector<std::string> constraints,
                                    bool with_steps = true) {
    const Json steps =
        with_steps ? Json::parse(R"([{"type": "RETURN", "args": {"value": "$xs"}}])") : Json::array();
    return store::make_procedure(name, "sorts", {"xs"}, steps,
                                 Json::parse(R"([{"inputs": {"xs": [2, 1]}, "expected": [2, 1]}])"),
                                 {"compare"}, {"sort"}, "algorithms", std::move(constraints));
}

// The store must stay declared before the engine: members are initialised in declaration order and
// the engine's initialiser uses the store.
struct RelaxFixture : ::testing::Test {
    std::shared_ptr<store::ProcedureStore> store = std::make_shared<store::ProcedureStore>();
    ConstraintRelaxation engine{store};
};

TEST_F(RelaxFixture, EachConstraintGivesOneStoredVariantWithoutIt) {
    store->add(relax_fixture_proc("sort_stable", {"must be stable", "O(n log n)"}));
    const auto results = engine.relax("sort_stable");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].new_procedure_name, "sort_stable_no_must_be_stable");
    // The name is lowercased and its spaces become underscores, while the parentheses stay, so
    // "O(n log n)" ends as "o(n_log_n)".
    EXPECT_EQ(results[1].new_procedure_name, "sort_stable_no_o(n_log_n)");
    EXPECT_EQ(results[0].description,
              "Created 'sort_stable_no_must_be_stable' without constraint 'must be stable'");

    const store::Procedure* a = store->get("sort_stable_no_must_be_stable");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->constraints, std::vector<std::string>{"O(n log n)"});
    EXPECT_EQ(a->description, "Relaxed from sort_stable (removed: must be stable)");
    EXPECT_EQ(a->tags, (std::vector<std::string>{"sort", "relaxed", "from:sort_stable"}));
    EXPECT_EQ(a->domain, "algorithms");
    EXPECT_EQ(a->requires_, std::vector<std::string>{"compare"});
    EXPECT_EQ(a->tests.size(), 1u);
    EXPECT_EQ(store->get("sort_stable_no_o(n_log_n)")->constraints,
              std::vector<std::string>{"must be stable"});

    // Relaxing again replaces the variants by name instead of adding more.
    engine.relax("sort_stable");
    // One original plus two variants.
    EXPECT_EQ(store->count(), 3u);
    // Both runs count in full, two constraints each time, although the second run only replaced
    // what the first had stored.
    EXPECT_EQ(engine.stats(),
              (Json{{"total_relaxations", 4}, {"valid_relaxations", 4}, {"validity_rate", "100.0%"}}));
}

TEST_F(RelaxFixture, NameKeepsTwentyCodePointsOfTheConstraint) {
    // The cut falls inside a word: the first twenty characters are "Must Preserve The Or", and the
    // rest of "Original Order" is dropped.
    EXPECT_EQ(relaxed_name("p", "Must Preserve The Original Order"), "p_no_must_preserve_the_or");
    // A Thai constraint is cut in characters, not bytes.
    EXPECT_EQ(relaxed_name("p", "ต้องเรียงลำดับให้คงที่เสมอไม่ว่ากรณีใด"), "p_no_ต้องเรียงลำดับให้คงท");
}

TEST_F(RelaxFixture, WithoutStepsEveryResultIsInvalidAndNothingIsStored) {
    store->add(relax_fixture_proc("empty", {"a", "b"}, false));
    const auto results = engine.relax("empty");
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_FALSE(r.is_valid);
        EXPECT_EQ(r.new_procedure_name, "");
        EXPECT_EQ(r.description, "Invalid: procedure 'empty' has no steps");
    }
    EXPECT_EQ(store->count(), 1u);
    // Refused attempts still count towards the total, so the rate here is 0 of 2.
    EXPECT_EQ(engine.stats()["total_relaxations"], 2);
    EXPECT_EQ(engine.stats()["valid_relaxations"], 0);
    EXPECT_EQ(engine.stats()["validity_rate"], "0.0%");
}

TEST_F(RelaxFixture, UnknownProceduresAndConstraints) {
    store->add(relax_fixture_proc("sort_stable", {"must be stable"}));
    store->add(relax_fixture_proc("free", {}));
    EXPECT_TRUE(engine.relax("nothing").empty());
    EXPECT_TRUE(engine.relax("free").empty());
    // An unknown procedure gives no result at all, whereas a known procedure with an unknown
    // constraint gives an invalid result carrying a reason.
    EXPECT_FALSE(engine.relax_one("nothing", "x").has_value());
    const auto missing = engine.relax_one("sort_stable", "fast");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->is_valid);
    EXPECT_EQ(missing->description, "constraint 'fast' not found in sort_stable");
    // None of the lookups above reached an actual relaxation, so the total is still zero, unlike
    // the procedure without steps, whose attempts are counted.
    EXPECT_EQ(engine.stats()["total_relaxations"], 0);
    EXPECT_EQ(engine.what_if_no("nothing", "x"), "procedure 'nothing' not found");
    EXPECT_EQ(engine.what_if_no("sort_stable", "fast"), "constraint 'fast' not in sort_stable");

    const auto one = engine.relax_one("sort_stable", "must be stable");
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(one->is_valid);
    EXPECT_EQ(one->to_dict(), (Json{{"original", "sort_stable"},
                                    {"removed", "must be stable"},
                                    {"new_name", "sort_stable_no_must_be_stable"},
                                    {"is_valid", true},
                                    {"description", one->description}}));
}

TEST_F(RelaxFixture, WhatIfNoDescribesRemainingConstraintsAndImpact) {
    store->add(relax_fixture_proc("sort_stable", {"Must be stable", "O(n)"}));
    EXPECT_EQ(engine.what_if_no("sort_stable", "Must be stable"),
              "Removing 'Must be stable' from 'sort_stable':\n"
              "  constraints: 2 -> 1\n"
              "  remaining: ['O(n)']\n"
              "  impact: ordering guarantees may be lost");
    store->add(relax_fixture_proc("single", {"O(n)"}));
    EXPECT_EQ(engine.what_if_no("single", "O(n)"),
              "Removing 'O(n)' from 'single':\n"
              "  constraints: 1 -> 0\n"
              "  no constraints left (fully relaxed)\n"
              "  impact: performance bounds removed, any algorithm allowed");

    // Each case pairs a constraint with the last line expected for it. The "thai text only" case
    // matches no keyword group and shows the fallback wording.
    struct Case {
        const char* constraint;
        const char* impact;
    };
    const Case cases[] = {
        {"keep memory small", "  impact: memory usage unbounded"},
        {"input must be validated", "  impact: safety/validation guarantees removed"},
        {"thai text only", "  impact: domain-specific constraint removed"},
        // The first matching group wins: "sort" comes before "time".
        {"sort in linear time", "  impact: ordering guarantees may be lost"},
    };
    for (const Case& c : cases) {
        // Adding under the same name replaces the previous "t", so each pass sees a procedure with
        // a single constraint.
        store->add(relax_fixture_proc("t", {c.constraint}));
        const std::string text = engine.what_if_no("t", c.constraint);
        // Takes the text after the last newline. If there were none, npos + 1 wraps to 0 and the
        // whole text is compared, so an error message would show up in the failure.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.impact) << c.constraint;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
