/*
 * Runs whole texts through the eight-layer tensor and checks the top categories, the response spec
 * derived from them and the evidence type, then tests the numeric helpers of tensor_detail on
 * hand-made distributions. Expected values depend on the word lists and factor tables, so editing
 * those can change results here. Many tests build a fresh tensor, since registered topics, learned
 * weights and counters live in the object and carry over between calls; the ones that reuse a
 * tensor do so to check that state or to run several texts. Feedback, serialisation and concurrent
 * use are covered at the end.
 */
#include "pipeline/brain/v2/language/probability_tensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

namespace pipeline::brain::v2::language {
namespace {

using tensor_detail::inhibit;
using tensor_detail::prediction_error;

// Takes the layer number from 1 to 8 while the vector counts from 0. An id of 0 becomes a huge
// index after the cast, and at() throws instead of reading out of bounds. The reference points
// into r, so r must be a named result, not a temporary.
const LayerOutput& layer(const TensorResult& r, int id) {
    return r.layers.at(static_cast<std::size_t>(id - 1));
}

TEST(ProbabilityTensorTest, ThaiGreetingIsShortSocialAndAnsweredDirectly) {
    ProbabilityTensor tensor;
    const TensorResult r = tensor.process("สวัสดีครับ");
    // ASSERT, not EXPECT: the lookups below make no sense if a layer is absent.
    ASSERT_EQ(r.layers.size(), 8u);
    // The lengths sum to 1, so more than 0.5 means "short" outweighs "medium" and "long" together.
    EXPECT_GT(layer(r, 1).prob("short"), 0.5);
    EXPECT_GT(layer(r, 1).prob("thai_heavy"), 0.5);
    EXPECT_EQ(layer(r, 2).top(), "greeting");
    EXPECT_EQ(layer(r, 3).top(), "social");
    EXPECT_EQ(layer(r, 5).top(), "known_fact");
    EXPECT_EQ(layer(r, 6).top(), "direct_answer");
    EXPECT_EQ(r.response_spec.tone, "casual");
    EXPECT_EQ(r.response_spec.depth, "shallow");
    EXPECT_EQ(r.response_spec.length, "brief");
    EXPECT_EQ(r.response_spec.perspectives, 1);
    EXPECT_EQ(r.response_spec.format_hint, "prose");
    EXPECT_EQ(r.feedback_loops, 0);
    for (const auto& l : r.layers) {
        if (l.layer_id == 1) continue;  // feature pairs, each summing to 1
        double sum = 0.0;
        for (const auto& [name, p] : l.probabilities) sum += p;
        EXPECT_NEAR(sum, 1.0, 1e-9) << l.layer_name;
    }
}

TEST(ProbabilityTensorTest, SensoryFeaturePairsEachSumToOne) {
    ProbabilityTensor tensor;
    // The element is copied out because the result is a temporary that dies at the end of this
    // statement. The text has no question mark; "ใช่ไหม" is what makes it a question.
    const LayerOutput l1 = tensor.process("def f(x): return 42 ใช่ไหม!").layers[0];
    EXPECT_DOUBLE_EQ(l1.prob("has_code"), 0.85);
    EXPECT_DOUBLE_EQ(l1.prob("has_question"), 0.9);
    EXPECT_DOUBLE_EQ(l1.prob("has_exclamation"), 0.85);
    EXPECT_DOUBLE_EQ(l1.prob("has_numbers"), 0.85);
    EXPECT_DOUBLE_EQ(l1.prob("medium"), 0.7);
    EXPECT_DOUBLE_EQ(l1.prob("short") + l1.prob("medium") + l1.prob("long"), 1.0);
    EXPECT_DOUBLE_EQ(l1.prob("thai_heavy") + l1.prob("english_heavy") + l1.prob("mixed"), 1.0);
}

TEST(ProbabilityTensorTest, ThaiShareCountsVowelAndToneMarksAsThaiLetters) {
    // "กิ่ง" is four Thai-block characters of which only two are Unicode letters; with the marks counted,
    // four Thai letters against three Latin ones is a share of 4/7, in the mixed band.
    ProbabilityTensor tensor;
    EXPECT_DOUBLE_EQ(tensor.process("กิ่ง abc").layers[0].prob("mixed"), 0.6);
    // Seven Thai characters against two Latin ones is 7/9, about 0.78, enough for thai_heavy.
    // Without the marks it would be 4/6, about 0.67.
    EXPECT_DOUBLE_EQ(tensor.process("กิ่งไม้ ab").layers[0].prob("thai_heavy"), 0.8);
    EXPECT_DOUBLE_EQ(tensor.process("hello world").layers[0].prob("english_heavy"), 0.8);
}

TEST(ProbabilityTensorTest, ComplaintWithExclamationsIsFrustrated) {
    ProbabilityTensor tensor;
    const TensorResult r = tensor.process("ระบบพังอีกแล้ว!!!");
    EXPECT_EQ(layer(r, 2).top(), "complaint");
    EXPECT_EQ(layer(r, 7).top(), "frustrated");
    EXPECT_EQ(r.response_spec.tone, "empathetic");
}

TEST(ProbabilityTensorTest, UnknownTopicAsksForGuessTagsAndAvoidsUnfoundedClaims) {
    ProbabilityTensor tensor;
    // No entry of COMMON_TOPICS or TIME_SENSITIVE_WORDS occurs in this text and nothing has been
    // registered, so the knowledge layer has no support for any better state.
    const TensorResult r = tensor.process("ดาวอังคารมีดวงจันทร์กี่ดวง");
    EXPECT_EQ(layer(r, 5).top(), "unknown");
    EXPECT_EQ(layer(r, 5).data_type, DataType::GUESS);
    EXPECT_EQ(r.response_spec.required_tags, std::vector<DataType>{DataType::GUESS});
    const auto& avoid = r.response_spec.avoid;
    EXPECT_NE(std::find(avoid.begin(), avoid.end(), "making claims without evidence"), avoid.end());
    EXPECT_EQ(r.overall_data_type, DataType::GUESS);
}

TEST(ProbabilityTensorTest, RegisteredTopicsDecideTheStateOfKnowledge) {
    struct Case {
        DataType type;
        const char* top;
        std::vector<DataType> tags;
    };
    const Case cases[] = {
        {DataType::FACT, "known_fact", {DataType::FACT}},
        {DataType::OPINION, "partial_knowledge", {DataType::FACT, DataType::OPINION}},
        {DataType::GUESS, "inferred", {DataType::OPINION}},
    };
    for (const auto& c : cases) {
        // A new tensor per case keeps one registration from influencing the next. The text is the
        // one that came out as "unknown" without a registration, so the registered type alone
        // accounts for the change.
        ProbabilityTensor tensor;
        tensor.register_known_topic("ดาวอังคาร", c.type);
        const TensorResult r = tensor.process("ดาวอังคารมีดวงจันทร์กี่ดวง");
        EXPECT_EQ(layer(r, 5).top(), c.top);
        EXPECT_EQ(r.response_spec.required_tags, c.tags) << c.top;
    }
    ProbabilityTensor bulk;
    bulk.register_known_topics_bulk({{"ดาวอังคาร", DataType::FACT}, {"ดาวพุธ", DataType::GUESS}});
    bulk.register_known_topic("ดาวพุธ", DataType::OPINION);  // a second registration replaces the type
    // Three registrations, two distinct topics: the count would be 3 if the second "ดาวพุธ" were
    // added instead of replacing the first.
    EXPECT_EQ(bulk.stats()["known_topics"], 2);
}

TEST(ProbabilityTensorTest, TimeSensitiveQuestionWarnsAgainstOutdatedFacts) {
    ProbabilityTensor tensor;
    const TensorResult r = tensor.process("ข่าวล่าสุดวันนี้");
    EXPECT_EQ(layer(r, 5).top(), "outdated");
    EXPECT_EQ(r.response_spec.required_tags, (std::vector<DataType>{DataType::OPINION, DataType::GUESS}));
    const auto& avoid = r.response_spec.avoid;
    EXPECT_NE(std::find(avoid.begin(), avoid.end(), "stating outdated info as current fact"), avoid.end());
}

TEST(ProbabilityTensorTest, WeakResultsAreReRunAtMostThreeTimes) {
    ProbabilityTensor tensor;
    // Code with a question mark: the pattern and semantic layers both land far from what the layer below
    // predicted, on every run, so the stack is re-run until the cap.
    const TensorResult weak = tensor.process("print(x)?");
    EXPECT_GT(layer(weak, 2).prediction_error, 0.7);
    EXPECT_GT(layer(weak, 3).prediction_error, 0.7);
    EXPECT_EQ(weak.feedback_loops, MAX_FEEDBACK_LOOPS);
    EXPECT_EQ(tensor.stats()["total_feedback_loops"], 3);
    // Re-runs belong to the same call, so four passes through the stack count as one processed
    // text.
    EXPECT_EQ(tensor.stats()["total_processed"], 1);
    // The last run saw the re-analysis flag: the contextual layer treats the map as a context.
    EXPECT_EQ(layer(weak, 4).data_type, DataType::OPINION);
    // 0.3 is the same error the contextual layer reports when real earlier messages are supplied.
    EXPECT_DOUBLE_EQ(layer(weak, 4).prediction_error, 0.3);

    const TensorResult strong = tensor.process("สวัสดีครับ");
    EXPECT_EQ(strong.feedback_loops, 0);
    // The counter adds up over calls; a strong result adds nothing and leaves it at 3.
    EXPECT_EQ(tensor.stats()["total_feedback_loops"], 3);
}

TEST(ProbabilityTensorTest, ContextWithEarlierMessagesFindsReferencesAndTopics) {
    ProbabilityTensor tensor;
    // The topic "ดาวอังคาร" appears in both the earlier message and the new text, which supports
    // continuation, while "อันนั้น" supports reference_back.
    common::Json ctx = {{"prev_messages", {"เล่าเรื่องดาวอังคารหน่อย"}}, {"session_topics", {"ดาวอังคาร"}}};
    const TensorResult r = tensor.process("แล้วดาวอังคารอันนั้นล่ะ", ctx);
    const LayerOutput& l4 = layer(r, 4);
    EXPECT_GT(l4.prob("reference_back"), l4.prob("topic_switch"));
    EXPECT_GT(l4.prob("continuation"), l4.prob("new_topic"));
    EXPECT_DOUBLE_EQ(l4.prediction_error, 0.3);
    EXPECT_EQ(l4.data_type, DataType::OPINION);

    // The same tensor and text without a context: the previous call is not remembered as
    // conversation, and the reference words alone do not turn a first message into a follow-up.
    const TensorResult alone = tensor.process("แล้วดาวอังคารอันนั้นล่ะ");
    EXPECT_EQ(layer(alone, 4).top(), "new_topic");
    EXPECT_EQ(layer(alone, 4).data_type, DataType::FACT);
}

TEST(ProbabilityTensorTest, InhibitionDampsWeakCategoriesByAFifth) {
    Distribution taken;
    // The amounts removed are returned through the second argument, measured before normalising:
    // 0.25 − 0.2 = 0.05 and 0.15 − 0.12 = 0.03.
    const Distribution out = inhibit({{"a", 0.6}, {"b", 0.25}, {"c", 0.15}}, taken);
    // b and c are below half of 0.6 and lose 20 %: 0.2 and 0.12, then everything is normalised by 0.92.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].second, 0.6 / 0.92, 1e-12);
    EXPECT_NEAR(out[1].second, 0.2 / 0.92, 1e-12);
    EXPECT_NEAR(out[2].second, 0.12 / 0.92, 1e-12);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].first, "b");
    EXPECT_NEAR(taken[0].second, 0.05, 1e-12);
    EXPECT_NEAR(taken[1].second, 0.03, 1e-12);

