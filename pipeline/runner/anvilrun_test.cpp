/*
 * Exercises the runner's building blocks one at a time: prompt constants, the search for an
 * already saved project, the offline task plan, and settings read from YAML. The fixture tests
 * share one temporary root, into which they write project states or configuration files and then
 * question a runner built over it. The inline plan test needs no fixture because that method is
 * static. Expected values are spelled out as literals, so a changed threshold, default or message
 * shows up here first.
 */
#include "pipeline/runner/anvilrun.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/brain/cognition/adapters.h"
#include "pipeline/runner/anvilrun_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::RunnerFixture;

class AnvilrunUnitTest : public RunnerFixture {
protected:
    // A saved project whose folder exists.
    void saved_project(const std::string& slug, const std::string& brief) {
        PipelineProjectState s;
        s.project_name = "Old " + slug;
        s.project_slug = slug;
        // The search reuses a project only while this path exists, so it has to name the folder in
        // which the state is saved.
        s.project_path = (base() / slug).string();
        s.brief = brief;
        s.current_stage = "failed";
        StateManager(base()).save(s);
    }
};

TEST_F(AnvilrunUnitTest, BuildingARunnerRegistersItWithTheCognitionKit) {
    // The runner is built before the registry is created, because building it is what should make
    // "pipeline.dev" appear there.
    const auto runner = make_runner();
    const auto registry = brain::cognition::create_default_registry();
    bool listed = false;
    for (const auto& entry : registry.list_available()) {
        if (entry["name"] == "pipeline.dev") {
            listed = true;
            EXPECT_EQ(entry["available"], true);
        }
    }
    // Without this check the test would pass when the loop met no such entry at all.
    EXPECT_TRUE(listed);
    EXPECT_EQ(CODEGEN_SYSTEM_PROMPT.substr(0, 72),
              "You are a Python code generator. Your ONLY job is to output code files.\n");
    // The prompt is pinned by its first 72 characters, newline included, and by its number of line
    // breaks, so edits to later wording that keep the line count pass.
    EXPECT_EQ(common::count_of(CODEGEN_SYSTEM_PROMPT, "\n"), 7u);
    EXPECT_EQ(runner->client().system_prompt(), CODEGEN_SYSTEM_PROMPT);
    EXPECT_EQ(CODEGEN_EXTRA_FLAGS, std::vector<std::string>{"--no-session-persistence"});
}

TEST_F(AnvilrunUnitTest, DuplicateGuardReusesBySlugPrefixOrCloseEnoughWords) {
    const auto runner = make_runner();
    // With nothing saved yet, the search must come back empty rather than fail.
    EXPECT_FALSE(runner->find_existing_project("anything", "a brief").has_value());

    // The two projects separate the rules: "zzz-words" shares no prefix with any new slug, so only
    // its brief can match, while the brief "unrelated" leaves "shop-app" reachable by slug alone.
    saved_project("zzz-words", "alpha bravo charlie delta echo");
    saved_project("shop-app", "unrelated");
    struct Case {
        const char* slug;
        const char* brief;
        const char* found;  // "" = none
    };
    // The score is shared words over all distinct words of both briefs. In the "new-three" row,
    // counting all nine words would give 4 of 10, or 0.4, and no match; with the five ignored
    // words left out it is 4 of 5, or 0.8. The "new-four" row reaches 5 of 5 only if case is
    // ignored and hyphen, underscore and slash all split words.
    const Case cases[] = {
        {"shop-app", "x", "shop-app"},                  // saved under the slug
        {"shop", "x", "shop-app"},                      // the new slug is a prefix of a saved one
        {"shop-app-v2", "x", "shop-app"},               // a saved slug is a prefix of the new one
        // 4 shared of 6 words: 0.67 reuses; 3 of 5 (exactly 0.6) does not.
        {"new-one", "alpha bravo charlie delta foxtrot", "zzz-words"},
        {"new-two", "alpha bravo charlie", ""},
        // Stop words and words under three characters do not count.
        {"new-three", "the and alpha bravo charlie delta ไป ab for", "zzz-words"},
        {"new-four", "Alpha-BRAVO_charlie/delta echo", "zzz-words"},
    };
    for (const auto& c : cases) {
        const auto found = runner->find_existing_project(c.slug, c.brief);
        EXPECT_EQ(found ? found->project_slug : "", c.found) << c.slug << " / " << c.brief;
    }
    // A close match whose folder is gone is not reused.
    auto state = *StateManager(base()).load("zzz-words");
    state.project_path = (root_.path() / "gone").string();
    common::write_atomic(base() / "zzz-words" / ".pipeline_state.json", state.to_dict().dump());
    // Same slug and brief as the 0.67 row that matched above, so only the missing folder can
    // explain the refusal.
    EXPECT_FALSE(runner->find_existing_project("new-one", "alpha bravo charlie delta foxtrot").has_value());
}

