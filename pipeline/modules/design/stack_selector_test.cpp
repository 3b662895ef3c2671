/*
 * Checks the selector's picks, rounded scores, reasons and summary text, first with the built-in
 * table and an empty spec, then with a budget, an unknown type, chosen layers and a custom table.
 * The expected scores follow from the default weights 0.4 and 0.6 and the table's matches, so
 * changing either means working them out again. expect_picks compares layer, key and score in
 * selection order.
 */
#include "pipeline/modules/design/stack_selector.h"

#include <gtest/gtest.h>

namespace pipeline::modules::design {
namespace {

struct StackPick {
    const char* layer;
    const char* key;
    double score;
};

void expect_picks(const StackSelectionResult& r, const std::vector<StackPick>& picks) {
    // Stops this helper when the counts differ, so the loop cannot index past the selections.
    ASSERT_EQ(r.selections.size(), picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) {
        SCOPED_TRACE(picks[i].layer);
        EXPECT_EQ(r.selections[i].layer, picks[i].layer);
        EXPECT_EQ(r.selections[i].tech_key, picks[i].key);
        EXPECT_DOUBLE_EQ(r.selections[i].score, picks[i].score);
    }
}

// An empty spec means intermediate, web_app, all layers and no budget. The database score is 0.4 *
// 0.9 + 0.6 * 0.9 = 0.9, shown as 0.90 in the summary, and the total is 350 + 3500 = 3850.
TEST(StackSelectorTest, DefaultsPickTheWebStackAndWriteTheSummary) {
    const StackSelectionResult r = StackSelector().select(common::Json::object());
    expect_picks(r, {{"backend", "nextjs_api", 0.92},
                     {"frontend", "nextjs", 0.92},
                     {"database", "postgresql", 0.9},
                     {"ai", "claude_api", 0.72}});
    EXPECT_DOUBLE_EQ(r.total_monthly_cost_thb, 3850.0);
    EXPECT_EQ(r.project_name, "unnamed-project");
    EXPECT_EQ(r.summary,
              "Tech Stack for **unnamed-project**:\n"
              "\n"
              "- **Backend**: Next.js API Routes (score: 0.92)\n"
              "- **Frontend**: Next.js (score: 0.92)\n"
              "- **Database**: PostgreSQL (score: 0.90)\n"
              "- **Ai**: Claude API (Anthropic) (score: 0.72)\n"
              "\n"
              "Estimated monthly cost: 3,850 THB");
    // PostgreSQL has four strengths in the table; the reason names only the first three.
    EXPECT_EQ(
        r.selections[2].reasons,
        (std::vector<std::string>{"Good match for intermediate developers (experience score: 0.9)",
                                  "Strong fit for web_app projects (project type score: 0.9)",
                                  "Key strengths: ACID, JSON support, extensions", "Monthly cost: 350 THB"}));
    EXPECT_EQ(r.selections[0].reasons.back(), "No additional monthly cost");
    EXPECT_EQ(r.to_dict()["selections"][0]["tech_name"], "Next.js API Routes");
}

TEST(StackSelectorTest, BudgetTypeLayersAndLevelChangeThePicks) {
    const StackSelector selector;
    // A budget of 0 rules out postgresql and claude_api, so the free entries win: sqlite with 0.4
    // * 0.8 + 0.6 * 0.5 = 0.62 and plovex_agents with 0.4 * 0.7 + 0.6 * 0.5 = 0.58.
    const StackSelectionResult free = selector.select({{"budget_thb", 0}, {"project_name", "Shop"}});
    expect_picks(free, {{"backend", "nextjs_api", 0.92},
                        {"frontend", "nextjs", 0.92},
                        {"database", "sqlite", 0.62},
                        {"ai", "plovex_agents", 0.58}});
    EXPECT_DOUBLE_EQ(free.total_monthly_cost_thb, 0.0);
    EXPECT_EQ(free.project_name, "Shop");

    // No column for api_service: every type score is 0.5 and experience alone decides (first wins ties).
    const StackSelectionResult api = selector.select({{"project_type", "api_service"}});
    expect_picks(api, {{"backend", "fastapi", 0.66},
                       {"frontend", "react", 0.66},
                       {"database", "postgresql", 0.66},
                       {"ai", "claude_api", 0.66}});

    // "mobile" is not in the table and gives no selection. The capitals in level and type are
    // lowered before the lookup, so fastapi gets 0.4 * 1.0 + 0.6 * 0.8 = 0.88.
    const StackSelectionResult one = selector.select({{"layers", {"mobile", "backend"}},
                                                      {"experience_level", "Advanced"},
                                                      {"project_type", "Data_Pipeline"},
                                                      {"name", "ETL"}});
    expect_picks(one, {{"backend", "fastapi", 0.88}});
    EXPECT_EQ(one.experience_level, "advanced");
    EXPECT_EQ(one.project_type, "data_pipeline");
    EXPECT_EQ(
        one.summary,
        "Tech Stack for **ETL**:\n\n- **Backend**: FastAPI (score: 0.88)\n\nEstimated monthly cost: 0 THB");

    // With only a cost given, the key stands in for the name and both matches are 0.5. That is
    // below the 0.8 needed for a match reason, so the cost is the only reason left.
    const StackSelector custom(common::parse_json(R"({"db": {"duck": {"monthly_cost_thb": 1234567}}})"));
    const StackSelectionResult c = custom.select(common::Json::object());
    ASSERT_EQ(c.selections.size(), 1u);
    EXPECT_EQ(c.selections[0].tech_name, "duck");
    EXPECT_EQ(c.selections[0].language, "unknown");
    EXPECT_EQ(c.selections[0].reasons, std::vector<std::string>{"Monthly cost: 1,234,567 THB"});
}

}  // namespace
}  // namespace pipeline::modules::design
