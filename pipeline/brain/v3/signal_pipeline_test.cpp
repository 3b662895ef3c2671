/*
 * Tests SignalPipeline with a real embedding engine and small lambdas in place of the outside
 * functions. Most tests run process and compare stages_run, the answer and the confidence, which
 * together show the path taken: full run with retry, early end after embed or retrieve, or
 * recovery from a throwing function. One test calls embed_stage and retrieve_stage directly to see
 * the signals before process uses them. The last checks the rule list and is_hex_id on their own.
 */
#include "pipeline/brain/v3/signal_pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/test_support.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {
namespace {

class SignalPipelineTest : public ::testing::Test {
  protected:
    // The engine is built from the path of root and the address of encoder, so both are declared
    // before it and destroyed after it.
    common::testing::TempRoot root;
    TripleEncoder encoder;
    CompositeEmbeddingEngine engine{root.path() / "roreze3", &encoder};

    // The null compression manager gives each pipeline its own empty store, so no test here meets
    // a cache hit by accident.
    SignalPipeline with(RetrieveFn r, ReasonFn rs = nullptr, GenerateFn g = nullptr) {
        return SignalPipeline(&engine, nullptr, std::move(r), std::move(rs), std::move(g));
    }
};

// The default source "kb" is one that the evidence check accepts.
Signal sig(std::string text, double strength, std::string source = "kb") {
    Signal s;
    s.text = std::move(text);
    s.strength = strength;
    s.source = std::move(source);
    return s;
}

TEST_F(SignalPipelineTest, EmptyRunPassesEveryStageAndEndsWithoutAnAnswer) {
    SignalPipeline p(&engine);
    const PipelineContext ctx = p.process("ทำไมฟ้าสีฟ้า");
    // The list shows stages that ran, not ones that succeeded: reason and generate found nothing
    // to work with, and the retry follows because verify failed at confidence 0.
    EXPECT_EQ(ctx.stages_run, (std::vector<std::string>{"embed", "retrieve", "reason", "generate", "verify",
                                                        "reason_retry"}));
    EXPECT_EQ(ctx.answer, "");
    EXPECT_EQ(ctx.confidence, 0.0);
    EXPECT_EQ(ctx.metadata["intent"], "explain");
    EXPECT_FALSE(ctx.metadata.contains("domain"));
    // No signal means no evidence, and a confidence of 0 fails both checks that ask for 0.3.
    EXPECT_EQ(ctx.metadata["constitution_failed"],
              common::Json::array({"evidence", "intent_match", "confidence_threshold"}));
    EXPECT_EQ(ctx.metadata["constitution_passed"],
              common::Json::array({"language_match", "no_contradiction"}));
    EXPECT_FALSE(ctx.metadata.contains("error"));
}

TEST_F(SignalPipelineTest, RetrieveMapsAndTheAnswerRule) {
    const std::string long_text = "แมวเป็นสัตว์เลี้ยงลูกด้วยนมที่คนนิยมเลี้ยง";
    auto p = with([&](const std::string&, const CompositeVector* v) {
        EXPECT_NE(v, nullptr);
        // Given out of order on purpose: sorting must yield 0.85, 0.84, 0.7, 0.5. The first id has
        // 24 characters and would pass the length test, so only the hex check keeps it from being
        // the answer.
        return std::vector<RetrieveItem>{
            common::Json{{"answer", long_text + " (ไม่มีคะแนน)"}},                  // 0.5: never the answer
            common::Json{{"text", "0123456789abcdef01234567"}, {"score", 0.85}},  // a hex id: skipped
            sig("a1b2c3d4e5f6", 0.84),                                            // short id: skipped
            common::Json{{"text", long_text}, {"strength", 0.7}, {"source", "core_facts"}},
        };
    });
    const StageResult r = [&] {
        PipelineContext ctx;
        ctx.question = "แมวคืออะไร";
        // Must come before retrieve_stage, or the retriever above would receive a null vector.
        p.embed_stage(ctx);
        return p.retrieve_stage(ctx);
    }();
    ASSERT_EQ(r.signals.size(), 4u);
    EXPECT_EQ(r.signals[0].strength, 0.85);
    EXPECT_EQ(r.signals[3].strength, 0.5);
    EXPECT_EQ(r.signals[3].source, "external");
    EXPECT_EQ(r.answer, long_text);
    EXPECT_EQ(r.confidence, 0.7);
    EXPECT_EQ(r.method, "merged_4_signals");

    // With only the strength-less map, nothing qualifies.
    auto q = with([&](const std::string&, const CompositeVector*) {
        return std::vector<RetrieveItem>{common::Json{{"answer", long_text}}};
    });
    PipelineContext ctx;
    ctx.question = "x";
    // embed_stage is left out here, so only the outside item is considered, and its default
    // strength of 0.5 is not above 0.5.
    EXPECT_EQ(q.retrieve_stage(ctx).answer, "");
}

TEST_F(SignalPipelineTest, StrongRetrievalEndsTheRunAndEvidencePasses) {
    const std::string text = "Paris is the capital city of France.";
    auto p = with([&](const std::string&, const CompositeVector*) {
        return std::vector<RetrieveItem>{sig(text, 0.93, "core_facts")};
    });
    const auto ctx = p.process("What is the capital of France?");
    // 0.93 reaches the 0.9 limit, so reason, generate and verify do not run.
    EXPECT_EQ(ctx.stages_run, (std::vector<std::string>{"embed", "retrieve"}));
    EXPECT_EQ(ctx.answer, text);
    EXPECT_EQ(ctx.confidence, 0.93);

    auto weak = with([&](const std::string&, const CompositeVector*) {
        return std::vector<RetrieveItem>{sig(text, 0.6, "kb")};
    });
    const auto c2 = weak.process("capital of France?");
    // Below 0.9 the retrieve answer is not taken; reason takes the top signal at 0.8 x 0.6, and below
    // 0.5 generate joins the signal texts at 0.4, which does not lower the confidence.
    EXPECT_EQ(c2.stages_run, (std::vector<std::string>{"embed", "retrieve", "reason", "generate", "verify"}));
    // Joining a single signal gives its text unchanged, so the generated answer equals the one
    // from reason.
    EXPECT_EQ(c2.answer, text);
    EXPECT_NEAR(c2.confidence, 0.48, 1e-12);
    // The "kb" source satisfies the evidence check and 0.48 is above 0.3, so nothing fails and no
    // retry follows.
    EXPECT_EQ(c2.metadata["constitution_failed"], common::Json::array());
}

TEST_F(SignalPipelineTest, OutsideStageFunctionsAndTheirFailures) {
    auto p =
        with([](const std::string&,
                const CompositeVector*) -> std::vector<RetrieveItem> { throw std::runtime_error("down"); },
             [](const PipelineContext&) -> std::variant<StageResult, common::Json> {
                 return common::Json{{"answer", "เหตุผลจากภายนอก"}, {"confidence", 0.4}};
             },
             [](const PipelineContext&) -> std::variant<StageResult, std::string> {
                 return std::string("ข้อความที่สร้าง");
             });
    // The retriever's exception is caught in its stage and leaves no signals. Reason then answers
    // at 0.4, which is below 0.5 and so brings in generate, whose plain string counts as 0.5.
    const auto ctx = p.process("คำถาม");
    // Verify fails (no evidence) but at 0.5 there is no retry.
    EXPECT_EQ(ctx.stages_run,
              (std::vector<std::string>{"embed", "retrieve", "reason", "generate", "verify"}));
    EXPECT_EQ(ctx.answer, "ข้อความที่สร้าง");  // generate's answer replaces reason's
    EXPECT_EQ(ctx.confidence, 0.5);

    // With no retriever, no reason function and an empty store there is no answer after reason, so
    // generate is sure to be called.
    auto broken =
        with(nullptr, nullptr, [](const PipelineContext&) -> std::variant<StageResult, std::string> {
            throw 42;  // not a std::exception: reaches the pipeline's own guard
        });
    PipelineContext out;
    EXPECT_NO_THROW(out = broken.process("คำถาม"));
    EXPECT_EQ(out.metadata["error"], "unknown failure");
}

TEST_F(SignalPipelineTest, NearIdenticalStoredVectorIsACacheHit) {
    auto compression = std::make_shared<AdaptiveCompressionManager>();
    // The same engine embeds the same text for the store and for the question, so the similarity
    // is about 1, above the 0.95 limit. The id given here comes back inside the answer marker.
    compression->add_vector(engine.embed("แมวคืออะไร", "cat0001"), cosine_sim_fn());
    SignalPipeline p(&engine, compression);
    const auto ctx = p.process("แมวคืออะไร");
    EXPECT_EQ(ctx.stages_run, (std::vector<std::string>{"embed"}));
    EXPECT_EQ(ctx.answer, "[cache hit: cat0001]");
    EXPECT_NEAR(ctx.confidence, 1.0, 1e-9);
}

TEST(ConstitutionTest, FiveRulesInOrder) {
    const auto& rules = constitution_rules();
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].name, "Evidence Required");
    EXPECT_EQ(rules[0].description, "คำตอบต้องมี evidence จาก RETRIEVE");
    EXPECT_EQ(rules[4].id, "confidence_threshold");
    EXPECT_EQ(rules[4].description, "confidence ≥ 0.3");
    PipelineContext ctx;
    for (const char* source : {"kb", "core_facts", "chromadb"}) {
        // The low strength of 0.1 shows that only the source decides this check.
        ctx.signals = {sig("x", 0.1, source)};
        EXPECT_TRUE(rules[0].check(ctx)) << source;
    }
    // A source that merely begins with "kb" is not accepted, however strong the signal.
    ctx.signals = {sig("x", 0.9, "kb_keyword")};
    EXPECT_FALSE(rules[0].check(ctx));
    // Eight characters is the shortest id accepted; one capital letter or a shorter text is
    // refused.
    EXPECT_TRUE(is_hex_id("deadbeef"));
    EXPECT_FALSE(is_hex_id("Deadbeef"));
    EXPECT_FALSE(is_hex_id("dead"));
}

}  // namespace
}  // namespace pipeline::brain::v3
