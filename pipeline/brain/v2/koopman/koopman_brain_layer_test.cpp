/*
 * Runs the layer against a private cache, landscape, meter and neuromodulator, then looks at those
 * objects directly to see what a chat turn changed. Cache hits are tested through the hint-scaled
 * threshold, learning through the confidence gate, and the world wiring through a fake pipeline.
 * That last test goes through the process-wide world engine, because the layer's constructor
 * installs its processor there.
 */
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"
#include "pipeline/brain/v2/koopman/parallel_worlds.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"

namespace pipeline::brain::v2::koopman {
namespace {

// An answer with where it came from: the cache keeps nothing else.
store::ReplyProvenance koopman_layer_test_source() { return store::ReplyProvenance::knowledge("test", "the question"); }


// Stands in for real thinking and checks the intent and context the processor builds. The counter
// is atomic because several world workers may call think() at once.
struct FakePipeline : ThinkingPipelineSlot {
    std::atomic<int> calls{0};
    ThinkOutcome think(const std::string& q, const language::Intent& intent,
                       const common::Json& ctx) override {
        ++calls;
        EXPECT_EQ(intent.type, language::IntentType::UNKNOWN);
        EXPECT_TRUE(ctx["_from_parallel_worlds"].get<bool>());
        return {"thought about " + q, 0.8};
    }
};

class KoopmanLayerTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
    // Must come after root_, whose path it uses; reverse destruction also removes the cache before
    // the directory.
    PredictiveCodingEngine cache_{root_.path() / "predictive_cache.json"};
    AttractorLandscape landscape_;
    FreeEnergyCalculator meter_;
    NeuromodulatorSystem neuro_;
    // Hands out plain pointers to the fixture's members, so a layer must not outlive the test that
    // builds it.
    KoopmanObjects objects() { return {&cache_, &landscape_, &meter_, &neuro_}; }
};

TEST_F(KoopmanLayerTest, CacheHitsDependOnTheWorldsHint) {
    KoopmanBrainLayer layer(nullptr, 0.15, objects());
    cache_.update("sure", "yes", 0.9, koopman_layer_test_source());
    cache_.update("almost", "maybe", 0.88, koopman_layer_test_source());
    struct Case {
        const char* q;
        std::optional<int> hint;
        bool hit;
    };
    // Thresholds are 0.15 without a hint, 0.225 for 1 and 0.105 for 3. "almost" passes the first
    // two and fails the last, so its error lies from 0.105 up to 0.15, while "sure" is below them
    // all.
    for (const Case& c :
         {Case{"sure", std::nullopt, true}, Case{"sure", 1, true}, Case{"sure", 3, true},
          Case{"almost", std::nullopt, true}, Case{"almost", 1, true}, Case{"almost", 3, false}}) {
        const auto hit = layer.pre_chat(c.q, c.hint);
        EXPECT_EQ(hit.has_value(), c.hit) << c.q << " " << (c.hint ? *c.hint : -1);
        if (hit) {
            EXPECT_TRUE(hit->from_cache);
        }
    }
    EXPECT_EQ(layer.stats()["pre_hits"], 5);
    EXPECT_EQ(layer.stats()["pre_misses"], 1);
}

TEST_F(KoopmanLayerTest, PostChatFeedsTheSharedObjects) {
    KoopmanBrainLayer layer(nullptr, 0.15, objects());
    std::vector<std::string> topics;
    layer.set_topic_notifier([&](const std::string& t) { topics.push_back(t); });
    // An empty answer returns before anything learns; the topics checked at the end show the
    // notifier was not called either.
    layer.post_chat("q", "", 0.9, 10);
    EXPECT_EQ(layer.stats()["post_updates"], 0);
    EXPECT_EQ(landscape_.n_attractors(), 0u);

    // 0.29 is just under the 0.3 gate: the cache skips the answer, while the landscape, the meter
    // and the notifier still get the exchange.
    layer.post_chat("low", "answer", 0.29, 10, true, koopman_layer_test_source());
    EXPECT_FALSE(cache_.entry("low"));
    EXPECT_EQ(landscape_.n_attractors(), 1u);
    EXPECT_EQ(meter_.report().status, "learning");
    EXPECT_EQ(layer.stats()["post_updates"], 1);
    layer.post_chat("high", "answer", 0.9, 10, true, koopman_layer_test_source());
    EXPECT_TRUE(cache_.entry("high"));
    EXPECT_EQ(topics, (std::vector<std::string>{"low", "high"}));
    const auto s = layer.stats();
    EXPECT_TRUE(s.contains("predictive"));
    EXPECT_TRUE(s.contains("attractor"));
    EXPECT_TRUE(s.contains("free_energy"));
}

TEST_F(KoopmanLayerTest, APipelineWiresTheWorldsToThinking) {
    auto pipeline = std::make_shared<FakePipeline>();
    KoopmanBrainLayer layer(pipeline, 0.15, objects());
    RadarScan scan;
    scan.active_worlds = {"W5", "W7", "W8"};
    const WorldRun r = get_world_engine()->run("why sky", scan);
    // One think() call for each of the three active worlds.
    EXPECT_EQ(pipeline->calls.load(), 3);
    EXPECT_EQ(r.winner.answer, "thought about why sky");
    // The processor sends 0.8 out as 8.0, and the run reports it back on the 0 to 1 scale.
    EXPECT_NEAR(r.winner.eigenvalue, 0.8, 1e-12);
    EXPECT_EQ(r.method, "weighted");
}

}  // namespace
}  // namespace pipeline::brain::v2::koopman
