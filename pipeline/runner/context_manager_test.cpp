/*
 * Checks how layers of context for a prompt are gathered, ordered, trimmed and summarised. The
 * fixture tests run build_context inside a temporary root, where environment variables steer a
 * fake memory program through its answer, exit code or delay, and the tests then read the
 * resulting layers and the program's log. The trimming and summary tests hand made-up layers or
 * text straight to the manager, with sizes chosen so that the token arithmetic can be followed by
 * hand at four code points to a token.
 */
#include "pipeline/runner/context_manager.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

class ContextManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The fakes directory comes first so that its programs win over installed ones of the same
        // name; the rest of PATH stays for ordinary tools.
        root.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root.set("FAKE_ZUMO_LOG", (root.path() / "zumo.log").string());
        // Values left in the caller's shell would otherwise change how the fake answers or how
        // long the manager waits.
        for (const char* v : {"FAKE_ZUMO_MEMORY", "FAKE_ZUMO_HANG", "FAKE_ZUMO_PROMPT_EXIT", "VELK_ZUMO_TIMEOUT"})
            root.unset(v);
    }
    void memory_answer(const std::string& text) {
        const fs::path file = root.path() / "memory.txt";
        common::write_atomic(file, text);
        root.set("FAKE_ZUMO_MEMORY", file.string());
    }
    // Gives null when no layer has the name. The result points at the list element, not at a copy,
    // so use it only while the manager lives and its layers stay unchanged.
    const ContextLayer* layer(const ContextManager& m, const std::string& name) {
        for (const auto& l : m.layers())
            if (l.name == name) return &l;
        return nullptr;
    }
    common::testing::TempRoot root;
};

TEST_F(ContextManagerTest, NothingGivenLeavesTheCoreMemoryLayerAlone) {
    ContextManager manager;
    const std::string context = manager.build_context();
    EXPECT_EQ(context, "<!-- context: core_memory (priority=0) -->\n" + manager.core_memory().to_context_string());
    EXPECT_EQ(manager.layers().size(), 1u);
    EXPECT_FALSE(fs::exists(root.path() / "zumo.log"));  // no query, no memory call
}

TEST_F(ContextManagerTest, LayersComeInPriorityOrderWithTaskHandoffAndMemory) {
    common::write_atomic(root.path() / "home" / ".claude" / "CLAUDE.md", "global rules");
    common::write_atomic(root.path() / "proj" / "CLAUDE.md", "project rules");
    memory_answer("  remembered fact\n");
    // The huge token limit keeps trimming out of the picture, so a layer absent here was never
    // built.
    ContextManager manager(root.path() / "proj", 1000000);
    manager.handoff("intake", "design", "demo", "Brief parsed", {"Use SQLite"}, {}, {"Auth open"});
    const std::string context = manager.build_context("Write the API", {{"stage", "build"}});

    std::vector<std::string> names;
    for (const auto& l : manager.layers()) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"core_memory", "global_claude_md", "project_claude_md", "task_context",
                                               "handoff_context", "memory_context"}));
    EXPECT_EQ(layer(manager, "task_context")->content,
              "## Current Task\n\nWrite the API\n\n### Task Metadata\n- **stage**: build");
    EXPECT_EQ(layer(manager, "handoff_context")->content,
              "## Handoff: intake -> design\nProject: demo\n\n### Summary\nBrief parsed\n\n### Key Decisions\n"
              "- Use SQLite\n\n### Pending Issues\n- Auth open");
    // The blanks and newline around the stored answer are gone: it is stripped before the heading
    // is put on top.
    EXPECT_EQ(layer(manager, "memory_context")->content, "## Memory Context\n\nremembered fact");
    EXPECT_NE(context.find("\n\n---\n\n<!-- context: global_claude_md (priority=1) -->\nglobal rules"),
              std::string::npos);
    // No separate query was passed, so the task text itself must have been sent to the memory
    // program.
    EXPECT_EQ(*common::read_text(root.path() / "zumo.log"), "prompt\nWrite the API\n--\n");
}

TEST_F(ContextManagerTest, OversizedMemoryAnswerIsCutToFiftyThousandCodePoints) {
    std::string answer;
    // Each of these letters takes three bytes in UTF-8, so a cut at 50,000 bytes would keep only
    // 16,666 whole letters and fail the comparison.
    for (int i = 0; i < 60000; ++i) answer += "ก";
    memory_answer(answer);
    ContextManager manager(std::nullopt, 1000000);
    // The task is empty, so the explicit query alone has to trigger the memory lookup.
    manager.build_context("", nullptr, std::string("thai"));
    const auto* memory = layer(manager, "memory_context");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->content, "## Memory Context\n\n" + common::cp_prefix(answer, 50000) + TRUNCATION_NOTICE);
}

