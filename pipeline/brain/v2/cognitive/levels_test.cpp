// The levels of the cognitive layer on their own: background, gate, board, synthesizer, hierarchy.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/brain/v2/cognitive/background.h"
#include "pipeline/brain/v2/cognitive/board.h"
#include "pipeline/brain/v2/cognitive/fake_encoder_test_support.h"
#include "pipeline/brain/v2/cognitive/gate.h"
#include "pipeline/brain/v2/cognitive/hierarchy.h"
#include "pipeline/brain/v2/cognitive/synthesizer.h"

namespace pipeline::brain::v2::cognitive {
namespace {

using common::Json;

// The description stays empty, so a test that wants a goal encoded has to fill it in afterwards.
Goal goal_of(const std::string& name, GoalLevel level, double weight, std::optional<Vector> v,
             bool active = true) {
    return Goal{name, level, "", std::move(v), weight, active};
}

// Resource pressure is fixed at 0.4, which leaves urgency as the only pressure a test varies. The
// context vector is not set here.
BoardState state_with(std::optional<Vector> input, std::vector<Goal> goals, double urgency) {
    BoardState s;
    s.input_vector = std::move(input);
    s.active_goals = std::move(goals);
    s.pressures = {Pressure{"urgency", urgency, "user", ""}, Pressure{"resource", 0.4, "system", ""}};
    return s;
}

TEST(CognitiveBackgroundTest, UrgencyCountsUrgentWordsAndTurnsEachCapped) {
    struct Case {
        std::string message;
        int turns;
        double urgency;
    };
    // The expected numbers fit 0.3 as a base, plus 0.3 for each different urgent word and 0.02 per
    // turn, held at 1.0. Two words and no turns give 0.3 + 0.6 = 0.9, five turns more reach 1.0,
    // and ten turns without an urgent word give 0.5.
    const Case cases[] = {
        {"สวัสดีครับ", 0, 0.3},
        {"ด่วน ขอคำตอบทันที", 0, 0.9},
        {"ด่วน ขอคำตอบทันที", 5, 1.0},
        {"URGENT please", 0, 0.6},  // compared lower-cased
        {"ด่วน ด่วน ด่วน", 0, 0.6},    // a word counts once
        {"ด่วน เร่ง ทันที รีบ ตอนนี้", 0, 1.0},
        {"hello", 10, 0.5},
        {"hello", 100, 1.0},
    };
    for (const Case& c : cases) {
        const Pressure p = BackgroundSystems::measure_urgency(c.message, c.turns);
        EXPECT_NEAR(p.intensity, c.urgency, 1e-9) << c.message << " turns " << c.turns;
        EXPECT_EQ(p.name, "urgency");
        EXPECT_EQ(p.source, "user");
    }
    // Two urgent words and three turns: 0.3 + 0.6 + 0.06 = 0.96, written with two decimals. The
    // text is compared whole, so a change of wording breaks this line too.
    EXPECT_EQ(BackgroundSystems::measure_urgency("ด่วน ทันที", 3).description, "urgency=0.96 (turns=3)");
}

TEST(CognitiveBackgroundTest, ResourceIsUsedMemoryOrThreeTenthsWhenUnreadable) {
    // The third constructor argument replaces the system's memory reading, so the result does not
    // depend on the machine. The reader speaks in percent and the pressure in fractions: 42
    // becomes 0.42.
    EXPECT_NEAR(
        BackgroundSystems({}, {}, [] { return std::optional<double>(42.0); }).measure_resource().intensity,
        0.42, 1e-12);
    EXPECT_NEAR(
        BackgroundSystems({}, {}, [] { return std::optional<double>(); }).measure_resource().intensity, 0.3,
        1e-12);
    // A reader that throws has to end in the same 0.3 as one that returns nothing; an exception
    // escaping from the measurement would fail the test.
    const auto failing = []() -> std::optional<double> { throw std::runtime_error("no /proc"); };
    const Pressure p = BackgroundSystems({}, {}, failing).measure_resource();
    EXPECT_NEAR(p.intensity, 0.3, 1e-12);
    EXPECT_EQ(p.name, "resource");
    EXPECT_EQ(p.source, "system");
    // This reads the real machine, so only the range can be checked. ASSERT is needed because the
    // value is dereferenced right after.
    const auto percent = system_memory_percent();
    ASSERT_TRUE(percent);  // Linux has /proc/meminfo
    EXPECT_GE(*percent, 0.0);
    EXPECT_LE(*percent, 100.0);
}

TEST(CognitiveBackgroundTest, MemorySearchGivesNothingForANonListOrAFailure) {
    int asked_top_n = 0;
    // The search callback records the count it is asked for, which shows that a full process call
    // requests five memories. It hands back two, and both must arrive.
    BackgroundSystems listing([&](const std::string&, int top_n) {
        asked_top_n = top_n;
        return Json::array({Json{{"question", "a"}}, Json{{"question", "b"}}});
    });
    EXPECT_EQ(listing.process("คำถาม").memories.size(), 2u);
    EXPECT_EQ(asked_top_n, 5);
    // An object is valid JSON but not a list, so it must yield no memories rather than be taken as
    // a single one.
    EXPECT_TRUE(BackgroundSystems([](const std::string&, int) {
                    return Json{{"not", "a list"}};
                })
                    .search_memory("q")
                    .empty());
    // The explicit return type is needed because a lambda that only throws would otherwise be
    // deduced as returning void.
    EXPECT_TRUE(
        BackgroundSystems([](const std::string&, int) -> Json { throw std::runtime_error("index gone"); })
            .search_memory("q")
            .empty());
}

TEST(CognitiveBackgroundTest, MissingEncoderIsLoadedOnceAndStaysUnavailable) {
    // The counter is shared because the loader is copied into a function object; a plain captured
    // copy would not be visible here.
    auto loads = std::make_shared<int>(0);
    BackgroundSystems bg({}, [loads]() -> std::shared_ptr<Encoder> {
        ++*loads;
        return nullptr;
    });
    EXPECT_FALSE(bg.encoder_available());
    EXPECT_FALSE(bg.encode("x"));
    EXPECT_FALSE(bg.encode_batch({"x"}));
    EXPECT_FALSE(bg.process("x").vector);
    // Four different calls came before this, each needing the encoder, yet the loader ran once: a
    // null result is remembered and not tried again.
    EXPECT_EQ(*loads, 1);
    EXPECT_FALSE(BackgroundSystems().encoder_available());  // this build has no embedding library
}

TEST(CognitiveBackgroundTest, EncodingsAreUnitLengthAndBrokenOnesAreRefused) {
    // An encoder with outputs that are easy to check by hand. A single text gives (3, 4, 0, 0) of
    // length 5, the text "zero" gives a vector without direction, and a batch of more than two
    // texts returns one vector too many.
    class Raw : public Encoder {
      public:
        Vector encode(const std::string& t) override {
            return t == "zero" ? Vector(4, 0.0f) : Vector{3, 4, 0, 0};
        }
        std::vector<Vector> encode_batch(const std::vector<std::string>& texts, int) override {
            return std::vector<Vector>(texts.size() + (texts.size() > 2 ? 1 : 0), Vector{0, 2, 0, 0});
        }
    };
    BackgroundSystems bg({}, [] { return std::make_shared<Raw>(); });
    const auto v = bg.encode("x");
    ASSERT_TRUE(v);
    // 3 / 5 = 0.6 and 4 / 5 = 0.8, so the raw vector was scaled to length 1 on its way out.
    EXPECT_NEAR((*v)[0], 0.6f, 1e-6);
    EXPECT_NEAR((*v)[1], 0.8f, 1e-6);
    // A vector of length 0 cannot be normalised. It raises an error instead of returning nothing,
    // which keeps a broken encoder apart from a missing one.
    EXPECT_THROW(bg.encode("zero"), std::runtime_error);
    const auto batch = bg.encode_batch({"a", "b"});
    ASSERT_TRUE(batch);
    // The batch path normalises as well: (0, 2, 0, 0) becomes (0, 1, 0, 0).
    EXPECT_NEAR((*batch)[1][1], 1.0f, 1e-6);
    EXPECT_THROW(bg.encode_batch({"a", "b", "c"}), std::runtime_error);  // one vector too many
}

TEST(CognitiveGateTest, ConceptsAreASoftmaxWithTheClosestTitleFirst) {
    const std::vector<std::string> titles = {"รถไฟฟ้าคืออะไร", "วิธีทำกาแฟเย็น", "ดาวอังคารอยู่ไกลแค่ไหน"};
    std::vector<Vector> vectors;
    // Uses the static embedding directly, so no encoder object or loader is involved in the gate
    // tests.
    for (const auto& t : titles) vectors.push_back(testing::NgramEncoder::embed(t));
    Gate gate;
    EXPECT_TRUE(gate.compute_concepts(vectors[0]).empty());  // no matrix yet
    gate.build_concept_matrix(titles, vectors);
    // The message is the second title with a few more characters, so it shares that title's
    // trigrams and must come out closest to it.
    const ConceptList concepts = gate.compute_concepts(testing::NgramEncoder::embed("วิธีทำกาแฟเย็นแบบง่าย"));
    ASSERT_EQ(concepts.size(), 3u);
    double sum = 0;
    for (const auto& [t, p] : concepts) sum += p;
    // Holds because the three titles differ; a repeated title would lose part of the sum.
    EXPECT_NEAR(sum, 1.0, 1e-9);
    // The computed list follows the order of the titles, so the closest one comes first only after
    // the selection has sorted it.
    EXPECT_EQ(Gate::select_for_board(concepts).front().first, "วิธีทำกาแฟเย็น");
    EXPECT_TRUE(gate.compute_concepts(Vector(7, 1.0f)).empty());  // another dimension
    EXPECT_THROW(gate.build_concept_matrix({"a", "b"}, {Vector{1, 0}}), std::invalid_argument);
}

TEST(CognitiveGateTest, ATitleGivenTwiceKeepsItsFirstPlaceAndLastProbability) {
    Gate gate;
    // Against the message (0, 1) the three rows have cosines 0, 1 and 1, which gives probabilities
    // of about 0.155, 0.422 and 0.422. The second "x" replaces 0.155 with 0.422 at the first
    // place, so "x" and "y" end up equal. Had the first value been kept, they would differ.
    gate.build_concept_matrix({"x", "y", "x"}, {Vector{1, 0}, Vector{0, 1}, Vector{0, 1}});
    const ConceptList c = gate.compute_concepts(Vector{0, 1});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, "x");
    EXPECT_EQ(c[1].first, "y");
    EXPECT_NEAR(c[0].second, c[1].second, 1e-12);  // the second "x" lies on the message, as "y" does
}

TEST(CognitiveGateTest, RoutineNeedsAnExactMemoryAndASureConceptOrIntent) {
    Gate gate;
    // One list has a concept over the 0.9 threshold and the other does not, so in the rows below
    // either the concept or the intent can be made the deciding part.
    const ConceptList sure = {{"a", 0.95}, {"b", 0.05}};
    const ConceptList spread = {{"a", 0.5}, {"b", 0.5}};
    struct Case {
        const char* name;
        ConceptList concepts;
        std::vector<Json> memories;
        double intent;
        bool routine;
    };
    // Each negative row blocks one condition. An intent of exactly 0.85 fails because the
    // comparison is strict, a distance of 0.2 fails although the score beside it is 0.99, and an
    // empty concept list fails before the memories are looked at.
    const Case cases[] = {
        {"close distance, sure concept", sure, {Json{{"distance", 0.1}}}, 0.5, true},
        {"close distance, sure intent", spread, {Json{{"distance", 0.1}}}, 0.9, true},
        {"close distance, nothing sure", spread, {Json{{"distance", 0.1}}}, 0.85, false},
        {"a distance wins over the score", sure, {Json{{"distance", 0.2}, {"score", 0.99}}}, 0.9, false},
        {"high score without distance", sure, {Json{{"score", 0.9}}}, 0.5, true},
        {"text numbers are not numbers", sure, {Json{{"distance", "0.01"}}}, 0.9, false},
        {"search score alone is not read", sure, {Json{{"_search_score", 30.0}}}, 0.9, false},
        {"no concepts", {}, {Json{{"distance", 0.0}}}, 0.99, false},
        {"no memories", sure, {}, 0.99, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gate.is_routine(c.concepts, c.memories, c.intent), c.routine) << c.name;
}

TEST(CognitiveGateTest, BoardGetsTheTenMostProbableConcepts) {
    ConceptList many;
    // Probabilities rise with the index, from 0.00 for c0 to 0.14 for c14, so the input is in the
    // reverse of the wanted order. The ten best are then c14 down to c5.
    for (int i = 0; i < 15; ++i) many.emplace_back("c" + std::to_string(i), i / 100.0);
    const ConceptList top = Gate::select_for_board(many);
    ASSERT_EQ(top.size(), 10u);
    EXPECT_EQ(top.front().first, "c14");
    EXPECT_EQ(top.back().first, "c5");
}

TEST(CognitiveBoardTest, VectorsCarryTheirWeightsAndHistoryKeepsTen) {
    Board board;
    EXPECT_TRUE(board.is_empty());
    EXPECT_TRUE(board.get_all_vectors().empty());
    // Without any state the urgency reads as 0 rather than failing.
    EXPECT_EQ(board.get_urgency(), 0.0);

    // One active goal for each level, then one without a vector and one switched off. The last two
    // must not show up among the weighted vectors.
    BoardState s = state_with(Vector{1, 0},
                              {goal_of("owner_command", GoalLevel::OWNER_COMMAND, 10, Vector{1, 0}),
                               goal_of("top_goal", GoalLevel::TOP_GOAL, 5, Vector{0, 1}),
                               goal_of("avoid_damage", GoalLevel::AVOID_DAMAGE, 4, Vector{0, 1}),
                               goal_of("task_goal", GoalLevel::TASK_GOAL, 3, Vector{0, 1}),
                               goal_of("learn_goal", GoalLevel::LEARN_GOAL, 1, Vector{0, 1}),
                               goal_of("no_vector", GoalLevel::TASK_GOAL, 3, std::nullopt),
                               goal_of("switched_off", GoalLevel::TASK_GOAL, 3, Vector{0, 1}, false)},
                              0.7);
    s.context_vector = Vector{0, 1};
    board.update(s);
    std::vector<std::pair<std::string, double>> got;
    for (const auto& w : board.get_all_vectors()) got.emplace_back(w.name, w.weight);
    // Each goal's weight is multiplied by a factor for its level: 10 x 5, 5 x 4, 4 x 3, 3 x 2 and
    // 1 x 1. The input counts 1.0 and the context 0.5. The order is compared too: input, context,
    // then goals as given.
    const std::vector<std::pair<std::string, double>> want = {{"input", 1.0},
                                                              {"context", 0.5},
                                                              {"goal_owner_command", 50.0},
                                                              {"goal_top_goal", 20.0},
                                                              {"goal_avoid_damage", 12.0},
                                                              {"goal_task_goal", 6.0},
                                                              {"goal_learn_goal", 1.0}};
    EXPECT_EQ(got, want);
    EXPECT_DOUBLE_EQ(board.get_urgency(), 0.7);

    // Each update moves the former state into the history. After the first state and these twelve,
    // timestamp 11 is current and twelve older states have passed into the history, of which the
    // ten from 1 to 10 remain.
    for (int i = 0; i < 12; ++i) {
        BoardState next;
        next.timestamp = i;
        board.update(next);
    }
    ASSERT_EQ(board.history().size(), 10u);
    EXPECT_EQ(board.history().back().timestamp, 10.0);
    EXPECT_EQ(board.current()->timestamp, 11.0);
}

TEST(CognitiveSynthesizerTest, EmptyBoardsWait) {
    const Synthesizer syn;
    // Thinking confidence 0.9 and sufficient information would favour an answer, so the WAIT can
    // only come from the empty board.
    const SynthesisResult empty = syn.synthesize(Board{}, 0.9, true);
    EXPECT_EQ(empty.decision, DecisionType::WAIT);
    EXPECT_EQ(empty.reasoning, "กระดานว่าง");
    Board no_vectors;
    // Here the board does hold a state, even an urgent one, but nothing to compute a direction
    // from. The different reason text tells the two cases apart.
    no_vectors.update(state_with(std::nullopt, {}, 0.9));
    const SynthesisResult none = syn.synthesize(no_vectors, 0.9, true);
    EXPECT_EQ(none.decision, DecisionType::WAIT);
    EXPECT_EQ(none.reasoning, "ไม่มี vector บนกระดาน");
}

TEST(CognitiveSynthesizerTest, DecisionFollowsConfidenceThenUrgencyThenSufficiency) {
    // Input e1 and one goal e2 of weight 1: the direction is their diagonal, the goal confidence 0.7071.
    const double gc = std::sqrt(0.5);
    struct Case {
        double thinking;
        double urgency;
        bool sufficient;
        DecisionType decision;
        std::string reasoning;
    };
    // Confidence is 0.4 x 0.7071 + 0.6 x thinking: 0.9 gives 0.82 and 0.0 gives 0.28. The first
    // row answers although the information is insufficient, the next two show that urgency 0.8
    // already suffices for a caveat, and the last two differ only in sufficiency.
    const Case cases[] = {
        {0.9, 0.3, false, DecisionType::DO, "มั่นใจพอ (confidence=0.82)"},
        {0.0, 0.9, false, DecisionType::DO_WITH_CAVEAT, "ไม่มั่นใจ (confidence=0.28) แต่เร่ง (urgency=0.90)"},
        {0.0, 0.8, true, DecisionType::DO_WITH_CAVEAT, "ไม่มั่นใจ (confidence=0.28) แต่เร่ง (urgency=0.80)"},
        {0.0, 0.3, false, DecisionType::WAIT, "ข้อมูลไม่เพียงพอ"},
        {0.0, 0.3, true, DecisionType::ESCALATE, "confidence ต่ำ (0.28) → ส่งต่อ"},
    };
    for (const Case& c : cases) {
        Board board;
        board.update(state_with(Vector{1, 0}, {goal_of("learn_goal", GoalLevel::LEARN_GOAL, 1, Vector{0, 1})},
                                c.urgency));
        const SynthesisResult r = Synthesizer().synthesize(board, c.thinking, c.sufficient);
        EXPECT_NEAR(r.confidence, 0.4 * gc + 0.6 * c.thinking, 1e-6);
        EXPECT_EQ(r.decision, c.decision) << c.reasoning;
        EXPECT_EQ(r.reasoning, c.reasoning);
        ASSERT_EQ(r.goal_distances.size(), 1u);
        // Despite the name, the stored value behaves as a cosine: the diagonal and the goal give
        // 0.7071, and a larger number means closer.
        EXPECT_NEAR(r.goal_distances.at("goal_learn_goal"), gc, 1e-6);
        ASSERT_TRUE(r.direction_vector);
        // The direction has length 1, so each of its two equal components is 0.7071.
        EXPECT_NEAR((*r.direction_vector)[0], gc, 1e-6);
    }
}

TEST(CognitiveSynthesizerTest, HeavierGoalsPullTheDirectionAndNoGoalsCountAsHalf) {
    Board weighted;
    // The top goal's weight 5 counts fourfold on the board, which makes 20 against 1 for the
    // input. The cosine with the goal is therefore about 0.9988.
    weighted.update(
        state_with(Vector{1, 0}, {goal_of("top_goal", GoalLevel::TOP_GOAL, 5, Vector{0, 1})}, 0.3));
    const SynthesisResult r = Synthesizer().synthesize(weighted, 0.0, true);
    // Weights 1 and 20: direction (1, 20) / |(1, 20)|.
    EXPECT_NEAR(r.goal_distances.at("goal_top_goal"), 20.0 / std::sqrt(401.0), 1e-6);

    Board bare;
    bare.update(state_with(Vector{1, 0}, {}, 0.3));
    // With no goals to compare, the goal part is taken as 0.5: 0.4 x 0.5 + 0.6 x 0.0 = 0.2.
    EXPECT_NEAR(Synthesizer().synthesize(bare, 0.0, true).confidence, 0.2, 1e-9);
}

TEST(CognitiveHierarchyTest, OwnerPhrasesAreFoundInTheLowerCasedMessage) {
    // The mixed-case and upper-case rows match only if the message is lowered first. The last two
    // rows guard against matching an ordinary request or an empty text.
    const std::pair<const char*, bool> cases[] = {
        {"ลุยเลย ทำเลย", true},      {"ทำได้เลยครับ", true}, {"Just Do It", true},    {"EXECUTE the plan", true},
        {"ไม่ต้อง confirm นะ", true}, {"ลงมือได้", true},     {"ช่วยอธิบายหน่อย", false}, {"", false},
    };
    for (const auto& [message, owner] : cases)
        EXPECT_EQ(Hierarchy::detect_owner_command(message), owner) << message;
}

TEST(CognitiveHierarchyTest, DecisionShapesTheAnswer) {
    // The reason text is the same in every case, so the checks below can tell whether it was
    // passed through or replaced.
    const auto synthesis = [](DecisionType d, double confidence) {
        SynthesisResult s;
        s.decision = d;
        s.confidence = confidence;
        s.reasoning = "เหตุผล";
        return s;
    };
    struct Case {
        DecisionType decision;
        double confidence;
        std::string response;
    };
    // DO and ESCALATE let the answer through unchanged, WAIT drops it for a fixed request, and the
    // caveat puts its note on a line of its own above the answer, with 0.45 shown as 45%.
    const Case cases[] = {
        {DecisionType::DO, 0.8, "คำตอบ"},
        {DecisionType::ESCALATE, 0.3, "คำตอบ"},
        {DecisionType::WAIT, 0.3, "ข้อมูลไม่เพียงพอครับ ช่วยให้รายละเอียดเพิ่มได้ไหม?"},
        {DecisionType::DO_WITH_CAVEAT, 0.45, "(ไม่แน่ใจ 100% — confidence 45%)\nคำตอบ"},
    };
    const Hierarchy h;
    for (const Case& c : cases) {
        const CognitiveOutput out = h.apply(synthesis(c.decision, c.confidence), "คำตอบ");
        EXPECT_EQ(out.decision, c.decision);
        EXPECT_EQ(out.response, c.response);
        EXPECT_EQ(out.reasoning, "เหตุผล");
        EXPECT_DOUBLE_EQ(out.confidence, c.confidence);
    }

    Hierarchy owner;
    owner.set_owner_command("ลุยเลย ทำเลย");
    // The same cases run again under an owner command. All turn into DO with the bare answer, and
    // confidences 0.3 and 0.45 rise to 0.5 while 0.8 is kept.
    for (const Case& c : cases) {
        const CognitiveOutput out = owner.apply(synthesis(c.decision, c.confidence), "คำตอบ");
        EXPECT_EQ(out.decision, DecisionType::DO);
        EXPECT_EQ(out.response, "คำตอบ");
        EXPECT_EQ(out.reasoning, "คำสั่งคุณชลิต: ลุยเลย ทำเลย");
        EXPECT_DOUBLE_EQ(out.confidence, std::max(c.confidence, 0.5));
    }
    // The command stays in force over several applications, so it has to be cleared before the
    // synthesis decides again.
    owner.clear_owner_command();
    EXPECT_EQ(owner.apply(synthesis(DecisionType::WAIT, 0.1), "คำตอบ").decision, DecisionType::WAIT);
}

TEST(CognitiveHierarchyTest, GoalVectorsFillOnlyWhatIsMissing) {
    // The vector (9, 9) is not something the test encoder could produce, so finding it unchanged
    // afterwards proves that an existing vector is not encoded anew.
    std::vector<Goal> goals = {goal_of("kept", GoalLevel::TOP_GOAL, 5, Vector{9, 9}),
                               goal_of("made", GoalLevel::TASK_GOAL, 3, std::nullopt),
                               goal_of("left", GoalLevel::LEARN_GOAL, 1, std::nullopt)};
    goals[1].description = "เป้าหมายงานปัจจุบัน";
    const int n =
        Hierarchy::initialize_goal_vectors(goals, [](const std::string& text) -> std::optional<Vector> {
            // The third goal still has an empty description, which gets no vector here and so is
            // left out of the count: one kept plus one made is 2.
            if (text.empty()) return std::nullopt;
            return testing::NgramEncoder::embed(text);
        });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(*goals[0].vector, (Vector{9, 9}));
    // Exact equality is fine for these floats because the same text always runs through the same
    // arithmetic.
    EXPECT_EQ(*goals[1].vector, testing::NgramEncoder::embed("เป้าหมายงานปัจจุบัน"));
    EXPECT_FALSE(goals[2].vector);
    // Pins the text form of the decision, which is shorter than the name of the enumerator.
    EXPECT_EQ(decision_value(DecisionType::DO_WITH_CAVEAT), "do_caveat");
}

}  // namespace
}  // namespace pipeline::brain::v2::cognitive