    // A tiny value is never pushed below the floor; a category at exactly half is left alone.
    const Distribution floor = inhibit({{"a", 0.998}, {"b", 0.0005}, {"c", 0.0015}}, taken);
    // Damping would take b from 0.0005 to 0.0004, so the floor replaces it. Dividing by the first
    // entry cancels the normalising sum, which the test then need not know.
    EXPECT_NEAR(floor[1].second / floor[0].second, MIN_PROB_FLOOR / 0.998, 1e-12);
    // 0.25 is exactly half of 0.5 and escapes damping, so the comparison is strict. Passing the
    // used vector again also shows that inhibit discards its old contents.
    const Distribution half = inhibit({{"a", 0.5}, {"b", 0.25}, {"c", 0.25}}, taken);
    EXPECT_TRUE(taken.empty());
    EXPECT_DOUBLE_EQ(half[1].second, 0.25);
}

TEST(ProbabilityTensorTest, PredictionErrorIsAClampedDivergence) {
    struct Case {
        Distribution p, q;
        double expected;
    };
    // The measure is the sum of p·ln(p/q), limited to the range 0 to 1. The first case gives 0.347
    // − 0.203, about 0.144; the last gives about 2.76 and is cut to 1. It is not symmetric: a
    // category only in q costs nothing, one only in p saturates the result, and an empty side
    // yields the neutral 0.5.
    const Case cases[] = {
        {{{"a", 0.5}, {"b", 0.5}},
         {{"a", 0.25}, {"b", 0.75}},
         0.5 * std::log(2.0) + 0.5 * std::log(2.0 / 3.0)},
        {{{"a", 0.4}, {"b", 0.6}}, {{"a", 0.4}, {"b", 0.6}}, 0.0},
        {{{"a", 1.0}}, {{"a", 0.5}, {"b", 0.5}}, std::log(2.0)},
        {{{"a", 0.5}, {"z", 0.5}}, {{"a", 0.5}}, 1.0},  // a category the prediction lacks: clamped
        {{{"a", 1.0}}, {}, 0.5},                        // no prediction row
        {{}, {{"a", 1.0}}, 0.5},
        {{{"a", 0.5}, {"b", 0.5}}, {{"a", 0.999}, {"b", 0.001}}, 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(prediction_error(c.p, c.q), c.expected, 1e-12);
}

TEST(ProbabilityTensorTest, SharedStepsNormaliseAndCondition) {
    using tensor_detail::condition;
    using tensor_detail::normalise;
    EXPECT_TRUE(normalise({}).empty());
    // With a zero total there is nothing to divide by, so the mass is spread evenly.
    const Distribution uniform = normalise({{"a", 0.0}, {"b", 0.0}});
    EXPECT_DOUBLE_EQ(uniform[0].second, 0.5);
    // a is scaled to 0.6, giving a total of 1.4. The factor for "zz" names no category in the
    // distribution and is ignored; it neither adds an entry nor changes the total.
    const Distribution c = condition({{"a", 0.2}, {"b", 0.2}, {"c", 0.6}}, {{"a", 3.0}, {"zz", 9.0}});
    EXPECT_NEAR(c[0].second, 0.6 / 1.4, 1e-12);
    EXPECT_NEAR(c[1].second, 0.2 / 1.4, 1e-12);
}

TEST(ProbabilityTensorTest, OverallDataTypeFollowsKnowledgeConfidenceAndCounts) {
    using tensor_detail::overall_data_type;
    const DataType F = DataType::FACT, O = DataType::OPINION, G = DataType::GUESS;
    struct Case {
        std::vector<DataType> types;
        DataType expected;
    };
    // Positions are layers 1 to 8. A guess or opinion in layer 5 or 8 decides by itself: the
    // fourth case is a guess despite three opinions. Otherwise two guesses or three opinions are
    // needed; one guess does not block three opinions in the last case, and two opinions still
    // leave a fact in the second.
    const Case cases[] = {
        {{F, F, O, F, F, O, O, F}, O},                                 // three opinions
        {{F, F, O, F, F, O, F, F}, F}, {{F, F, O, F, G, F, F, F}, G},  // L5 guess
        {{F, F, O, F, F, O, O, G}, G},                                 // L8 guess
        {{F, F, O, F, O, F, F, F}, O},                                 // L5 opinion before any count
        {{F, F, O, F, F, F, F, O}, O},                                 // L8 opinion
        {{G, G, O, F, F, F, F, F}, G},                                 // two guesses below
        {{G, F, O, O, F, O, F, F}, O},
    };
    for (const auto& c : cases) EXPECT_EQ(overall_data_type(c.types), c.expected);
}

TEST(ProbabilityTensorTest, ResponseFormatFollowsThePattern) {
    struct Case {
        const char* text;
        const char* format;
    };
    // The first text names two technology keywords as well, yet the comparison wording settles the
    // format.
    const Case cases[] = {
        {"เปรียบเทียบ python vs javascript", "table"},
        {"วิธีทำขนมปังขั้นตอนแรก", "steps"},
        {"สวัสดีครับ", "prose"},
    };
    ProbabilityTensor tensor;
    for (const auto& c : cases)
        EXPECT_EQ(tensor.process(c.text).response_spec.format_hint, c.format) << c.text;
    EXPECT_EQ(tensor.process("เขียน python api server").response_spec.tone, "technical");
}

TEST(ProbabilityTensorTest, FeedbackKeepsWeightsAboveTheFloorAndSummingToOne) {
    ProbabilityTensor tensor;
    const TensorResult r = tensor.process("สวัสดีครับ");
    const auto before = tensor.layer_weights();
    tensor.learn_from_feedback("สวัสดีครับ", r, "good");
    auto w = tensor.layer_weights();
    // Weights are indexed from 0, so w[1] belongs to layer 2, unlike the ids taken by layer().
    EXPECT_GT(w[1], before[1]);  // L2 had confidence 1.0
    // Repeating the feedback drives weights into the floor. Clamping first and dividing by the sum
    // afterwards would not pass: with a sum of 1.1, a weight of 0.02 would shrink to about 0.018.
    // Floor and unit sum have to hold together.
    for (int i = 0; i < 200; ++i) tensor.learn_from_feedback("สวัสดีครับ", r, "bad");
    w = tensor.layer_weights();
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-9);
    for (double x : w) EXPECT_GE(x, 0.02 - 1e-12);
    EXPECT_NEAR(w[1], 0.02, 1e-9);  // a confident layer pushed down by every bad feedback sits at the floor
    // The text differs from the one that produced r, and the same two invariants must still hold.
    for (int i = 0; i < 50; ++i) tensor.learn_from_feedback("x", r, "partial");
    w = tensor.layer_weights();
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-9);
    for (double x : w) EXPECT_GE(x, 0.02 - 1e-12);
}

