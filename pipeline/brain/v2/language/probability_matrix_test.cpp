/*
 * Exercises the matrix from outside, through understand and concept_scores, and checks what its
 * learning calls do to later answers. A query yields an intent, a topic, a confidence and
 * normalised probabilities, which the cases compare with hand-computed values and with the raw
 * scores behind them. Cases that need word splitting share a fixture with a small Thai vocabulary,
 * while the rest build a bare matrix. Several cases depend on call order, because understand fills
 * a cache that record_transition and add_concept invalidate. Counters from stats serve as the
 * evidence for hits and misses.
 */
#include "pipeline/brain/v2/language/probability_matrix.h"

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Returns -1.0 for an absent key, so a test can tell a concept that is missing from the list from
// one that scored zero.
double prob(const ProbabilityList& list, const std::string& key) {
    for (const auto& [k, v] : list)
        if (k == key) return v;
    return -1.0;
}

// Supplies a cutter that knows five Thai words. The matrix receives only a raw pointer to it, so a
// matrix must not outlive the fixture; the tests keep theirs local to the body.
class MatrixWithCutterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto dir = root_.path() / "data";
        std::filesystem::create_directories(dir);
        cutter_ = std::make_unique<store::ThaiWordCutter>(dir);
        cutter_->add_word("แมว", "NOUN");
        cutter_->add_word("สัตว์", "NOUN");
        cutter_->add_word("กิน", "VERB");
        cutter_->add_word("ปลา", "NOUN");
        cutter_->add_word("อะไร", "PRON");
    }
    // Declared before cutter_ because members are destroyed in reverse order: the cutter goes
    // first, and the root holding the directory it was given goes after it.
    common::testing::TempRoot root_;
    std::unique_ptr<store::ThaiWordCutter> cutter_;
};

// "5+3" splits into one-character tokens, which leaves nothing to score. The engine is passed on
// purpose: the result must stay "empty" with confidence 0.0 even though a fallback is at hand.
TEST_F(MatrixWithCutterTest, SingleCharacterTokensGiveTheEmptyResultWithoutFallback) {
    ProbabilityMatrix matrix(cutter_.get());
    LanguageEngine engine;
    const UnderstandResult r = matrix.understand("5+3", "", &engine);
    EXPECT_EQ(r.method, "empty");
    EXPECT_EQ(r.intent.type, IntentType::UNKNOWN);
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_EQ(matrix.understand("   ").method, "empty");
    EXPECT_EQ(matrix.stats()["cache_size"], 0);  // empty results are not cached
}

TEST_F(MatrixWithCutterTest, TopicFollowsTheFrame) {
    ProbabilityMatrix matrix(cutter_.get());
    struct Case {
        const char* text;
        const char* topic;
    };
    const Case cases[] = {
        {"แมวคือสัตว์", "แมว"},  // "คือ": the agent
        {"แมวกินอะไร", "แมว"},   // the patient asks: the agent
        {"แมวกินปลา", "ปลา"},    // otherwise the patient
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UnderstandResult r = matrix.understand(c.text);
        ASSERT_TRUE(r.semantic_frame);
        EXPECT_EQ(r.intent.topic, c.topic);
        ASSERT_TRUE(r.pos_tagged);
    }
}

