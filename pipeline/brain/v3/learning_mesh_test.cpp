/*
 * Exercises the learning mesh part by part, then through LearningMesh itself. The part tests feed
 * hand-made axis lists with clocks fixed or moved by the test, so similarities and eviction order
 * can be worked out on paper. Steps within a test depend on each other: ids, counts and histories
 * carry over from one line to the next. The feedback and end-to-end tests build a real embedding
 * engine over a temporary root.
 */
#include "pipeline/brain/v3/learning_mesh.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {
namespace {

CompositeVector vec(AxisList semantic, AxisMap intent = {}, AxisMap domain = {}) {
    // Axes 4 and 6 are left unset when the argument is empty, rather than set to an empty map. The
    // cache test relies on this: a query without intents is not compared on intent.
    CompositeVector v("v", [] { return 0.0; });
    v.set_axis(1, std::move(semantic));
    if (!intent.empty()) v.set_axis(4, std::move(intent));
    if (!domain.empty()) v.set_axis(6, std::move(domain));
    return v;
}

TEST(LearningMeshFeedbackTest, RulesApplyInOrder) {
    common::testing::TempRoot root;
    TripleEncoder encoder;
    CompositeEmbeddingEngine engine(root.path(), &encoder);
    LearningMesh mesh(&engine);
    struct Case {
        const char* intent;
        const char* current;
        const char* previous;
        const char* expected;
    };
    const Case cases[] = {
        {"factual", "ภูเขาไฟคืออะไร", "  ภูเขาไฟคืออะไร ", "negative"},  // the same question again
        {"factual", "ขอบคุณครับ", "ภูเขาไฟคืออะไร", "positive"},
        {"gratitude", "thanks", "what is a volcano", "positive"},
        {"greeting", "สวัสดีครับ", "ภูเขาไฟคืออะไร", "neutral"},
        {"factual", "why does lava glow", "what is lava made of", "positive"},  // "lava" shared
        {"factual", "why does it glow", "what is a volcano", "neutral"},
        {"chitchat", "lava is fun", "what is lava", "neutral"},
        {"factual", "ไม่ใช่แบบนั้น ขอบคุณนะ", "ภูเขาไฟคืออะไร", "positive"},  // the positive rule comes first
        {"factual", "ตอบผิดแล้ว", "ภูเขาไฟคืออะไร", "negative"},
        {"factual", "", "ภูเขาไฟคืออะไร", "neutral"},
        {"factual", "WHAT IS LAVA", "what is lava", "negative"},  // compared lower-cased
    };
    // The previous answer and previous intent are the same in each case, so the differing verdicts
    // come from the current intent and the two questions alone.
    for (const auto& c : cases) {
        EXPECT_EQ(mesh.detect_feedback(c.intent, c.current, c.previous, "ans", "factual"), c.expected)
            << c.current;
    }
}

TEST(VectorFreeEnergyTest, StatusAndTrend) {
    VectorFreeEnergy fe;
    EXPECT_EQ(fe.status(), "unknown");
    for (int i = 0; i < 4; ++i) fe.record(0.1);
    EXPECT_EQ(fe.trend(), "insufficient_data");
    fe.record(0.1);  // exactly five: compared against 0
    EXPECT_EQ(fe.trend(), "degrading");
    // A separate gauge, because the first one already holds 0.1 values. Against the same baseline
    // of 0, a mean of 0.04 still counts as stable while 0.1 counted as degrading.
    VectorFreeEnergy low;
    for (int i = 0; i < 5; ++i) low.record(0.04);
    EXPECT_EQ(low.trend(), "stable");
    EXPECT_EQ(low.status(), "stable");
    // From ten values on, the last five are compared with the five before them: 0.9 against 0.1 is
    // worse, and the next block, 0.1 against 0.9, is better.
    for (int i = 0; i < 5; ++i) fe.record(0.9);
    EXPECT_EQ(fe.trend(), "degrading");
    for (int i = 0; i < 5; ++i) fe.record(0.1);
    EXPECT_EQ(fe.trend(), "improving");
    EXPECT_EQ(fe.status(), "learning");  // mean of the last ten is 0.5
    CompositeVector v = vec({1.0});
    // With no prediction the error counts as 1, and a single semantic component gives a complexity
    // of 1/64: 0.7 + 0.0046875. Predicting the vector itself brings the error to 0 and leaves only
    // the 0.0046875.
    EXPECT_NEAR(fe.compute(nullptr, v), 0.7 + 0.3 / 64, 1e-12);
    EXPECT_NEAR(fe.compute(&v, v), 0.3 / 64, 1e-12);
}

TEST(VectorAttractorLandscapeTest, FirstActivationIsAnInsight) {
    // A limit of 1 makes pruning visible after a few calls. Both id prefixes draw on one counter,
    // and a pruned number is not handed out again, hence insight_1, attr_2, insight_3, attr_4.
    VectorAttractorLandscape l([] { return 0.0; }, 1);
    EXPECT_EQ(l.activate(CompositeVector("x")), std::make_pair(std::string(), false));
    EXPECT_EQ(l.activate(vec({1.0, 0.0})), std::make_pair(std::string("insight_1"), true));
    EXPECT_EQ(l.activate(vec({1.0, 0.01})), std::make_pair(std::string("insight_1"), false));  // joins
    EXPECT_EQ(l.activate(vec({0.6, 0.8})), std::make_pair(std::string("attr_2"), false));      // in between
    EXPECT_EQ(l.size(), 2u);  // above the limit, but only a new insight prunes
    EXPECT_EQ(l.activate(vec({-1.0, 0.0})), std::make_pair(std::string("insight_3"), true));
    EXPECT_EQ(l.size(), 2u);  // the weakest (attr_2; insight_1 was strengthened) went
    EXPECT_EQ(l.activate(vec({0.6, 0.8})).first, "attr_4");  // attr_2 is gone: a new one in between
}

TEST(VectorPredictiveCacheTest, StoresRealAnswersAndMatchesIntentAndDomain) {
    VectorPredictiveCache c([] { return 0.0; });
    // Exactly 20 characters, so it passes the length rule and only the hex rule can refuse it.
    EXPECT_FALSE(c.store(vec({1.0}), "0123456789abcdef0123", 0.9));  // a hex identifier
    EXPECT_FALSE(c.store(vec({1.0}), "too short", 0.9));
    ASSERT_TRUE(c.store(vec({1.0, 0.0}, {{2, 1.0}}, {{5, 1.0}}), "หุ้นคือส่วนหนึ่งของความเป็นเจ้าของบริษัท", 0.8));
    EXPECT_FALSE(c.lookup(vec({1.0, 0.0}, {{3, 1.0}})).has_value());              // other intent
    EXPECT_FALSE(c.lookup(vec({1.0, 0.0}, {{2, 1.0}}, {{1, 1.0}})).has_value());  // no shared domain
    // The cosine with the stored (1, 0) is 0.9 / sqrt(0.9), about 0.949.
    EXPECT_FALSE(c.lookup(vec({0.9, 0.3})).has_value());                          // below 0.98
    const auto hit = c.lookup(vec({1.0, 0.0}));                                   // no intents: not compared
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->confidence, 0.8);
    // Four lookups ran, but the three misses are not counted.
    EXPECT_EQ(c.total_hits(), 1);
}