TEST(ProbabilityTensorTest, ToDictRoundsAndKeepsTheTopFive) {
    TensorResult r;
    LayerOutput l;
    l.layer_id = 3;
    l.layer_name = "semantic";
    l.confidence = 0.123456;
    l.prediction_error = 0.98765;
    l.elapsed_ms = 1.23789;
    l.data_type = DataType::OPINION;
    // Six entries, unsorted, so the smallest, a, has to drop out. d and f both round to 0.2 but
    // differ before rounding, which fixes their order only if sorting comes first.
    l.probabilities = {{"a", 0.05}, {"b", 0.30004}, {"c", 0.1}, {"d", 0.2}, {"e", 0.15}, {"f", 0.19996}};
    l.inhibited = {{"a", 0.01}, {"c", 0.02}};
    r.layers.push_back(l);
    r.overall_confidence = 0.6666;
    r.total_elapsed_ms = 12.3456;
    r.overall_data_type = DataType::FACT;
    r.response_spec.focus_areas = {"1", "2", "3", "4", "5", "6"};
    const common::Json d = r.to_dict();
    EXPECT_DOUBLE_EQ(d["overall_confidence"].get<double>(), 0.667);
    EXPECT_EQ(d["overall_data_type"], "fact");
    EXPECT_DOUBLE_EQ(d["total_elapsed_ms"].get<double>(), 12.35);
    const common::Json& l0 = d["layers"][0];
    EXPECT_DOUBLE_EQ(l0["confidence"].get<double>(), 0.123);
    EXPECT_DOUBLE_EQ(l0["prediction_error"].get<double>(), 0.988);
    EXPECT_DOUBLE_EQ(l0["elapsed_ms"].get<double>(), 1.24);
    EXPECT_EQ(l0["data_type"], "opinion");
    EXPECT_EQ(l0["inhibited_count"], 2);
    // Comparing the dumped string checks order as well as content: keys come out by falling
    // probability, so the JSON object must keep insertion order. Alphabetical keys would put c
    // second.
    EXPECT_EQ(l0["top_probs"].dump(), R"({"b":0.3,"d":0.2,"f":0.2,"e":0.15,"c":0.1})");
    EXPECT_EQ(d["response_spec"]["focus_areas"].size(), 5u);
    // The tone was never set above, so this is the default of a new response spec.
    EXPECT_EQ(d["response_spec"]["tone"], "casual");
}

TEST(ProbabilityTensorTest, StatsCountPatternsOnEveryThread) {
    ProbabilityTensor tensor;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda holds the tensor by reference, so the threads must be joined before it goes
        // out of scope, and before the counters are read. A lost update in the 4 × 25 calls would
        // leave a total below 100.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) tensor.process("สวัสดีครับ");
        });
    }
    for (auto& th : threads) th.join();
    const common::Json s = tensor.stats();
    EXPECT_EQ(s["total_processed"], 100);
    EXPECT_EQ(s["pattern_counts"]["greeting"], 100);
    // Counts observations, not distinct patterns, which would be 1 here.
    EXPECT_EQ(s["total_patterns"], 100);
    EXPECT_EQ(s["layer_weights"].size(), 8u);
    // Layer 3 starts at 0.2, above the even share of 1/8, and processing alone does not move the
    // weights.
    EXPECT_DOUBLE_EQ(s["layer_weights"][2].get<double>(), 0.2);
    EXPECT_NE(create_tensor(), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::language