// Counts cache hits step by step. The second identical call is hit 1, a different previous intent
// misses, and each learning call forces the next lookup to miss before hits can resume. The
// transition recorded is for "greeting", yet the entry stored under the empty previous intent is
// dropped too.
TEST(ProbabilityMatrixTest, CacheReturnsCopiesUntilLearningChangesThings) {
    ProbabilityMatrix matrix;
    UnderstandResult first = matrix.understand("hello there", "");
    first.intent.topic = "changed by the caller";
    // Altering the first result shows that the cache kept its own copy; otherwise the second call
    // would return axes and the changed topic.
    first.axes = AxisVector{};
    const UnderstandResult second = matrix.understand("hello there", "");
    EXPECT_EQ(matrix.stats()["cache_hits"], 1);
    EXPECT_NE(second.intent.topic, "changed by the caller");
    EXPECT_FALSE(second.axes);
    matrix.understand("hello there", "greeting");  // another previous intent: another key
    EXPECT_EQ(matrix.stats()["cache_hits"], 1);
    matrix.record_transition("greeting", "explain");
    matrix.understand("hello there", "");
    EXPECT_EQ(matrix.stats()["cache_hits"], 1);
    matrix.understand("hello there", "");
    EXPECT_EQ(matrix.stats()["cache_hits"], 2);
    matrix.add_concept("learned_greeting_howdy", "greeting", {"howdy"}, std::nullopt, 5.0);
    matrix.understand("hello there", "");
    EXPECT_EQ(matrix.stats()["cache_hits"], 2);
}

// The expected values follow from adding 0.01 to each of 15 outcomes. The "thanks" row holds 4
// counts, so its denominator is 4 + 15 x 0.01 = 4.15, and farewell with count 2 gives 2.01 / 4.15.
// A row without counts is uniform: 0.01 / 0.15 = 1 / 15.
TEST(ProbabilityMatrixTest, TransitionPriors) {
    ProbabilityMatrix matrix;
    EXPECT_DOUBLE_EQ(matrix.get_transition_prob("thanks", "farewell"), 2.01 / 4.15);
    EXPECT_DOUBLE_EQ(matrix.get_transition_prob("thanks", "thanks"), 0.01 / 4.15);
    EXPECT_DOUBLE_EQ(matrix.get_transition_prob("never_seen", "explain"), 1.0 / 15);
    // The prior multiplies each intent's score: farewell against thanks moves by the ratio of factors.
    const UnderstandResult plain = matrix.understand("goodbye and thanks", "");
    const UnderstandResult primed = matrix.understand("goodbye and thanks", "thanks");
    const double before = prob(plain.intent_probs, "farewell") / prob(plain.intent_probs, "thanks");
    const double after = prob(primed.intent_probs, "farewell") / prob(primed.intent_probs, "thanks");
    // Each score is multiplied by 1 + its transition probability. Taking the ratio of two intents
    // cancels the normalisation, so only the quotient of the two factors remains.
    EXPECT_NEAR(after / before, (1 + 2.01 / 4.15) / (1 + 0.01 / 4.15), 1e-9);
    // One recorded count turns the uniform row into (1 + 0.01) / (1 + 0.15).
    matrix.record_transition("never_seen", "explain");
    EXPECT_DOUBLE_EQ(matrix.get_transition_prob("never_seen", "explain"), 1.01 / 1.15);
}

TEST(ProbabilityMatrixTest, LearnedConceptBoost) {
    ProbabilityMatrix matrix;
    matrix.add_concept("learned_command_zqxw", "command", {"zqxw"}, IntentType::COMMAND, 5.0);
    matrix.add_concept("learned_command_zq", "command", {"zq"}, IntentType::COMMAND, 5.0);
    const auto scores = matrix.concept_scores("run zqxw");
    // The keyword alone must contribute weight 5.0 x 0.3 on top of 0.05, that is at least 1.55;
    // vector similarity may add more, hence a lower bound.
    EXPECT_GE(prob(scores, "learned_command_zqxw"), 0.05 + 5.0 * 0.3);
    // Two characters: no keyword boost, only the similarity of its vector.
    const auto short_scores = matrix.concept_scores("zq");
    const double s = prob(short_scores, "learned_command_zq");
    EXPECT_GT(s, 0.0);
    EXPECT_LT(s, 5.0);
    EXPECT_LT(s, 0.05 + 5.0 * 0.3 - 1e-9 + 5.0 * 1.0);  // bounded by cosine 1 x weight
    EXPECT_EQ(matrix.understand("run zqxw").intent.type, IntentType::COMMAND);
}

