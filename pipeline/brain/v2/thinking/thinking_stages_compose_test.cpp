/*
 * Drives chain_stage, compose_stage and decompose_stage one at a time and checks which path
 * answered, through the method name, confidence, sources and text of the result. Each test fills a
 * ThinkingCollaborators with small scripted ports or a search lambda, moves it into a pipeline,
 * builds a context for one question and passes both to the stage. What a stage may use is decided
 * by which collaborators are set, so a null port is part of the set-up. The scripted ports ignore
 * their input and return fixed values, which ties an expected result to the stage's own rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/compose/composition_test_support.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_test_support.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Gives the same sentence for any question and leaves the second field empty, so chain_stage has
// no confidence from the engine to rely on.
struct StaticCausal : CausalPort {
    bool graph_loaded() const override { return true; }
    std::optional<CausalAnswer> answer(const std::string&) override {
        return CausalAnswer{"ฝนตกเพราะไอน้ำในเมฆควบแน่นจนหนักเกินกว่าจะลอยอยู่ได้", std::nullopt};
    }
};

// Builds a real engine over the rain entries with its other collaborators null. Its presence is
// what carries chain_stage past the "no_composition" exit; the tests that use it don't depend on
// one particular composed text.
std::shared_ptr<compose::CompositionEngine> small_composition() {
    using namespace compose::testing;
    return compose::CompositionEngine::create(shared_entries(rain_entries()), nullptr, nullptr, nullptr, nullptr,
                                              nullptr, tier_config(compose::HardwareTier::MINI),
                                              accelerator_with_free_gb(64.0));
}

TEST(ChainStage, GatesBeforeReasoning) {
    {
        // No composition engine ends the stage at once, even for a causal question.
        ThinkingCollaborators c;
        c.causal_engine = std::make_shared<StaticCausal>();
        // The collaborators are moved into the pipeline, so each scenario needs a fresh
        // ThinkingCollaborators.
        auto p = testing::stage_pipeline(std::move(c));
        auto ctx = testing::stage_context("ทำไมฝนถึงตกลงมาจากท้องฟ้าได้");
        EXPECT_EQ(chain_stage(*p, ctx).method, "no_composition");
    }
    ThinkingCollaborators c;
    c.composition = small_composition();
    c.causal_engine = std::make_shared<StaticCausal>();
    auto p = testing::stage_pipeline(std::move(c));
    auto short_ctx = testing::stage_context("why is sky blue");
    // Pins the length in code points, so that a later edit of the question fails here and not in
    // the gate check below. At 15 the question is refused although a causal engine is ready to
    // answer it.
    ASSERT_EQ(common::cp_length(short_ctx.question), 15u);
    EXPECT_EQ(chain_stage(*p, short_ctx).method, "question_too_short");
    // The causal answer's bare text counts as 0.5, raised by 0.1.
    auto ctx = testing::stage_context("ทำไมฝนถึงตกลงมาจากท้องฟ้าได้");
    auto r = chain_stage(*p, ctx);
    // Two outcomes are accepted, because either the causal engine or the composition engine may
    // supply the answer. The exact confidence and source are checked only for the causal one; for
    // the other, rfind with position 0 acts as a starts-with test on the method.
    if (r.method == "causal_engine") {
        EXPECT_NEAR(r.confidence, 0.6, 1e-9);
        EXPECT_EQ(r.sources, std::vector<std::string>{"causal_graph"});
    } else {
        EXPECT_EQ(r.method.rfind("composition:", 0), 0u) << r.method;
    }
}

// A plan with two steps, confidence 0.9 and four missing capabilities. Four is one more than the
// reply lists, which lets the test see the cut.
struct PlannedGoal : GoalBacktrackerPort {
    std::optional<GoalPlan> plan(const std::string&, const reasoning::ProcedureMap&) override {
        return GoalPlan{{"เตรียมดิน", "หว่านเมล็ด"}, 0.9, {"น้ำ", "แดด", "ปุ๋ย", "เวลา"}};
    }
};

TEST(ChainStage, HowToPlanListsStepsAndMissingCapabilities) {
    ThinkingCollaborators c;
    c.composition = small_composition();
    c.goal_backtracker = std::make_shared<PlannedGoal>();
    auto p = testing::stage_pipeline(std::move(c));
    auto ctx = testing::stage_context("ปลูกผักบุ้งในกระถางมีขั้นตอนอะไรบ้าง", "how_to");
    ctx.topic = "ปลูกผัก";
    auto r = chain_stage(*p, ctx);
    // Stops the test if another path answered, since the next line dereferences the answer.
    ASSERT_EQ(r.method, "goal_backtracker");
    // The heading comes from ctx.topic, not from the question. Steps are numbered from 1, and only
    // the first three missing capabilities appear, so "เวลา" is dropped.
    EXPECT_EQ(*r.answer, "วิธีทำ: ปลูกผัก\n1. เตรียมดิน\n2. หว่านเมล็ด\n\nหมายเหตุ: อาจต้องการ น้ำ, แดด, ปุ๋ย");
    // The plan's own 0.9 isn't passed through: the stage reports 0.7 for it.
    EXPECT_NEAR(r.confidence, 0.7, 1e-9);
}

// Makes time pass inside a port call. The port advances its own copy of the clock while the
// pipeline reads the original, so the test depends on copies of HandClock sharing one time.
struct ClockedPrinciple : AbstractionPort {
    testing::HandClock clock;
    explicit ClockedPrinciple(testing::HandClock c) : clock(std::move(c)) {}
    std::optional<Principle> principle_for(const std::vector<std::string>&) override {
        clock.advance(5.0);  // the step overruns the stage's deadline
        return std::nullopt;
    }
};
// Counts its calls, so a count of zero proves that the stage stopped before it reached procedure
// composition.
struct CountingComposer : ProcedureComposerPort {
    int calls = 0;
    ProcedureComposition auto_compose(const std::vector<std::string>&, const std::string&,
                                      const std::string&) override {
        ++calls;
        return {};
    }
};

TEST(ComposeStage, DeadlineAfterThePrincipleStep) {
    testing::HandClock clock;
    // This pointer is kept outside the collaborators because they are moved into the pipeline, and
    // the call count is read after the stage has run.
    auto composer = std::make_shared<CountingComposer>();
    ThinkingCollaborators c;
    c.abstraction = std::make_shared<ClockedPrinciple>(clock);
    c.composer_proc = composer;
    c.search_fn = [](const std::string&, int) {
        return std::vector<Json>{testing::kb_entry("a", "สั้น", 1.0), testing::kb_entry("b", "สั้น", 1.0)};
    };
    // Built directly and not through stage_pipeline, so that the hand-driven clock can be passed
    // in. No real time has to pass for the deadline to expire.
    auto p = std::make_unique<ThinkingPipeline>(std::make_shared<reasoning::ReasoningEngine>(), std::move(c),
                                                koopman::KoopmanObjects{}, clock.clock());
    auto ctx = testing::stage_context("อธิบายเรื่องที่ต้องใช้เวลานานมาก", "explain");
    // The deadline is checked after the principle step returns: five seconds have gone by on the
    // clock, so the stage gives up and the composer is not called.
    EXPECT_EQ(compose_stage(*p, ctx).method, "compose_deadline");
    EXPECT_EQ(composer->calls, 0);
}

TEST(ComposeStage, SingleBestAnswerThenExtractiveSummary) {
    const std::vector<Json> fixture = {
        testing::kb_entry("ฝน", "rain falls from clouds when drops grow heavy. clouds hold water vapour", 4.0),
        testing::kb_entry("เมฆ", "clouds form when air cools. vapour condenses on dust", 3.0),
        testing::kb_entry("ลม", "wind moves clouds across the sky. short", 2.0),
    };
    // Sentences are kept in entry order and joined by spaces without their full stops. The two
    // left out, "vapour condenses on dust" and "short", share no word with the question.
    EXPECT_EQ(extractive_summary(fixture, "why rain falls from clouds"),
              "rain falls from clouds when drops grow heavy clouds hold water vapour clouds form when air cools "
              "wind moves clouds across the sky");
    struct Case {
        double top_score;
        const char* method;
        double confidence;
    };
    // Only the top entry's score differs between the rows. At 5.0 that entry is returned alone
    // with 0.6; at 4.0 the stage falls back to summarising the entries with 0.5.
    for (const Case& k : {Case{5.0, "single_best_answer", 0.6}, Case{4.0, "extractive_summary", 0.5}}) {
        SCOPED_TRACE(k.method);
        std::vector<Json> results = fixture;
        results[0]["_search_score"] = k.top_score;
        ThinkingCollaborators c;
        c.search_fn = [results](const std::string&, int) { return results; };
        auto p = testing::stage_pipeline(std::move(c));
        auto ctx = testing::stage_context("why rain falls from clouds", "explain");
        auto r = compose_stage(*p, ctx);
        EXPECT_EQ(r.method, k.method);
        EXPECT_NEAR(r.confidence, k.confidence, 1e-9);
    }
}

// Coverage is the share of sub-questions that found an answer. Two of six gives 33% and is
// refused, three of six gives 50% and is accepted, so the cutoff lies between these values.
TEST(DecomposeStage, CoverageAndJoin) {
    struct Case {
        int solvable;
        const char* method;
        double confidence;
        const char* coverage;
    };
    // Four content keywords give six sub-questions: three adjacent pairs, then the first three words.
    for (const Case& k : {Case{2, "low_coverage", 0.0, "33%"}, Case{3, "decompose_compose:3/6", 0.65, "50%"}}) {
        SCOPED_TRACE(k.solvable);
        ThinkingCollaborators c;
        const int solvable = k.solvable;
        c.search_fn = [solvable](const std::string& q, int) {
            // These are the three adjacent pairs. The first "solvable" of them get an answer and
            // the single-word sub-questions find nothing, so k.solvable is exactly the number
            // answered.
            static const char* known[] = {"หนึ่ง สอง", "สอง สาม", "สาม สี่"};
            for (int i = 0; i < solvable; ++i)
                if (q == known[i])
                    return std::vector<Json>{testing::kb_entry(q, "คำตอบที่ยาวกว่ายี่สิบตัวอักษรแน่นอน " + q, 9)};
            return std::vector<Json>{};
        };
        auto p = testing::stage_pipeline(std::move(c));
        auto ctx = testing::stage_context("หนึ่ง สอง สาม สี่ คืออะไร");
        // The last two keywords are function words and must not produce sub-questions; otherwise
        // the total would no longer be six and both percentages would change.
        ctx.keywords = {"หนึ่ง", "สอง", "สาม", "สี่", "คือ", "ที่"};
        auto r = decompose_stage(*p, ctx);
        EXPECT_EQ(r.method, k.method);
        EXPECT_EQ(r.metadata["coverage"], k.coverage);
        if (r.success) {
            EXPECT_NEAR(r.confidence, k.confidence, 1e-9);
            EXPECT_EQ(r.sources, (std::vector<std::string>{"หนึ่ง สอง", "สอง สาม", "สาม สี่"}));
            // A part is written as its sub-question in bold, a colon and the answer found for it.
            // Only the start is compared.
            EXPECT_EQ(r.answer->rfind("**หนึ่ง สอง**: คำตอบที่ยาว", 0), 0u);
        }
    }
    // A long answer is cut at a sentence end where there is one: the 120 letters keep their full
    // stop and the 200 after it go.
    const std::string sentence = std::string(120, 'a') + ". " + std::string(200, 'b');
    EXPECT_EQ(cut_sub_answer(sentence), std::string(120, 'a') + ".");
    // Without a sentence end the cut falls after a space, and that space stays in the result.
    const std::string words = std::string(210, 'c') + " " + std::string(100, 'd');
    EXPECT_EQ(cut_sub_answer(words), std::string(210, 'c') + " ");
    // With neither a full stop nor a space the text comes back whole, so callers can't count on a
    // maximum length.
    const std::string solid(300, 'e');
    EXPECT_EQ(cut_sub_answer(solid), solid);
}

// A part is declared by what answered it, never by the part's own words: a fact about the largest planet
// found for the part "ใหญ่" of a question about the largest ocean makes the whole no answer to it.
TEST(DecomposeStage, APartIsDeclaredByWhatAnsweredIt) {
    const std::string planet = "ดาวเคราะห์ที่ใหญ่ที่สุดในระบบสุริยะคือดาวพฤหัสบดี มีเส้นผ่านศูนย์กลางราว 140,000 กิโลเมตร";
    const std::string ocean = "มหาสมุทรแปซิฟิกเป็นมหาสมุทรที่ใหญ่ที่สุดในโลก พื้นที่ราว 165 ล้านตารางกิโลเมตร";
    struct Case {
        const char* found_title;
        const std::string* found;
        bool answers;
    };
    for (const Case& k :
         {Case{"ดาวเคราะห์ที่ใหญ่ที่สุดในระบบสุริยะ", &planet, false}, Case{"มหาสมุทรที่ใหญ่ที่สุดในโลก", &ocean, true}}) {
        SCOPED_TRACE(k.found_title);
        ThinkingCollaborators c;
        // The query is ignored, so whichever sub-question is asked gets this one entry. The two
        // rows therefore differ only in what was found.
        c.search_fn = [k](const std::string&, int) {
            return std::vector<Json>{testing::kb_entry(k.found_title, *k.found, 9)};
        };
        auto p = testing::stage_pipeline(std::move(c));
        auto ctx = testing::stage_context("มหาสมุทรที่ใหญ่ที่สุดในโลกคืออะไร");
        ctx.keywords = {"มหาสมุทร", "ใหญ่", "ที่สุด", "โลก"};
        auto r = decompose_stage(*p, ctx);
        // The stage succeeds in both rows, the planet included. Refusing the off-topic fact is
        // left to reply_answers, which judges it from the provenance the stage attached.
        ASSERT_TRUE(r.success) << r.method;
        EXPECT_EQ(reasoning::reply_answers(ctx.question, *r.answer, r.provenance), k.answers)
            << r.provenance.to_dict().dump();
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
