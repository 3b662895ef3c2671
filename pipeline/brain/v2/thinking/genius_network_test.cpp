/*
 * Pins the observable behaviour of GeniusNetwork: which personas a question selects, what an
 * assembly of them answers, how thoughts crystallise, how scores and breeding evolve, and how a
 * bad roster file is handled. The fixture gives each test its own temporary root and builds a
 * network either from roster JSON written there or from the built-in personas. Most tests use a
 * clock fixed at 0.0; the threaded one takes the default clock. Expected strings and confidences
 * are exact, so a change to wording, truncation or weights shows up here.
 */
#include "pipeline/brain/v2/thinking/genius_network.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

class GeniusNetworkTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
    std::filesystem::path roster_file() const { return root_.path() / "genius_roster.json"; }
    // The file has to be written before the network is constructed, because the constructor is
    // given only its path and the roster is expected to be loaded once the object is returned.
    GeniusNetwork network_with(const std::string& roster_json) {
        common::write_atomic(roster_file(), roster_json);
        return GeniusNetwork({}, roster_file(), [] { return 0.0; });
    }
    // Nothing writes absent.json, so the network falls back to the built-in personas.
    GeniusNetwork builtin_network() { return GeniusNetwork({}, root_.path() / "absent.json", [] { return 0.0; }); }
};

std::vector<std::string> genius_names(const std::vector<CognitiveDNA>& geniuses) {
    std::vector<std::string> out;
    for (const auto& g : geniuses) out.push_back(g.name);
    return out;
}

// Both personas share the trigger "zebra", so one word selects the pair. Their different last
// steps, decide and invert_problem, give each a distinct thought for the other to challenge.
const char* const TWO_PERSONA_ROSTER = R"({
  "alpha": {"display_name": "Alpha", "strengths": {"practical": 0.9}, "triggers": ["zebra"],
            "protocol_steps": ["thought_experiment", "decide"]},
  "beta": {"display_name": "Beta", "strengths": {"inverse": 0.9}, "triggers": ["zebra"],
           "protocol_steps": ["invert_problem"]}
})";

TEST_F(GeniusNetworkTest, MatchingRanksTriggersAndFallsBackToQuestionerAndSimplifier) {
    auto net = builtin_network();
    EXPECT_EQ(genius_names(net.match_geniuses("hello there", {}, "chat")),
              (std::vector<std::string>{"questioner", "simplifier"}));
    // The Thai triggers are found inside unspaced text. risk_skeptic hits twice, on "เสี่ยง" and
    // "risk", and so ranks above investor, which hits once, on "ควร".
    EXPECT_EQ(genius_names(net.match_geniuses("ควรลงทุนไหม เสี่ยงไหม risk", {}, "chat")),
              (std::vector<std::string>{"risk_skeptic", "investor"}));
    // One fit plus the first fallback not already taken.
    EXPECT_EQ(genius_names(net.match_geniuses("อธิบาย", {}, "chat")),
              (std::vector<std::string>{"simplifier", "questioner"}));
}

TEST_F(GeniusNetworkTest, ZeroBudgetThinksNothingButNamesTheGeniuses) {
    auto net = builtin_network();
    // With no budget the answer is the fixed "could not crystallise" text at confidence 0, yet
    // selection has still run, so the two fallback names are reported.
    auto r = net.assemble("hello", {}, "chat", nullptr, 0.0);
    EXPECT_EQ(r.answer, "ไม่สามารถตกผลึกคำตอบได้");
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_EQ(r.geniuses_used, (std::vector<std::string>{"questioner", "simplifier"}));
    EXPECT_EQ(r.method, "genius_assembly");
}