// The method field tells which path answered: "keyword_fallback" when only the engine knew the
// text, "combined" when an engine was supplied but neither side settled it, and "probability" when
// no engine was passed.
TEST(ProbabilityMatrixTest, FallbackMethods) {
    ProbabilityMatrix matrix;
    LanguageEngine engine;
    // No concept scores for "ห.ร.ม. 12 18" (its Thai letters stand alone), the language engine knows gcd.
    const UnderstandResult gcd = matrix.understand("ห.ร.ม. 12 18", "", &engine);
    EXPECT_EQ(gcd.method, "keyword_fallback");
    EXPECT_EQ(gcd.intent.type, IntentType::MATH);
    EXPECT_EQ(gcd.intent.entities["operation"], "gcd");
    const UnderstandResult nothing = matrix.understand("qqzzx", "", &engine);
    EXPECT_EQ(nothing.method, "combined");
    EXPECT_EQ(matrix.understand("qqzzy").method, "probability");  // "qqzzx" would come from the cache
}

TEST(ProbabilityMatrixTest, DistributionsAndMath) {
    ProbabilityMatrix matrix({}, nullptr, [](double score) { return std::clamp(score / 10, 0.0, 1.0); });
    const UnderstandResult r = matrix.understand("calculate 12 + 30");
    EXPECT_EQ(r.intent.type, IntentType::MATH);
    EXPECT_EQ(r.intent.entities, Json::parse(R"({"a": 12, "b": 30, "operation": "add", "expression": "12 + 30"})"));
    EXPECT_EQ(r.intent.language, "en");
    EXPECT_NEAR(r.koopman_eigenvalue, std::clamp(r.confidence, 0.0, 1.0), 1e-12);
    double domains = 0, intents = 0, concepts = 0;
    for (const auto& [k, v] : r.domain_probs) domains += v;
    for (const auto& [k, v] : r.intent_probs) intents += v;
    for (const auto& c : r.top_concepts) concepts += c.probability;
    // Domains and intents are complete distributions and must sum to 1. The top concepts are a cut
    // of at most ten from a longer list, so their sum may only be checked against an upper limit.
    EXPECT_NEAR(domains, 1.0, 1e-9);
    EXPECT_NEAR(intents, 1.0, 1e-9);
    EXPECT_LE(concepts, 1.0 + 1e-9);
    EXPECT_LE(r.top_concepts.size(), 10u);
    EXPECT_LE(r.concept_probs.size(), 20u);
    for (std::size_t i = 1; i < r.concept_probs.size(); ++i) EXPECT_GE(r.concept_probs[i - 1].second, r.concept_probs[i].second);
    // The raw scores, normalised, are the concept probabilities.
    const auto scores = matrix.concept_scores("calculate 12 + 30");
    double total = 0;
    for (const auto& [k, v] : scores) total += v;
    // Dividing by the sum over the full score list, not over the twenty kept entries, is what
    // makes the two sides agree.
    EXPECT_NEAR(prob(r.concept_probs, r.concept_probs[0].first), prob(scores, r.concept_probs[0].first) / total, 1e-12);
    const Json d = r.to_dict();
    EXPECT_LE(d["top_concepts"].size(), 5u);
    EXPECT_EQ(d["method"], "probability");
    // The 23-digit operand does not fit a 64-bit integer, which holds at most 20 digits, so it has
    // to come back as a float.
    EXPECT_EQ(ProbabilityMatrix::extract_math("12345678901234567890123 * 2")["a"].is_number_float(), true);
    EXPECT_EQ(ProbabilityMatrix::extract_math("ราคา 5 และ 7.5"), Json::parse(R"({"numbers": [5, 7.5]})"));
}

