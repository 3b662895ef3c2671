// The cognitive engine over the deterministic n-gram encoder: the owner's command, the four decisions,
// per-chat boards across threads, and a build without any encoder.

#include "pipeline/brain/v2/cognitive/engine.h"

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/cognitive/fake_encoder_test_support.h"

namespace pipeline::brain::v2::cognitive {
namespace {

using common::Json;

// A fixed lead-in followed by the message itself, so a test comparing against it has to send
// exactly that message as the owner's command.
constexpr const char* OWNER_REASON = "คำสั่งคุณชลิต: ลุยเลย ทำเลย";
constexpr const char* WAIT_TEXT = "ข้อมูลไม่เพียงพอครับ ช่วยให้รายละเอียดเพิ่มได้ไหม?";

// The search lambda holds `this` and reads `memories` at the time of the call, so a test may swap
// `rig.memories` between two passes and the next search sees the new list. For the same reason a
// rig has to stay where it was built. `encoder` is declared before `engine` because the engine's
// initializer uses it. The memory reading is pinned to 50.0, which the board shows as a pressure
// of 0.5.
struct EngineRig {
    std::shared_ptr<testing::NgramEncoder> encoder = std::make_shared<testing::NgramEncoder>();
    Json memories = Json::array({Json{{"question", "รถไฟฟ้าคืออะไร"}, {"_search_score", 12.0}}});
    std::unique_ptr<CognitiveEngine> engine = std::make_unique<CognitiveEngine>(
        [this](const std::string&, int) { return memories; }, testing::loader_of(encoder),
        [] { return std::optional<double>(50.0); });
};

// Sends one message twice, with and without the owner flag, so the flag alone explains the
// difference in outcome.
TEST(CognitiveEngineTest, OwnerCommandForcesDoAndOthersAreDecidedNormally) {
    EngineRig rig;
    const auto owner = rig.engine->pre_process("ลุยเลย ทำเลย", 0.5, 0, true);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->is_owner_command);
    // Confidence 0.1 and insufficient thinking both speak against answering, yet the command
    // yields DO with a confidence of at least 0.5 and leaves the response untouched.
    const auto decided = rig.engine->post_process(*owner, 0.1, false, false, "คำตอบเดิม");
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->decision, DecisionType::DO);
    EXPECT_GE(decided->confidence, 0.5);
    EXPECT_EQ(decided->reasoning, OWNER_REASON);
    EXPECT_EQ(decided->response, "คำตอบเดิม");

    const auto other = rig.engine->pre_process("ลุยเลย ทำเลย", 0.5, 0, false);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->is_owner_command);
    const auto normal = rig.engine->post_process(*other, 0.1, false, false, "คำตอบเดิม");
    ASSERT_TRUE(normal);
    // The expectation comes from a separate synthesizer given the same board, confidence and
    // sufficiency, so a retuned synthesizer does not break this test. What it checks is that the
    // engine adds nothing of its own when there is no command.
    const SynthesisResult expected = Synthesizer().synthesize(other->board, 0.1, false);
    EXPECT_EQ(normal->decision, expected.decision);
    EXPECT_EQ(normal->reasoning, expected.reasoning);
    EXPECT_NE(normal->reasoning, OWNER_REASON);
    // Without the command the owner goal stays off the board.
    for (const Goal& g : other->board.current()->active_goals) EXPECT_NE(g.name, "owner_command");
}

TEST(CognitiveEngineTest, InsufficientThinkingWithoutUrgencyAsksForDetail) {
    EngineRig rig;
    const auto pass = rig.engine->pre_process("อธิบายเรื่องการสังเคราะห์แสงหน่อย", 0.4, 0, false);
    ASSERT_TRUE(pass);
    EXPECT_NEAR(pass->urgency, 0.3, 1e-9);
    const auto out = rig.engine->post_process(*pass, 0.0, false, false, "คำตอบที่ไม่ครบ");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->decision, DecisionType::WAIT);
    EXPECT_EQ(out->response, WAIT_TEXT);
    EXPECT_EQ(out->reasoning, "ข้อมูลไม่เพียงพอ");
}

