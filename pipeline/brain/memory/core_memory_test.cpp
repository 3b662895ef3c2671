/*
 * Exercises CoreMemory from construction to disk: blocks are filled with text of known length,
 * then the rendered context, the cut contents, the token totals or the reloaded file are compared
 * with exact values. The trimming tests depend on the arithmetic of code points, four to a token,
 * and on the three dots that a halved block gains. The file tests each work in a temporary root of
 * their own, so saved and damaged files do not meet. Expected strings are spelled out in full, so
 * a change in block order, limits, markers or indentation shows up here.
 */
#include "pipeline/brain/memory/core_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

// One-byte characters, so size() equals the code-point count where a test checks a limit.
std::string core_chars(std::size_t n, char c = 'x') { return std::string(n, c); }

// An empty block leaves no trace in the rendering, not even its [name] line, so four blocks still
// give just the two markers.
TEST(CoreMemoryTest, FreshMemoryRendersTheTwoMarkerLinesOnly) {
    CoreMemory mem;
    EXPECT_EQ(mem.to_context_string(), "<core_memory>\n</core_memory>");
    ASSERT_EQ(mem.blocks().size(), 4u);
    EXPECT_EQ(mem.blocks()[1].name, "tech_stack");
    EXPECT_EQ(mem.blocks()[1].max_chars, 800);
    EXPECT_TRUE(mem.blocks()[1].required);
    EXPECT_FALSE(mem.blocks()[3].required);
    EXPECT_FALSE(mem.get_block("nope").has_value());
}

TEST(CoreMemoryTest, BlocksAreCutToTheirLimitsInCodePoints) {
    CoreMemory mem;
    mem.set_block("tech_stack", core_chars(900));
    EXPECT_EQ(mem.get_block("tech_stack")->size(), 800u);
    // This letter takes three bytes in UTF-8. The limit of 600 code points therefore leaves 1800
    // bytes, the length passed to substr below; a limit counted in bytes would keep 200 letters.
    std::string thai;
    for (int i = 0; i < 700; ++i) thai += "ก";
    mem.set_block("constraints", thai);
    EXPECT_EQ(common::cp_length(*mem.get_block("constraints")), 600u);
    mem.set_block("extra", core_chars(1500));
    EXPECT_EQ(mem.get_block("extra")->size(), 1000u);
    EXPECT_FALSE(mem.blocks().back().required);
    // Set last but rendered first: the order of the text follows the block list, not the order of
    // the set_block calls. key_decisions is still empty and so has no header in the expected text.
    mem.set_block("project_config", "cfg");
    EXPECT_EQ(mem.to_context_string(), "<core_memory>\n[project_config]\ncfg\n[tech_stack]\n" +
                                           core_chars(800) + "\n[constraints]\n" + thai.substr(0, 1800) +
                                           "\n[extra]\n" + core_chars(1000) + "\n</core_memory>");
}

TEST(CoreMemoryTest, TrimHalvesTheLongestOptionalBlockUntilTheBudgetFits) {
    CoreMemory mem;
    mem.set_block("project_config", core_chars(100));
    mem.set_block("key_decisions", core_chars(1200, 'k'));
    mem.set_block("constraints", core_chars(600, 'c'));
    // The start is 1900 characters, or 475 tokens. Each step keeps half the code points, rounded
    // down, and adds three dots, which count as content in the next step.
    mem.trim_to_budget(100);
    // key_decisions 1200 -> 603 -> 304, constraints 600 -> 303, key_decisions -> 155, constraints -> 154 (102
    // tokens with the required 100), key_decisions -> 80: 334 characters, 83 tokens.
    EXPECT_EQ(mem.total_tokens(), 83);
    // The last halving started from 155 characters, dots included: 155 / 2 is 77, plus the new
    // dots. The old dots fall in the discarded half, so they do not pile up.
    EXPECT_EQ(*mem.get_block("key_decisions"), core_chars(77, 'k') + "...");
    EXPECT_EQ(*mem.get_block("constraints"), core_chars(151, 'c') + "...");
    EXPECT_EQ(*mem.get_block("project_config"), core_chars(100));

    CoreMemory first;
    first.set_block("key_decisions", core_chars(1200, 'k'));
    first.set_block("constraints", core_chars(600, 'c'));
    first.trim_to_budget(
        300);  // 1800 chars = 450 tokens; one halving of key_decisions gives 1203 = 300 tokens
    // 1203 / 4 is 300.75, and rounding down is what makes the total fit, so trimming stops after
    // one step and constraints stays whole.
    EXPECT_EQ(*first.get_block("key_decisions"), core_chars(600, 'k') + "...");
    EXPECT_EQ(*first.get_block("constraints"), core_chars(600, 'c'));
}

