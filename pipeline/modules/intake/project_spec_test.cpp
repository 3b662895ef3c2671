/*
 * Checks that a project specification becomes a map with a fixed key order, that enumeration texts
 * are matched strictly, and that loosely typed JSON values are read predictably. Each test builds
 * its own values in memory, so the tests share no state and can run in any order. The first covers
 * the way out of the record through `to_dict`; the other two cover the way in, from texts and JSON
 * values to enumerations, lists, numbers and flags.
 */
#include "pipeline/modules/intake/project_spec.h"

#include <gtest/gtest.h>

namespace pipeline::modules::intake {
namespace {

TEST(ProjectSpecTest, ToDictListsEveryFieldInOrderWithEnumerationValues) {
    ProjectSpec spec;
    // All three enumerations are moved off their defaults, so a map that ignored the record and
    // wrote the defaults would fail below.
    spec.project_type = ProjectType::data_pipeline;
    spec.complexity = Complexity::enterprise;
    spec.priority = Priority::scale;
    spec.core_features = {"login"};
    const common::Json d = spec.to_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // Comparing whole vectors checks names, order and count at once, so adding, dropping or moving
    // a field in `to_dict` means changing this list too.
    EXPECT_EQ(keys, (std::vector<std::string>{"project_name",
                                              "project_slug",
                                              "description",
                                              "project_type",
                                              "complexity",
                                              "priority",
                                              "target_users",
                                              "problem_statement",
                                              "existing_solutions",
                                              "differentiator",
                                              "core_features",
                                              "nice_to_have",
                                              "preferred_stack",
                                              "integrations",
                                              "existing_repos",
                                              "budget_monthly_thb",
                                              "timeline_days",
                                              "must_run_on",
                                              "uses_plovex_agents",
                                              "uses_memory",
                                              "uses_training",
                                              "raw_brief",
                                              "clarification_questions",
                                              "confidence_score"}));
    EXPECT_EQ(d["project_type"], "data_pipeline");
    EXPECT_EQ(d["complexity"], "enterprise");
    EXPECT_EQ(d["priority"], "scale");
    EXPECT_EQ(d["core_features"], common::Json::array({"login"}));
    // Never set above, so this also pins the default of 30 days.
    EXPECT_EQ(d["timeline_days"], 30);
    // A budget of 0.0 has to stay a floating-point number in the map and not turn into the integer
    // 0.
    EXPECT_TRUE(d["budget_monthly_thb"].is_number_float());
}

TEST(ProjectSpecTest, EnumerationsAcceptOnlyTheirExactValues) {
    EXPECT_EQ(project_type_from("ai_agent"), ProjectType::ai_agent);
    // Matching is case-sensitive, and the check on "prod" below shows that a prefix is not enough
    // either.
    EXPECT_FALSE(project_type_from("Web_App"));
    EXPECT_EQ(complexity_from("simple"), Complexity::simple);
    EXPECT_FALSE(complexity_from(""));
    EXPECT_EQ(priority_from("production"), Priority::production);
    EXPECT_FALSE(priority_from("prod"));
}

TEST(ProjectSpecTest, LooseValuesReadAsTextsListsNumbersAndFlags) {
    using common::Json;
    EXPECT_EQ(text_list(Json("one feature")), (std::vector<std::string>{"one feature"}));
    EXPECT_TRUE(text_list(Json("")).empty());
    EXPECT_TRUE(text_list(Json()).empty());
    EXPECT_EQ(text_list(Json::array({"a", 2})), (std::vector<std::string>{"a", "2"}));
    // One input text and the number expected from it, with nullopt for a text that must be
    // refused. The rows include surrounding spaces, an exponent (1e3 gives 1000), a missing
    // leading digit, and 1e999, which is too large for a double.
    struct Row {
        const char* text;
        std::optional<double> number;
    };
    // Only finite decimal notation counts; anything else leaves the field at its default.
    for (const Row& row : std::vector<Row>{{" 0.8 ", 0.8},  {" 7 ", 7.0},        {"1e3", 1000.0}, {"-3.5", -3.5},
                                           {".5", 0.5},     {"inf", std::nullopt}, {"nan", std::nullopt},
                                           {"0x10", std::nullopt}, {"Infinity", std::nullopt}, {"1e999", std::nullopt},
                                           {"1e", std::nullopt},   {".", std::nullopt},     {"", std::nullopt}}) {
        EXPECT_EQ(number_of(Json(row.text)), row.number) << row.text;
    }
    EXPECT_EQ(number_of(Json(3)), 3.0);
    EXPECT_FALSE(number_of(Json("high")));
    // A boolean must not slip through as 1.
    EXPECT_FALSE(number_of(Json(true)));
    EXPECT_FALSE(number_of(Json::array()));
    EXPECT_TRUE(truthy(Json("x")));
    EXPECT_FALSE(truthy(Json(0)));
    EXPECT_FALSE(truthy(Json::array()));
    EXPECT_TRUE(field(Json::array(), "k").is_null());
}

}  // namespace
}  // namespace pipeline::modules::intake