// Both answers have a thinking confidence of 0.0. The urgent, insufficient one goes out with a
// note, while the calm, sufficient one is escalated with its text unchanged.
TEST(CognitiveEngineTest, UrgentMessageGetsTheCaveatAndSufficientOneEscalates) {
    EngineRig rig;
    const auto pass = rig.engine->pre_process("ด่วน ช่วยตอบทันที", 0.5, 0, false);
    ASSERT_TRUE(pass);
    EXPECT_NEAR(pass->urgency, 0.9, 1e-9);
    const auto caveat = rig.engine->post_process(*pass, 0.0, false, false, "คำตอบ");
    ASSERT_TRUE(caveat);
    EXPECT_EQ(caveat->decision, DecisionType::DO_WITH_CAVEAT);
    EXPECT_LT(caveat->confidence, 0.5);
    // The percentage is built from the returned confidence, so the note and the `confidence` field
    // have to agree: 0.42 would read as 42%.
    EXPECT_EQ(caveat->response,
              fmt::format("(ไม่แน่ใจ 100% — confidence {:.0f}%)\nคำตอบ", caveat->confidence * 100.0));

    const auto calm = rig.engine->pre_process("เล่าเรื่องดาวอังคารให้ฟัง", 0.5, 0, false);
    ASSERT_TRUE(calm);
    const auto escalated = rig.engine->post_process(*calm, 0.0, true, true, "คำตอบเดิม");
    ASSERT_TRUE(escalated);
    EXPECT_EQ(escalated->decision, DecisionType::ESCALATE);
    EXPECT_EQ(escalated->response, "คำตอบเดิม");

    const Json stats = rig.engine->get_stats();
    EXPECT_EQ(stats["total_queries"], 2);
    // Kinds of decision that did not occur are still listed with 0, so a reader of the statistics
    // finds all four keys.
    EXPECT_EQ(stats["decisions"], (Json{{"do", 0}, {"wait", 0}, {"do_caveat", 1}, {"escalate", 1}}));
    EXPECT_EQ(stats["initialized"], true);
    EXPECT_EQ(stats["concept_matrix_built"], false);
    EXPECT_GE(stats["avg_time_ms"].get<double>(), 0.0);
}

// Runs an owner's chat and another person's chat in step, so that a decision taken over the
// engine's shared board instead of the chat's own would show up as swapped answers.
TEST(CognitiveEngineTest, TwoChatsOnTwoThreadsKeepTheirBoards) {
    EngineRig rig;
    for (int round = 0; round < 20; ++round) {
        // Both threads wait here after their pre-pass, so neither post-pass starts before both
        // boards exist. By then the engine's own board holds just the later of the two. A fresh
        // barrier and fresh results per round let the order of the pre-passes vary.
        std::barrier both(2);
        std::optional<CognitiveOutput> owner_out, other_out;
        std::optional<CognitivePass> other_pass;
        std::thread owner([&] {
            auto pass = rig.engine->pre_process("ลุยเลย ทำเลย", 0.5, 0, true);
            both.arrive_and_wait();  // the other chat's pre-pass runs before this post-pass
            owner_out = rig.engine->post_process(*pass, 0.0, false, false, "ของเจ้าของ");
        });
        std::thread other([&] {
            other_pass = rig.engine->pre_process("อธิบายเรื่องการสังเคราะห์แสงหน่อย", 0.5, 0, false);
            both.arrive_and_wait();
            other_out = rig.engine->post_process(*other_pass, 0.0, false, false, "ของคนอื่น");
        });
        owner.join();
        other.join();
        // The results are read after both joins, which makes the threads' writes visible here. An
        // assertion that returned earlier would destroy a joinable thread and end the process.
        ASSERT_TRUE(owner_out && other_out);
        EXPECT_EQ(owner_out->reasoning, OWNER_REASON);
        EXPECT_EQ(owner_out->response, "ของเจ้าของ");
        EXPECT_EQ(other_out->decision, DecisionType::WAIT);
        EXPECT_EQ(other_out->response, WAIT_TEXT);
        EXPECT_EQ(*other_pass->board.current()->input_vector,
                  testing::NgramEncoder::embed("อธิบายเรื่องการสังเคราะห์แสงหน่อย"));
    }
    EXPECT_EQ(rig.engine->get_stats()["total_queries"], 40);
}