TEST(CoreMemoryTest, ShortBlocksAreEmptiedAndRequiredOnlyStops) {
    // At 30 and 39 characters (7 and 9 tokens) the block is over budget and is emptied outright;
    // at 40 it is halved instead. The pair 39 and 40 pins the boundary between the two.
    struct Case {
        std::size_t chars;
        std::string after;
    } cases[] = {{30, ""}, {39, ""}, {40, core_chars(20) + "..."}};
    for (const auto& c : cases) {
        CoreMemory mem;
        mem.set_block("constraints", core_chars(c.chars));
        mem.trim_to_budget(5);  // one step: 40 characters are 10 tokens, 23 are 5
        EXPECT_EQ(*mem.get_block("constraints"), c.after) << c.chars;
    }
    // The required block alone is 250 tokens, so a budget of 10 cannot be met. The optional block
    // goes from 100 to 53 to 29 characters and is then emptied, after which nothing may be cut.
    CoreMemory required_only;
    required_only.set_block("project_config", core_chars(1000));
    required_only.set_block("constraints", core_chars(100));
    required_only.trim_to_budget(10);  // must end, leaving the required block alone
    EXPECT_EQ(required_only.get_block("project_config")->size(), 1000u);
    EXPECT_EQ(*required_only.get_block("constraints"), "");
}

TEST(CoreMemoryTest, FromPipelineStateFillsTheBlocks) {
    const Json state = {{"project_name", "shop"},
                        {"brief", "sell things"},
                        {"tech_stack", {{"backend", "FastAPI"}, {"ภาษา", "ไทย"}}},
                        {"decisions", {"use postgres", "REST"}},
                        {"constraints", "no cloud"}};
    // The three shapes are rendered differently: an object becomes JSON indented by two spaces
    // with non-ASCII text escaped, a list becomes "- " lines, and a plain string is taken as it
    // is.
    const auto mem = CoreMemory::from_pipeline_state(state);
    EXPECT_EQ(*mem.get_block("project_config"), "Project: shop\nsell things");
    EXPECT_EQ(
        *mem.get_block("tech_stack"),
        "{\n  \"backend\": \"FastAPI\",\n  \"\\u0e20\\u0e32\\u0e29\\u0e32\": \"\\u0e44\\u0e17\\u0e22\"\n}");
    EXPECT_EQ(*mem.get_block("key_decisions"), "- use postgres\n- REST");
    EXPECT_EQ(*mem.get_block("constraints"), "no cloud");
    // A brief without a project name gets the placeholder "unknown"; with neither present the
    // block stays empty, so it adds nothing to the context.
    EXPECT_EQ(*CoreMemory::from_pipeline_state({{"brief", "b"}}).get_block("project_config"),
              "Project: unknown\nb");
    EXPECT_EQ(*CoreMemory::from_pipeline_state(Json::object()).get_block("project_config"), "");
}

TEST(CoreMemoryTest, SaveAndLoadRoundTripWithThaiKeptRaw) {
    common::testing::TempRoot root;
    CoreMemory mem;
    mem.set_block("constraints", "ห้ามใช้คลาวด์");
    mem.set_block("notes", "n");
    mem.save(root.path());
    const auto text = *common::read_text(root.path() / ".core_memory.json");
    EXPECT_NE(text.find("ห้ามใช้คลาวด์"), std::string::npos);
    EXPECT_EQ(text.substr(0, 4), "[\n  ");
    const auto back = CoreMemory::load(root.path());
    ASSERT_EQ(back.blocks().size(), 5u);
    // Comparing by index checks that the added block "notes" keeps its place at the end as well as
    // its values.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(back.blocks()[i].to_dict(), mem.blocks()[i].to_dict());
}

TEST(CoreMemoryTest, DamagedFileGivesDefaultsAndIsMovedAside) {
    // In turn: broken JSON, an object where a list is due, a block without its name, an unknown
    // key, and a max_chars of the wrong type.
    const char* bodies[] = {"{not json", "{\"name\": \"x\"}", "[{\"content\": \"no name\"}]",
                            "[{\"name\": \"a\", \"colour\": \"red\"}]",
                            "[{\"name\": \"a\", \"max_chars\": \"big\"}]"};
    for (const char* body : bodies) {
        common::testing::TempRoot root;
        { std::ofstream(root.path() / ".core_memory.json") << body; }
        // The stream above is a temporary, so the body is flushed and the file closed before load
        // reads it.
        const auto mem = CoreMemory::load(root.path());
        EXPECT_EQ(mem.blocks().size(), 4u) << body;
        EXPECT_FALSE(std::filesystem::exists(root.path() / ".core_memory.json")) << body;
        int aside = 0;
        // rfind with position 0 tests for a prefix; what follows "corrupt-" is left open. The
        // moved file must still hold the damaged text unchanged, so that it can be recovered by
        // hand.
        for (const auto& e : std::filesystem::directory_iterator(root.path()))
            if (e.path().filename().string().rfind(".core_memory.json.corrupt-", 0) == 0) {
                ++aside;
                EXPECT_EQ(*common::read_text(e.path()), body);
            }
        EXPECT_EQ(aside, 1) << body;
    }
    // A missing file is the normal first run and gives the defaults too.
    common::testing::TempRoot empty;
    EXPECT_EQ(CoreMemory::load(empty.path()).blocks().size(), 4u);
}

}  // namespace
}  // namespace pipeline::brain::memory