// Compares the two lookup paths with exact equality, so a change to either one that alters a key,
// a score or the order fails here.
TEST(ProbabilityMatrixTest, IndexAndLiteralScanAgree) {
    ProbabilityMatrix matrix;
    for (const char* text : {"calculate the area of a circle", "สวัสดีครับ", "python function debug", "history war"}) {
        SCOPED_TRACE(text);
        matrix.set_use_index(true);
        const auto indexed = matrix.concept_scores(text);
        matrix.set_use_index(false);
        EXPECT_EQ(matrix.concept_scores(text), indexed);
    }
}

// The 10000 nodes and the procedure are enough to overflow the cap. The returned count covers what
// was added before trimming, so it can exceed 10000 while concept_count stays at MAX_CONCEPTS.
TEST(ProbabilityMatrixTest, SourcesAddConceptsAndTheLightestGoPastTheCap) {
    ProbabilityMatrix matrix;
    const std::size_t seeds = matrix.concept_count();
    store::ProcedureStore procedures;
    procedures.add(store::make_procedure("sum_list", "adds numbers of a list", {"xs"}, Json::array()));
    store::ConnectionGraph graph;
    for (int i = 0; i < 10000; ++i) graph.add_node(i, "node" + std::to_string(i), store::NodeType::CONCEPT);
    knowledge::KnowledgeBase kb;
    const std::size_t facts = kb.facts().size();
    const std::size_t added = matrix.build_from_sources(&procedures, &graph, nullptr, &kb);
    EXPECT_GE(added, 10001u);
    EXPECT_EQ(matrix.concept_count(), ProbabilityMatrix::MAX_CONCEPTS);
    // Seeds, the procedure and the facts outweigh the graph nodes (0.3), which are dropped from the end.
    const auto scores = matrix.concept_scores("node9999 node0");
    // Nodes have equal weight, so the later one is lost and the earlier one survives.
    EXPECT_EQ(prob(scores, "graph:node9999"), -1.0);
    EXPECT_GT(prob(scores, "graph:node0"), 0.0);
    EXPECT_GT(prob(matrix.concept_scores("sum_list"), "proc:sum_list"), 0.0);
    EXPECT_GT(seeds + facts, 0u);
    EXPECT_EQ(matrix.build_from_sources(&procedures, nullptr, nullptr, nullptr), 0u);  // keys already held
}

// Three readers ask 40 questions each while a fourth thread keeps changing transitions and
// concepts. Only five distinct texts are used, which mixes cache hits with invalidations. Scores
// depend on the interleaving, so the loop checks just that a method was set.
TEST(ProbabilityMatrixTest, ChatsAndLearningOnSeveralThreads) {
    ProbabilityMatrix matrix;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const UnderstandResult r = matrix.understand("hello number " + std::to_string(i % 5), t ? "greeting" : "");
                EXPECT_FALSE(r.method.empty());
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            matrix.record_transition("greeting", "explain");
            matrix.add_concept("learned_explain_" + std::to_string(i), "explain", {"pattern" + std::to_string(i)});
        }
    });
    for (auto& th : threads) th.join();
    // 3 x 40 = 120; a lost increment in the query counter would show up here.
    EXPECT_EQ(matrix.stats()["total_queries"], 120);
}

TEST(ProbabilityMatrixTest, StatsForm) {
    ProbabilityMatrix matrix;
    for (int i = 0; i < 7; ++i) matrix.understand("question number " + std::to_string(i));
    matrix.understand("question number 0");
    const Json s = matrix.stats();
    EXPECT_EQ(s["total_queries"], 8);
    // Seven distinct questions miss and the repeated one hits, so the rate is 1 / 8.
    EXPECT_EQ(s["cache_hit_rate"], "12.5%");
    EXPECT_EQ(s["transition_entries"], 37);
    const auto domains = s["domains"].get<std::vector<std::string>>();
    EXPECT_EQ(domains.size(), 15u);
    EXPECT_TRUE(std::is_sorted(domains.begin(), domains.end()));
    EXPECT_GT(s["idf_features"].get<int>(), 0);
}

}  // namespace
}  // namespace pipeline::brain::v2::language