TEST(AnvilrunInlinePlanTest, FeaturesBecomeAChainOfTasksOrTheBriefWhenUndefined) {
    // Longer than the 60 characters a task name takes from the brief, so the cut is visible while
    // the description keeps all 100.
    const std::string brief(100, 'b');
    // The text "To be defined" counts as no feature, and so does the empty list further down; both
    // fall back to a single task made from the brief.
    const Json undefined = Anvilrun::inline_plan({{"core_features", {"To be defined"}}}, brief);
    ASSERT_EQ(undefined["tasks"].size(), 1u);
    EXPECT_EQ(undefined["tasks"][0],
              Json({{"id", "task_1"},
                    {"name", "Implement: " + std::string(60, 'b')},
                    {"description", brief},
                    {"priority", "high"},
                    {"estimated_hours", 4.0},
                    {"dependencies", Json::array()}}));
    EXPECT_EQ(Anvilrun::inline_plan({{"core_features", Json::array()}}, "short")["tasks"][0]["name"],
              "Implement: short");

    const Json four = Anvilrun::inline_plan(
        {{"core_features", {"menu", "orders", {{"name", "สมาชิก"}, {"level", 2}}, "reports"}}}, brief);
    ASSERT_EQ(four["tasks"].size(), 4u);
    // Four tasks at 4.0 hours each.
    EXPECT_EQ(four["estimated_total_hours"], 16.0);
    EXPECT_EQ(four["tasks"][2]["name"], "Implement: สมาชิก");
    // A feature given as an object is named by its "name", and the whole object becomes the
    // description, with its key order and Thai text kept as they are.
    EXPECT_EQ(four["tasks"][2]["description"], R"({"name": "สมาชิก", "level": 2})");
    // Each task depends on the one before it, so the third waits for "task_2". Priority drops from
    // high to medium between the third and the fourth.
    EXPECT_EQ(four["tasks"][2]["dependencies"], Json::array({"task_2"}));
    EXPECT_EQ(four["tasks"][2]["priority"], "high");
    EXPECT_EQ(four["tasks"][3]["priority"], "medium");
}

TEST_F(AnvilrunUnitTest, ChecklistsAndSettingsComeFromTheConfigurationFolder) {
    {
        // The configuration folder does not exist yet: a missing checklist passes with zero items.
        // The inner scope ends this runner before the next make_runner() replaces the streams it
        // points to.
        const auto runner = make_runner();
        EXPECT_EQ(runner->run_checklist("pre_code", {{"x", true}}),
                  Json::parse(R"({"passed": true, "total": 0, "checked": 0, "missing_required": []})"));
        EXPECT_EQ(runner->max_prompt_chars(), Anvilrun::MAX_PROMPT_CHARS);
    }
    fs::create_directories(config_dir() / "checklists");
    std::ofstream(config_dir() / "checklists" / "pre_code.yaml") << "checklist:\n"
                                                                    "  - item: Git repo initialized\n"
                                                                    "    required: true\n"
                                                                    "  - item: Tech Stack ถูกเลือกแล้ว\n"
                                                                    "    required: true\n"
                                                                    "  - item: Nice to have\n"
                                                                    "    required: false\n";
    std::ofstream(config_dir() / "checklists" / "pre_deploy.yaml") << "checklist: [unclosed\n";
    std::ofstream(config_dir() / "pipeline.yaml") << "safety:\n  max_prompt_chars: 1234\nreview:\n  max_retries: 0\n"
                                                     "browser_test:\n  enabled: false\n";
    std::ofstream(config_dir() / "tech_stacks.yaml") << "backend:\n  flask:\n    name: Flask\n";
    const auto runner = make_runner();
    // The Thai item is not in the answers at all, which counts as unchecked, and being required it
    // fails the list. "Nice to have" is unchecked too but optional, so it adds to the total and
    // not to the missing ones.
    EXPECT_EQ(runner->run_checklist("pre_code", {{"Git repo initialized", true}, {"Nice to have", false}}),
              Json::parse(R"({"passed": false, "total": 3, "checked": 1,
                              "missing_required": ["Tech Stack ถูกเลือกแล้ว"]})"));
    EXPECT_EQ(runner->run_checklist("pre_deploy", Json::object())["total"], 0);  // unparsable: empty
    EXPECT_EQ(runner->max_prompt_chars(), 1234u);
    EXPECT_EQ(runner->max_review_retries(), Anvilrun::MAX_REVIEW_RETRIES);  // zero leaves the constant
    EXPECT_EQ(runner->config()["browser_test"]["enabled"], false);
    // The contents of tech_stacks.yaml sit under their own key, while those of pipeline.yaml are
    // at the top level.
    EXPECT_EQ(runner->config()["tech_stacks"]["backend"]["flask"]["name"], "Flask");
}

TEST_F(AnvilrunUnitTest, BrokenPipelineSettingsAreIgnored) {
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "pipeline.yaml") << "safety: [1, 2\n";
    const auto runner = make_runner();
    EXPECT_EQ(runner->max_prompt_chars(), Anvilrun::MAX_PROMPT_CHARS);
    // A file that cannot be parsed leaves an empty object, not null, so lookups by key still have
    // an object to work on.
    EXPECT_EQ(runner->config(), Json::object());
}

}  // namespace
}  // namespace pipeline::runner