TEST(VectorBackgroundLearnerTest, TheFiveHundredFirstClusterEvictsTheLeastRecentlyUsed) {
    double now = 0.0;
    VectorBackgroundLearner b([&] { return now; }, 500);
    EXPECT_EQ(b.learn(CompositeVector("x")), "");
    // The one-hot vectors are orthogonal, so each opens its own cluster, qc_1 to qc_500, last used
    // at times 0 to 499. The earlier vector without a semantic axis used up no number.
    for (int i = 0; i < 500; ++i) {
        AxisList v(500, 0.0);
        v[static_cast<std::size_t>(i)] = 1.0;
        now = i;
        b.learn(vec(v));
    }
    AxisList first(500, 0.0);
    first[0] = 1.0;
    now = 1000;
    EXPECT_EQ(b.learn(vec(first)), "qc_1");  // qc_1 is now the most recent
    // One component longer than the others, so it is orthogonal to all 500 and must open a new
    // cluster. That evicts qc_2, last used at time 1.
    AxisList fresh(501, 0.0);
    fresh[500] = 1.0;
    now = 1001;
    EXPECT_EQ(b.learn(vec(fresh)), "qc_501");
    EXPECT_EQ(b.size(), 500u);
    EXPECT_TRUE(b.has("qc_1"));
    EXPECT_FALSE(b.has("qc_2"));
    // qc_501 is more recent, but qc_1 has taken two queries against one.
    EXPECT_EQ(b.hot_clusters(1), (std::vector<std::string>{"qc_1"}));
}

TEST(LearningMeshTest, OnQueryOnAnswerAndStats) {
    common::testing::TempRoot root;
    TripleEncoder encoder;
    CompositeEmbeddingEngine engine(root.path(), &encoder);
    LearningMesh mesh(&engine, [] { return 0.0; });
    const CompositeVector q = engine.embed("ภูเขาไฟคืออะไร");
    common::Json j = mesh.on_query(q);
    // Comparing a vector of keys checks their order as well as their presence, so on_query must
    // insert them in this sequence.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cluster", "attractor", "insight", "free_energy",
                                              "brain_status", "genius_matches"}));
    EXPECT_EQ(j["insight"], true);
    mesh.analyzer.add_rule(q, "");
    mesh.genius.register_genius("นักธรณีวิทยา", q);
    j = mesh.on_query(q);
    EXPECT_EQ(j["prevention"], "known failure pattern");
    EXPECT_EQ(j["genius_matches"][0][0], "นักธรณีวิทยา");

    mesh.on_answer(q, "ภูเขาไฟคือช่องเปิดของเปลือกโลกที่แมกมาออกมา", 0.7, true);
    mesh.on_answer(q, "x", 0.2, false);
    EXPECT_EQ(mesh.analyzer.last_details(), "conf=0.20");
    // The stored answer now cuts the query short: only cluster and cache_hit are returned, without
    // the attractor and free-energy keys.
    j = mesh.on_query(q);
    ASSERT_TRUE(j.contains("cache_hit"));
    EXPECT_EQ(j.size(), 2u);
    const auto s = mesh.stats();
    // Only the successful answer was stored; the failed one went to the analyzer instead.
    EXPECT_EQ(s["cache"]["cache_size"], 1);
    EXPECT_EQ(s["analyzer"], (common::Json{{"failures", 1}, {"prevention_rules", 1}}));
    EXPECT_EQ(s["background"]["total_clusters"], 1);
    EXPECT_EQ(s["free_energy"]["trend"], "insufficient_data");
}

}  // namespace
}  // namespace pipeline::brain::v3