TEST_F(ContextManagerTest, FailingMemoryProgramGivesNoLayer) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
    };
    for (const Case& c : {Case{"missing", "PATH", "/nonexistent"}, Case{"exit 1", "FAKE_ZUMO_PROMPT_EXIT", "1"},
                          Case{"hang", "FAKE_ZUMO_HANG", "1"}}) {
        common::testing::TempRoot scope;  // restores the variables after each case
        // An answer is ready in every case, so a missing layer can only come from the failure and
        // not from an empty reply.
        memory_answer("fact");
        scope.set("VELK_ZUMO_TIMEOUT", "0.3");
        scope.set(c.variable, c.value);
        ContextManager manager(std::nullopt, 1000000);
        manager.build_context("task");
        EXPECT_EQ(layer(manager, "memory_context"), nullptr) << c.name;
        EXPECT_NE(layer(manager, "task_context"), nullptr) << c.name;
    }
}

TEST(ContextTrim, RequiredLayersStayWholeAndSmallOptionalOnesStillFit) {
    const std::string big(40000, 'r');  // 10,000 tokens
    // The required layers need 20,000 tokens against a limit of 15,000, yet both stay whole and
    // only the optional one goes. Their counts are given as 0, so they have to be estimated from
    // the content; taken literally, all three would fit.
    auto over = ContextManager::trim_context(
        {{"opt", "x", 5, 0, false}, {"req_b", big, 2, 0, true}, {"req_a", big, 1, 0, true}}, 15000);
    ASSERT_EQ(over.size(), 2u);
    EXPECT_EQ(over[0].name, "req_a");
    EXPECT_EQ(over[1].content, big);

    // An optional layer that does not fit is skipped without ending the search: core, both ties
    // and small use 1 + 50 + 50 + 100 = 201 of 1,000 tokens, although huge comes before small.
    // Equal priorities keep their input order, hence tie_b before tie_a.
    auto fit = ContextManager::trim_context({{"core", "c", 0, 0, true},
                                             {"huge", "", 4, 10000, false},
                                             {"small", "", 5, 100, false},
                                             {"tie_b", "", 3, 50, false},
                                             {"tie_a", "", 3, 50, false}},
                                            1000);
    std::vector<std::string> names;
    for (const auto& l : fit) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"core", "tie_b", "tie_a", "small"}));
    EXPECT_EQ(estimate_tokens(""), 0);
    EXPECT_EQ(estimate_tokens("abc"), 1);
    // Eight letters make 2 tokens; counting their 24 bytes would give 6.
    EXPECT_EQ(estimate_tokens("กขคงจฉชซ"), 2);
}

TEST(ContextSummary, FillLevelDecidesHowMuchIsCondensed) {
    common::testing::TempRoot root;
    std::string earlier = "# Plan\nplain words\nWe decided on SQLite\n";
    while (common::cp_length(earlier) < 127) earlier += "z";
    earlier += "\n";  // 128 code points: the first 40 % of 320
    const std::string later(192, 'y');
    const std::string context = earlier + later;

    ContextManager at80(std::nullopt, 100);  // 320 chars = 80 tokens
    // At 80 % full only the first 128 code points are condensed, to the heading and the decision
    // line; the other 192 follow unchanged.
    EXPECT_EQ(at80.summarize_context(context),
              "## Summary of Earlier Context\n# Plan\nWe decided on SQLite\n\n---\n\n" + later);
    EXPECT_EQ(ContextManager(std::nullopt, 134).summarize_context(context), context);  // 60 %
    // A limit of 0 allows no fill percentage, so the text comes back as it is.
    EXPECT_EQ(ContextManager(std::nullopt, 0).summarize_context(context), context);
    // 80 tokens against 50 is over the limit, so the whole text is condensed and the plain run of
    // y is lost too.
    EXPECT_EQ(ContextManager(std::nullopt, 50).summarize_context(context), "# Plan\nWe decided on SQLite");
    // 192 letters are 48 tokens against 40, with no heading or decision to keep, so the opening is
    // used instead: 10 tokens, or 40 letters, plus a notice.
    EXPECT_EQ(ContextManager(std::nullopt, 40).summarize_context(later, 10), std::string(40, 'y') + "\n... [summarized]");
}

}  // namespace pipeline::runner
