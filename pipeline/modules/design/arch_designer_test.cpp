/*
 * Runs the designer on small JSON specs and compares options, Thai explanation, diagram and the
 * document handed to zumo with exact values. The fixture puts a fake zumo first on PATH and sends
 * its log to a temporary directory, so a test can run a whole design and then read back what was
 * sent. Each test goes through design_of, and expect_options checks the options in order. The
 * expected figures rest on the pattern table's base complexity and cost, so a change there has to
 * be carried over here.
 */
#include "pipeline/modules/design/arch_designer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_support.h"

namespace pipeline::modules::design {
namespace {

namespace fs = std::filesystem;

// The fake zumo first on PATH, logging every call.
class ArchitectureDesignerTest : public ::testing::Test {
  protected:
    // The environment has to be ready before design runs zumo. A missing PATH gets a system
    // default, because a null pointer may not be appended to a std::string, and the two switches
    // of the fake are cleared so that values left in the caller's shell cannot change a result.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        root_.set("PATH",
                  std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        for (const char* v : {"FAKE_ZUMO_HANG", "FAKE_ZUMO_ADD_EXIT"}) root_.unset(v);
    }
    // Gives an empty string when the log does not exist.
    std::string arch_zumo_log() const {
        std::ifstream in(root_.path() / "zumo.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static ArchitectureDoc design_of(const char* spec_json) {
        return ArchitectureDesigner().design(common::parse_json(spec_json));
    }
    common::testing::TempRoot root_;
};

struct ArchExpected {
    const char* id;
    double complexity;
    int64_t days;
    double cost;
};

// ASSERT_EQ leaves only this helper, which keeps the indexing below in range; the calling test
// goes on.
void expect_options(const ArchitectureDoc& doc, const std::vector<ArchExpected>& expected) {
    ASSERT_EQ(doc.options.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(doc.options[i].option_id, expected[i].id);
        EXPECT_DOUBLE_EQ(doc.options[i].complexity_score, expected[i].complexity);
        EXPECT_EQ(doc.options[i].time_estimate_days, expected[i].days);
        EXPECT_DOUBLE_EQ(doc.options[i].monthly_cost_thb, expected[i].cost);
    }
}

// Without a team size api_frontend_split is not offered. Serverless stays behind the dearer
// modular monolith because options follow table order, not cost. Each cost here is the base plus
// one percent, as 500 gives 505, and the days are three per point of complexity.
TEST_F(ArchitectureDesignerTest, EmptySpecOffersThreeOptionsAndRecommendsTheMonolith) {
    const ArchitectureDoc doc = design_of("{}");
    expect_options(doc, {{"opt_1_monolith", 1.0, 3, 505.0},
                         {"opt_2_modular_monolith", 2.0, 6, 1212.0},
                         {"opt_3_serverless", 4.0, 12, 808.0}});
    EXPECT_EQ(doc.recommendation, "opt_1_monolith");
    EXPECT_EQ(doc.recommendation_reason,
              "แนะนำ **Monolith** (ID: opt_1_monolith)\n"
              "\n"
              "เหตุผล:\n"
              "- Complexity score: 1.0/10\n"
              "- ระยะเวลาประมาณ: 3 วัน\n"
              "- ค่าใช้จ่ายรายเดือนประมาณ: 505 บาท\n"
              "\n"
              "เปรียบเทียบ:\n"
              "  - Monolith: complexity=1.0, days=3, cost=505 THB <-- แนะนำ\n"
              "  - Modular Monolith: complexity=2.0, days=6, cost=1,212 THB\n"
              "  - Serverless: complexity=4.0, days=12, cost=808 THB");
    const auto& first = doc.options[0];
    EXPECT_EQ(
        first.description,
        "Single deployable unit.  All frontend, backend, and database logic live in one codebase.  Simple to "
        "develop & deploy, ideal for small\u2011to\u2011medium projects.");
    EXPECT_EQ(first.frontend,
              common::parse_json(R"({"framework":"Jinja2 / server-rendered","separate":false})"));
    EXPECT_EQ(first.pros.size(), 3u);
    EXPECT_EQ(first.cons.size(), 2u);
    EXPECT_EQ(
        first.diagram_mermaid,
        "graph TD\n    User[\"User / Browser\"]\n    FE[\"Jinja2 / server-rendered\"]\n    BE[\"FastAPI\"]\n"
        "    DB[(\"SQLite / PostgreSQL\")]\n\n    User --> FE\n    FE --> BE\n    BE --> DB");
    const common::Json d = doc.to_dict();
    EXPECT_TRUE(d["selected_option"].is_null());
    EXPECT_EQ(d["options"][1]["option_id"], "opt_2_modular_monolith");
}

TEST_F(ArchitectureDesignerTest, FilterByScaleTeamAndBudget) {
    struct Case {
        const char* name;
        const char* spec;
        std::vector<ArchExpected> options;
    };
    // The expected days fit complexity * 6 / team size, as for two people when no size is given,
    // with halves going to the even number: 1.5 gives 4.5 and so 4, 2.5 gives 7.5 and so 8, and
    // 3.0 with a team of four gives 4.5 and again 4. A budget below every pattern still leaves the
    // monolith, while 900 drops the patterns at 1200 and 2500.
    const Case cases[] = {
        {"one feature to be defined",
         R"({"core_features": ["To be defined"]})",
         {{"opt_1_monolith", 1.5, 4, 505.0},
          {"opt_2_modular_monolith", 2.5, 8, 1212.0},
          {"opt_3_serverless", 4.5, 14, 808.0}}},
        {"mvp in capitals",
         R"({"scale": "MVP"})",
         {{"opt_1_monolith", 1.0, 3, 505.0}, {"opt_2_modular_monolith", 2.0, 6, 1212.0}}},
        {"team of four",
         R"({"team_size": 4, "expected_users": 0})",
         {{"opt_1_monolith", 1.0, 2, 500.0},
          {"opt_2_modular_monolith", 2.0, 3, 1200.0},
          {"opt_3_api_frontend_split", 3.0, 4, 2500.0},
          {"opt_4_serverless", 4.0, 6, 800.0}}},
        {"budget below every pattern", R"({"budget_thb": 400})", {{"opt_1_monolith", 1.0, 3, 505.0}}},
        {"login and pay",
         R"({"features": ["User Login", "Pay online"], "budget_thb": 900})",
         {{"opt_1_monolith", 4.0, 12, 505.0}, {"opt_2_serverless", 7.0, 21, 808.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_options(design_of(c.spec), c.options);
    }
    // Double quotes stay in the API path but become single quotes in the diagram, where a double
    // quote would end the Mermaid label.
    const ArchitectureDoc doc = design_of(R"({"features": ["User Login", "Pay-online \"fast\""]})");
    EXPECT_EQ(doc.options[0].apis[0],
              common::parse_json(
                  R"({"path":"/api/user_login","method":"GET","description":"Endpoint for User Login"})"));
    EXPECT_EQ(doc.options[0].apis[1]["path"], "/api/pay_online_\"fast\"");
    EXPECT_NE(doc.options[0].diagram_mermaid.find("    BE --> F1[\"Pay-online 'fast'\"]"), std::string::npos);
    EXPECT_THROW(design_of(R"({"team_size": "two"})"), std::invalid_argument);
}

TEST_F(ArchitectureDesignerTest, DiagramShowsTheFirstSixFeaturesAndZumoGetsThaiJson) {
    const ArchitectureDoc doc = design_of(R"({"features": ["a", "b", "c", "d", "e", "f", "g"]})");
    const std::string& diagram = doc.options[0].diagram_mermaid;
    EXPECT_NE(diagram.find("    BE --> F5[\"f\"]"), std::string::npos);
    EXPECT_EQ(diagram.find("F6"), std::string::npos);
    // The bare diagram has nine lines and so eight line breaks; each of the six features drawn
    // adds one.
    EXPECT_EQ(std::count(diagram.begin(), diagram.end(), '\n'), 8 + 6);
    const std::string log = arch_zumo_log();
    // The prefix is asserted first because substr throws when the log is shorter than it. The four
    // characters that follow the document in the log are cut off before parsing.
    ASSERT_EQ(log.rfind("addsrc\narch_designer\n", 0), 0u);
    const std::string document = log.substr(std::string("addsrc\narch_designer\n").size());
    const common::Json sent = common::parse_json(document.substr(0, document.size() - 4));
    EXPECT_EQ(sent, doc.to_dict());
    EXPECT_NE(document.find("ง่ายต่อการพัฒนาและ deploy"), std::string::npos);
    EXPECT_NE(document.find("\"recommendation\": \"opt_1_monolith\""), std::string::npos);
}

TEST_F(ArchitectureDesignerTest, MissingZumoStillReturnsTheDocument) {
    // With the fakes' directory gone from PATH, a zumo that cannot be started must not cost the
    // caller the document.
    root_.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(design_of("{}").recommendation, "opt_1_monolith");
}

}  // namespace
}  // namespace pipeline::modules::design