TEST(CognitiveEngineTest, ConceptMatrixIsBuiltOnceInBatchesAndMakesRoutineQueries) {
    EngineRig rig;
    // An empty list does not use up the single build, so the non-empty list after it still takes
    // effect.
    rig.engine->build_concept_matrix({});
    EXPECT_EQ(rig.engine->get_stats()["concept_matrix_built"], false);
    rig.engine->build_concept_matrix({"รถไฟฟ้าคืออะไร"});
    rig.engine->build_concept_matrix({"ไม่ถูกสร้างซ้ำ", "อีกหัวข้อ"});
    // The second non-empty list caused no further batch. The size is 64 although one title was
    // passed, so it is the requested batch size and not the number of titles.
    EXPECT_EQ(rig.encoder->batches.load(), 1);
    EXPECT_EQ(rig.encoder->last_batch_size, 64);
    const Json stats = rig.engine->get_stats();
    EXPECT_EQ(stats["concept_matrix_built"], true);
    // No pre-pass has run yet, so building the matrix has initialized the goals as well.
    EXPECT_EQ(stats["initialized"], true);

    // One title takes all the probability; an exact memory then makes the query routine.
    rig.memories = Json::array({Json{{"question", "รถไฟฟ้าคืออะไร"}, {"distance", 0.05}}});
    // The intent confidence is a low 0.3 here, yet a memory at distance 0.05 makes the query
    // routine. Below, 0.99 with a distance of 0.5 does not, so high confidence cannot replace a
    // close memory.
    const auto routine = rig.engine->pre_process("รถไฟฟ้าคืออะไร", 0.3);
    ASSERT_TRUE(routine);
    ASSERT_EQ(routine->concepts.size(), 1u);
    EXPECT_EQ(routine->concepts[0].first, "รถไฟฟ้าคืออะไร");
    EXPECT_TRUE(routine->is_routine);
    rig.memories = Json::array({Json{{"question", "อื่น"}, {"distance", 0.5}}});
    EXPECT_FALSE(rig.engine->pre_process("รถไฟฟ้าคืออะไร", 0.99)->is_routine);
}

TEST(CognitiveEngineTest, BoardHoldsTheMessageGoalsPressuresAndFirstFiveMemories) {
    EngineRig rig;
    rig.memories = Json::array();
    for (int i = 0; i < 8; ++i) rig.memories.push_back(Json{{"question", "q" + std::to_string(i)}});
    const auto pass = rig.engine->pre_process("สวัสดีครับ", 0.5, 4, false);
    ASSERT_TRUE(pass);
    const BoardState& s = *pass->board.current();
    EXPECT_EQ(s.relevant_memories.size(), 5u);
    EXPECT_FALSE(s.context_vector);
    // The order matters to the checks below: urgency first, then memory load. Four turns give
    // 0.38, where a message without turns gives 0.3 in the test of insufficient thinking.
    ASSERT_EQ(s.pressures.size(), 2u);
    EXPECT_NEAR(s.pressures[0].intensity, 0.38, 1e-9);
    EXPECT_EQ(s.pressures[0].description, "urgency=0.38 (turns=4)");
    EXPECT_NEAR(s.pressures[1].intensity, 0.5, 1e-9);
    std::vector<std::string> goals;
    for (const Goal& g : s.active_goals) {
        goals.push_back(g.name);
        EXPECT_TRUE(g.vector) << g.name;
    }
    EXPECT_EQ(goals, (std::vector<std::string>{"top_goal", "avoid_damage", "task_goal", "learn_goal"}));
    // The engine's own board keeps the latest pre-pass and ten before it.
    for (int i = 0; i < 12; ++i) rig.engine->pre_process("ข้อความ " + std::to_string(i));
    // Thirteen passes ran in all: the latest is the current state, ten remain as history and the
    // two oldest are gone.
    EXPECT_EQ(rig.engine->board().history().size(), 10u);
}

TEST(CognitiveEngineTest, WithoutAnEncoderTheLayerTakesNoPart) {
    // Shared with the loader's copy, so the count can be read here whatever the engine does with
    // its loader.
    auto loads = std::make_shared<std::atomic<int>>(0);
    CognitiveEngine engine({}, [loads]() -> std::shared_ptr<Encoder> {
        loads->fetch_add(1);
        return nullptr;
    });
    engine.build_concept_matrix({"รถไฟฟ้าคืออะไร"});
    EXPECT_FALSE(engine.pre_process("ลุยเลย ทำเลย", 0.9, 0, true));
    EXPECT_FALSE(engine.pre_process("คำถาม"));
    CognitivePass filled;
    // A default state is enough to make the board non-empty, so the absent encoder is the one
    // reason left for getting no output.
    filled.board.update(BoardState{});
    EXPECT_FALSE(engine.post_process(filled, 0.9, true, false, "คำตอบ"));
    EXPECT_FALSE(engine.post_process(CognitivePass{}, 0.9, true, false, "คำตอบ"));
    // Five calls needed the encoder, but the loader ran once: a failed load is remembered and not
    // tried again.
    EXPECT_EQ(loads->load(), 1);
    const Json stats = engine.get_stats();
    EXPECT_EQ(stats["total_queries"], 0);
    EXPECT_EQ(stats["concept_matrix_built"], false);
    EXPECT_EQ(stats["avg_time_ms"], 0.0);

    // With an encoder, an empty board gives no output either.
    EngineRig rig;
    EXPECT_FALSE(rig.engine->post_process(CognitivePass{}, 0.9, true, false, "คำตอบ"));
}

}  // namespace
}  // namespace pipeline::brain::v2::cognitive