TEST_F(GeniusNetworkTest, TwoPersonaAssemblyChallengesAndCrystallises) {
    auto net = network_with(TWO_PERSONA_ROSTER);
    auto r = net.assemble("zebra crossing?", {}, "chat");
    // Fatal assertions on the sizes come before the indexing, which would otherwise read past the
    // end if a round were absent.
    ASSERT_EQ(r.rounds.size(), 3u);
    ASSERT_EQ(r.rounds[1].thoughts.size(), 2u);
    // The first persona challenges the second persona's thought, the second the first's.
    EXPECT_EQ(r.rounds[1].thoughts[0].thought,
              "[Alpha ถาม beta]: ถ้า 'Invert: แทนที่จะถาม 'zebra cro' จริง แล้วอะไรตามมาที่คนยังไม่เห็น?");
    // Quotes are cut by code point, not at word ends: the one above stops after 30, in the middle
    // of "crossing", and this one after 50, which leaves its trailing space.
    EXPECT_EQ(r.rounds[1].thoughts[1].key_insight,
              "ถ้า 'Decision: เลือกทางที่มี margin of safety สูงสุด + ' ผิด ผลที่ตามมาคืออะไร?");
    ASSERT_EQ(r.rounds[2].thoughts.size(), 1u);
    EXPECT_EQ(r.rounds[2].thoughts[0].genius_name, "integrator");
    EXPECT_EQ(r.answer,
              "จุดร่วม: เลือกทางที่มี; margin; safety\n"
              "Insight: ถ้า 'Invert: แทนที่จะถาม 'zebra cro' จริง แล้วอะไรตามมาที่คนยังไม่เห็น?; "
              "ถ้า 'Decision: เลือกทางที่มี margin of safety สูงสุด + ' ผิด ผลที่ตามมาคืออะไร?\n"
              "สิ่งที่ควรระวัง: ไม่มีใครพูดถึง: second_order");
    // Mean of 0.6, 0.45, 0.5, 0.5 and the synthesis's 0.6125, plus 0.05 for each of five shared words.
    EXPECT_NEAR(r.confidence, 0.7825, 1e-9);
    // The integrator that wrote the synthesis is not listed among the geniuses used.
    EXPECT_EQ(r.geniuses_used, (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(GeniusNetworkTest, CrystallisingCountsSharedWordsAndReportsBlindSpots) {
    auto net = builtin_network();
    AssemblyRound round{1, "think", {}};
    // Quotes and the comma around "apple" must be stripped for the three texts to agree on it; the
    // other words occur once each. The generated names are gap, g'a and gap, so two thoughts carry
    // the same one.
    for (const char* text : {"apple banana", "'apple' cherry", "apple, durian"})
        round.thoughts.push_back({"g" + std::string(text).substr(0, 2), "x", text, 0.5, text, {}, 0.0});
    auto r = net.crystallize("plain question", {round});
    EXPECT_EQ(r.convergence, std::vector<std::string>{"apple"});
    // Three thoughts at 0.5 average 0.5, and the single shared word adds 0.05.
    EXPECT_DOUBLE_EQ(r.confidence, 0.55);
    EXPECT_EQ(r.blind_spots, (std::vector<std::string>{"ไม่มีใครพูดถึง: risk", "ไม่มีใครพูดถึง: second_order"}));
    EXPECT_EQ(r.answer, "จุดร่วม: apple\nสิ่งที่ควรระวัง: ไม่มีใครพูดถึง: risk; ไม่มีใครพูดถึง: second_order");

    // A category the question raises and nobody answers is reported ahead of the standing two.
    auto asked = net.crystallize("ใช้เวลานานแค่ไหน", {round});
    EXPECT_EQ(asked.blind_spots.front(), "ไม่มีใครพูดถึง: time");
    EXPECT_EQ(asked.blind_spots.size(), 3u);
}

TEST_F(GeniusNetworkTest, ScoresMoveThirtyPercentAndBreedingMixesParents) {
    auto net = builtin_network();
    EXPECT_DOUBLE_EQ(net.score("investor", "general"), 0.5);
    net.record_result("investor", "general", true);
    // Each result moves the score 30% of the way to 1 on success: 0.5 + 0.3 × 0.5 = 0.65, then
    // 0.65 + 0.3 × 0.35 = 0.755.
    EXPECT_DOUBLE_EQ(net.score("investor", "general"), 0.65);
    net.record_result("investor", "general", true);
    EXPECT_NEAR(net.score("investor", "general"), 0.755, 1e-12);

    auto self = net.breed("questioner", "questioner");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, "questioner_questioner_hybrid");
    // A strength both parents hold equally comes through unchanged, without the reduction seen in
    // the mixed child below.
    EXPECT_EQ(self->strengths, builtin_geniuses()[0].strengths);
    EXPECT_EQ(self->display_name, "Questioner × Questioner");
    auto again = net.breed("questioner", "questioner");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->display_name, self->display_name);
    // Five built-ins plus one child: breeding the same pair again reuses the name instead of
    // adding a second entry.
    EXPECT_EQ(net.roster().size(), 6u);

    auto mixed = net.breed("investor", "simplifier", "mix");
    ASSERT_TRUE(mixed);
    // Steps alternate between the parents and stop at six, so the fourth step of each, decide and
    // if_stuck_go_deeper, is left out.
    EXPECT_EQ(mixed->protocol_steps,
              (std::vector<std::string>{"invert_problem", "simplify_to_core", "apply_mental_models", "use_analogy",
                                        "find_convergence", "test_with_child"}));
    // The parents hold seven different strengths between them, and the child keeps six. One held
    // by a single parent is scaled by 0.8, so reductionist goes from 0.95 to 0.76 and leads.
    EXPECT_EQ(mixed->strengths.size(), 6u);
    EXPECT_EQ(mixed->strengths.front(), (std::pair<std::string, double>{"reductionist", 0.76}));
    EXPECT_FALSE(net.breed("investor", "nobody"));

    // investor ranks first on its score; the rest tie at 0.5 and go later names first.
    auto children = net.auto_breed_top("general", 2);
    EXPECT_EQ(genius_names(children),
              (std::vector<std::string>{"investor_thought_experimenter_hybrid", "thought_experimenter_simplifier_hybrid"}));
}

TEST_F(GeniusNetworkTest, MalformedRosterFallsBackAndIsLeftAlone) {
    // One input for each way to fail: an array at the top, a strength that is text, a trigger that
    // is a number, and text that is not JSON. One wrong field discards the whole roster, and the
    // file keeps its bytes.
    for (const std::string bad : {"[1, 2]", R"({"x": {"strengths": {"critical": "high"}}})",
                                  R"({"x": {"triggers": ["a", 3]}})", "{not json"}) {
        SCOPED_TRACE(bad);
        auto net = network_with(bad);
        EXPECT_EQ(genius_names(net.roster()), genius_names(builtin_geniuses()));
        EXPECT_EQ(common::read_text(roster_file()).value_or(""), bad);
    }
    // Omitted fields get defaults: the display name is the roster key and the output type is
    // "answer".
    auto net = network_with(R"({"solo": {"strengths": {"critical": 0.7}}})");
    ASSERT_EQ(net.roster().size(), 1u);
    EXPECT_EQ(net.roster()[0].display_name, "solo");
    EXPECT_EQ(net.roster()[0].output_type, "answer");
}

// Two threads assemble while a third records results and breeds, so readers meet a roster that is
// growing under them.
TEST_F(GeniusNetworkTest, AssembliesRunWhileScoresAndBreedsChange) {
    GeniusNetwork net({}, root_.path() / "absent.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&net] {
            for (int i = 0; i < 30; ++i) {
                auto r = net.assemble("ควรตัดสินใจอย่างไร ถ้าเสี่ยง", {"business"}, "how_to");
                EXPECT_FALSE(r.answer.empty());
            }
        });
    threads.emplace_back([&net] {
        for (int i = 0; i < 30; ++i) {
            net.record_result(i % 2 ? "investor" : "risk_skeptic", "general", i % 3 == 0);
            net.breed("investor", "risk_skeptic", "child_" + std::to_string(i));
            if (i % 10 == 0) net.auto_breed_top("general", 1);
        }
    });
    for (auto& th : threads) th.join();
    // Five built-ins and thirty distinctly named children make 35. The count is a lower bound
    // because the three auto_breed_top calls may add further names.
    EXPECT_GE(net.roster().size(), 35u);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
