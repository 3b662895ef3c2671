/*
 * Drives the composition engine through its public calls and checks answers, stats and captured
 * log lines. Most tests get their engine from engine_over, which fixes the hardware tier and the
 * free memory, so whether the heavy indexes are built does not depend on the machine. Heavy builds
 * are counted by their start line in the log. The first tests cover single answers and the cache,
 * the lifecycle tests cover lazy, eager and skipped builds and reloads, and the concurrency tests
 * run compose from several threads, once with reloads alongside.
 */
#include "pipeline/brain/v2/compose/composition_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "pipeline/brain/v2/compose/composition_cache.h"
#include "pipeline/brain/v2/compose/composition_test_support.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {
namespace {

using common::Json;
using namespace compose::testing;

// Stops before the backend name, which the full log line adds in brackets. The line is written
// only after the memory check passes, so a skipped build is not counted.
constexpr const char* HEAVY_START = "CompositionEngine: building heavy modules";

// Without a graph the engine makes its own, and without a word cutter no titles or tags are
// taught. The defaults give a lazy tier with ample memory, so the heavy build waits for the first
// compose that gets far enough.
std::shared_ptr<CompositionEngine> engine_over(Json entries, HardwareTier tier = HardwareTier::MINI,
                                               double free_gb = 64.0,
                                               std::shared_ptr<const knowledge::KnowledgeBase> kb = nullptr) {
    return CompositionEngine::create(shared_entries(std::move(entries)), std::move(kb), nullptr, nullptr,
                                     nullptr, nullptr, tier_config(tier), accelerator_with_free_gb(free_gb));
}

// The limit counts characters, not bytes: "ทำไม rain" is 4 Thai letters, a space and 4 Latin
// letters, which makes 9 characters but 17 bytes in UTF-8. The heavy build serves as the sign that
// a question got past the check.
TEST(CompositionEngineTest, NineCharactersGiveNothingTenGoOn) {
    auto engine = engine_over(rain_entries());
    EXPECT_FALSE(engine->compose("").has_value());
    EXPECT_FALSE(engine->compose("ทำไม rain").has_value());  // 9 characters
    EXPECT_FALSE(engine->heavy_built());                     // stopped before the lazy heavy build
    // The result is ignored, since only the side effect on the heavy indexes matters here.
    engine->compose("ทำไม rains");                           // 10 characters go on to the stages
    EXPECT_TRUE(engine->heavy_built());
}

TEST(CompositionEngineTest, ComposesACitedVerifiedAnswerAndServesTheRepeatFromTheCache) {
    auto engine = engine_over(rain_entries());
    const auto first = engine->compose(RAIN_QUESTION);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->verified);
    // The name records the pattern, the number of sub-questions and the number of pieces: WHY, 2
    // and 5.
    EXPECT_EQ(first->method_used, "compose_why_2sq_5sh");
    EXPECT_EQ(first->shards_used, 5);
    ASSERT_EQ(first->sub_questions.size(), 2u);
    // The second sub-question is the topic followed by WHY_MECHANISM_SUFFIX.
    EXPECT_EQ(first->sub_questions[1].text, "rain falls from clouds มีกลไกอย่างไร");
    // Compared as sets, so the order of the sources is left open.
    EXPECT_EQ(std::set<std::string>(first->sources.begin(), first->sources.end()),
              (std::set<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    EXPECT_NE(first->answer.find("[แหล่ง: e1]"), std::string::npos);
    ASSERT_TRUE(first->verify_result.has_value());
    const auto& v = *first->verify_result;
    EXPECT_TRUE(v.issues.empty());
    EXPECT_DOUBLE_EQ(v.coverage, 1.0);
    EXPECT_DOUBLE_EQ(v.source_diversity, 1.0);
    // All five pieces come from the first sub-question's search, each weighing min(score / 10, 1) x 0.7.
    MultiLevelIndex bm25;
    QueryExpansionEngine expander;
    // Separate indexes built from the same entries reproduce the search scores, so the expected
    // confidence is worked out rather than hard-coded.
    bm25.build(rain_entries());
    expander.build(rain_entries());
    const auto hits = bm25.search(expander.expand(RAIN_QUESTION, 3), 8);
    ASSERT_EQ(hits.size(), 5u);
    double mean = 0.0;
    // A score of 6 weighs 0.6 x 0.7 = 0.42 and adds 0.084 to the mean of five; scores of 10 or
    // more stop at 0.7.
    for (const auto& hit : hits) mean += std::min(std::get<1>(hit) * 0.1, 1.0) * 0.7 / 5.0;
    // The weights 0.5, 0.2, 0.2 and 0.1 add up to 1, but the mean cannot exceed 0.7, so with full
    // topic relevance the confidence tops out at 0.85.
    EXPECT_NEAR(first->confidence, 0.5 * mean + 0.2 * 1.0 + 0.2 * v.topic_relevance + 0.1 * 1.0, 1e-12);
    EXPECT_GE(v.topic_relevance, 0.3);

    // The repeat, asked politely, in another intent and with a context, comes from the cache.
    Json context = {{"skip_cache", true}};
    // Both "หน่อย" and "ครับ" are cache particles, so the key matches the first question. The
    // skip_cache entry in the context does not bypass the cache.
    const auto again = engine->compose(RAIN_QUESTION + " หน่อยครับ", "explain", "", context);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->method_used, "answer_cache");
    // A cached answer uses no pieces of its own, hence 0 although the first answer used 5.
    EXPECT_EQ(again->shards_used, 0);
    EXPECT_EQ(again->answer, first->answer);
    EXPECT_DOUBLE_EQ(again->confidence, first->confidence);
    // Still one entry: the repeat did not add a second under its longer wording.
    EXPECT_EQ(engine->stats()["answer_cache_size"], 1);
}

TEST(CompositionEngineTest, UnverifiedAnswerIsReturnedButNotCached) {
    // Both entries name the entity "rain", one negating it: their pieces contradict each other.
    Json entries = {
        {"e1",
         {{"title", "rain falls"},
          {"tags", {"rain"}},
          {"answer", "rain falls from heavy clouds in the wet season"}}},
        {"e2",
         {{"title", "rain clouds"},
          {"tags", {"rain"}},
          {"answer", "ไม่rain falls from clouds that are thin and dry"}}},
    };
    auto engine = engine_over(entries);
    // The second round is what shows the point: had the first answer been stored, it would come
    // back with method_used "answer_cache".
    for (int round = 0; round < 2; ++round) {
        const auto got = engine->compose(RAIN_QUESTION);
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->verified);
        EXPECT_NE(got->method_used, "answer_cache");
        ASSERT_TRUE(got->verify_result.has_value());
        EXPECT_TRUE(got->verify_result->has_contradiction);
        EXPECT_EQ(engine->stats()["answer_cache_size"], 0);
    }
}

// Both entries match the question by title, but their answers have 8 and 11 characters, so neither
// yields a piece and compose returns nothing rather than a weak answer.
TEST(CompositionEngineTest, QuestionWithoutUsablePiecesGivesNothing) {
    Json entries = {{"e1", {{"title", "rain"}, {"answer", "it rains"}}},  // under 20 characters
                    {"e2", {{"title", "clouds"}, {"answer", "grey clouds"}}}};
    auto engine = engine_over(entries);
    EXPECT_FALSE(engine->compose(RAIN_QUESTION).has_value());
}

TEST(CompositionEngineTest, EmptyMapStillAnswersFromTheKnowledgeBase) {
    CompositionLog log;
    auto engine =
        engine_over(Json::object(), HardwareTier::MINI, 64.0, std::make_shared<knowledge::KnowledgeBase>());
    EXPECT_EQ(log.count(spdlog::level::info, "CompositionEngine: no procedures to build"), 1);
    EXPECT_FALSE(engine->heavy_built());
    // "และ" splits this into two questions, one on addition and one on multiplication, which is
    // why at least two pieces are expected.
    const auto got = engine->compose("การบวกคืออะไร และ การคูณคืออะไร");
    ASSERT_TRUE(got.has_value());
    EXPECT_GE(got->shards_used, 2);
    // rfind with position 0 matches only at the start, so this checks the prefix.
    for (const auto& source : got->sources) EXPECT_EQ(source.rfind("kb_", 0), 0u) << source;
}

// STANDARD defers the heavy build. The second question differs from the first, so it cannot be
// answered from the cache and passes through the stages again, yet the start line still appears
// once.
TEST(CompositionLifecycleTest, LazyTierBuildsTheHeavyIndexesOnTheFirstComposeOnly) {
    CompositionLog log;
    auto engine = engine_over(rain_entries(), HardwareTier::STANDARD);
    EXPECT_FALSE(engine->heavy_built());
    EXPECT_EQ(engine->stats()["similarity_built"], false);
    EXPECT_EQ(log.count(spdlog::level::info, "(heavy modules deferred to first use)"), 1);

    engine->compose(RAIN_QUESTION);
    engine->compose("ทำไม clouds form from vapour");
    EXPECT_TRUE(engine->heavy_built());
    EXPECT_EQ(engine->stats()["similarity_built"], true);
    EXPECT_EQ(log.count(spdlog::level::info, HEAVY_START), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "CompositionEngine heavy modules built: SimMatrix=True"), 1);
}

// PRO builds the heavy indexes inside the constructor, so they are there before any question is
// asked, and the later compose finds the slot already started.
TEST(CompositionLifecycleTest, EagerTierBuildsTheHeavyIndexesWithTheEngine) {
    CompositionLog log;
    auto engine = engine_over(rain_entries(), HardwareTier::PRO);
    EXPECT_TRUE(engine->heavy_built());
    EXPECT_EQ(engine->stats()["similarity_built"], true);
    EXPECT_EQ(log.count(spdlog::level::info, "(heavy modules built eagerly)"), 1);
    engine->compose(RAIN_QUESTION);
    EXPECT_EQ(log.count(spdlog::level::info, HEAVY_START), 1);
}

// Five entries need max(0.1, 0.0025) = 0.1 GB, but with 1.0 GB free the 2.0 GB that must remain
// cannot be kept, so the build is refused.
TEST(CompositionLifecycleTest, LowFreeMemorySkipsTheHeavyBuildWithTheThaiWarning) {
    CompositionLog log;
    auto engine = engine_over(rain_entries(), HardwareTier::MINI, 1.0);
    const auto got = engine->compose(RAIN_QUESTION);
    EXPECT_TRUE(got.has_value());  // the light indexes still answer
    // heavy_built tells that the build was attempted, not that it succeeded; similarity_built
    // shows that nothing was made.
    EXPECT_TRUE(engine->heavy_built());
    EXPECT_EQ(engine->stats()["similarity_built"], false);
    EXPECT_EQ(
        log.count(spdlog::level::warn,
                  "CompositionEngine: RAM ไม่พอ (available=1.0GB, need=0.1GB, min_free=2.0GB) → skip heavy "
                  "modules เพื่อความปลอดภัย"),
        1);
    EXPECT_EQ(log.count(spdlog::level::info, HEAVY_START), 0);
    // A different question, so that the cache cannot hide a second attempt.
    engine->compose("ทำไม clouds form from vapour");
    EXPECT_EQ(log.count(spdlog::level::warn, "RAM ไม่พอ"), 1);  // not retried before a reload
}

TEST(CompositionLifecycleTest, ReloadEmptiesTheCacheAndRebuildsTheHeavyIndexesOnNextUse) {
    CompositionLog log;
    auto engine = engine_over(rain_entries());
    ASSERT_TRUE(engine->compose(RAIN_QUESTION)->verified);
    // Holding the old cache stands in for a call that began before the reload.
    auto old_cache = engine->answer_cache();

    Json more = rain_entries();
    more["e6"] = {{"title", "rain drops"}, {"answer", "rain drops are water falling from clouds"}};
    engine->reload(shared_entries(more));
    EXPECT_EQ(engine->stats()["answer_cache_size"], 0);
    EXPECT_EQ(engine->stats()["procedures"], 6);
    // The new generation has a fresh slot, and this tier is lazy, so nothing is built until the
    // next compose.
    EXPECT_FALSE(engine->heavy_built());
    EXPECT_EQ(old_cache->size(), 1u);  // a call still holding the old build keeps its cache

    const auto anew = engine->compose(RAIN_QUESTION);
    ASSERT_TRUE(anew.has_value());
    EXPECT_NE(anew->method_used, "answer_cache");
    // One start line for each of the two generations.
    EXPECT_EQ(log.count(spdlog::level::info, HEAVY_START), 2);
}

// An empty map takes the path in build that carries the light and heavy indexes over. Only the
// entries, the lookup and the cache are new, so procedures and answer_cache_size drop to 0 while
// the figures taken from the indexes and the graph stay the same.
TEST(CompositionLifecycleTest, ReloadWithAnEmptyMapChangesNoIndex) {
    auto engine = engine_over(rain_entries());
    engine->compose(RAIN_QUESTION);
    const Json before = engine->stats();
    engine->reload(shared_entries(Json::object()));
    const Json after = engine->stats();
    EXPECT_EQ(after["procedures"], 0);
    EXPECT_EQ(after["answer_cache_size"], 0);
    for (const char* key : {"bm25_docs", "similarity_built", "entities", "topics", "graph_nodes",
                            "graph_edges", "cached_paths", "contradictions"}) {
        EXPECT_EQ(after[key], before[key]) << key;
    }
    // The slot itself was carried over, along with its started flag.
    EXPECT_TRUE(engine->heavy_built());
    // The indexes still name entries the map no longer holds, so nothing is found.
    EXPECT_FALSE(engine->compose(RAIN_QUESTION).has_value());
}

TEST(CompositionLifecycleTest, StatsAndTextFormNameTheBuildAndTheTier) {
    auto graph = std::make_shared<store::ConnectionGraph>();
    auto engine =
        CompositionEngine::create(shared_entries(rain_entries()), nullptr, nullptr, graph, nullptr, nullptr,
                                  tier_config(HardwareTier::STANDARD), accelerator_with_free_gb(64));
    const Json s = engine->stats();
    std::vector<std::string> keys;
    for (const auto& [k, value] : s.items()) keys.push_back(k);
    // Comparing vectors checks the order of the keys too, so stats has to add them in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "procedures", "bm25_docs", "similarity_built", "entities", "topics", "graph_nodes",
                        "graph_edges", "cached_paths", "contradictions", "answer_cache_size", "hw_tier",
                        "hw_ram_gb", "hw_sim_top_k", "hw_path_depth", "hw_cache_max", "hw_shards_max"}));
    const MatrixConfig hw = tier_config(HardwareTier::STANDARD);
    EXPECT_EQ(s["procedures"], 5);
    EXPECT_EQ(s["bm25_docs"], 5);
    EXPECT_EQ(s["topics"], 2);  // the root and "unknown"
    EXPECT_EQ(s["graph_nodes"], 5);
    EXPECT_EQ(s["graph_nodes"], graph->node_count());  // the entries joined the graph it was given
    EXPECT_EQ(s["hw_tier"], "STANDARD");
    EXPECT_EQ(s["hw_ram_gb"], hw.available_ram_gb);
    EXPECT_EQ(s["hw_sim_top_k"], hw.sim_top_k);
    EXPECT_EQ(s["hw_path_depth"], hw.path_max_depth);
    EXPECT_EQ(s["hw_cache_max"], hw.answer_cache_max);
    EXPECT_EQ(s["hw_shards_max"], hw.retrieve_max_shards);
    // The edge count is read from the shared graph because it depends on how the network links the
    // entries.
    EXPECT_EQ(engine->to_string(),
              "CompositionEngine(procs=5, bm25=5, graph=5n/" + std::to_string(graph->edge_count()) + "e)");
}

TEST(CompositionLifecycleTest, EntryTitlesAndTagsTeachTheWordCutter) {
    common::testing::TempRoot root;
    auto cutter = std::make_shared<store::ThaiWordCutter>(root.path());
    // Without this check the test could pass on words the cutter already knew.
    ASSERT_FALSE(cutter->contains("ฝนฟ้าคะนอง"));
    Json entries = {
        {"t1", {{"title", "ฝนฟ้าคะนอง"}, {"tags", {"พายุฤดูร้อน"}}, {"answer", "ฝนตกพร้อมฟ้าร้องและฟ้าแลบ"}}}};
    auto engine =
        CompositionEngine::create(shared_entries(entries), nullptr, nullptr, nullptr, nullptr, cutter,
                                  tier_config(HardwareTier::MINI), accelerator_with_free_gb(64));
    // One word comes from the title and the other from the tags, so both sources are covered.
    EXPECT_TRUE(cutter->contains("ฝนฟ้าคะนอง"));
    EXPECT_TRUE(cutter->contains("พายุฤดูร้อน"));
}

// The constructor and reload go through the same check. In reload it runs before the build, so the
// old generation stays in place.
TEST(CompositionEngineTest, NotAnObjectOfEntriesIsRefused) {
    EXPECT_THROW(engine_over(Json::array({1, 2})), std::invalid_argument);
    auto engine = engine_over(rain_entries());
    EXPECT_THROW(engine->reload(shared_entries(Json("text"))), std::invalid_argument);
    EXPECT_EQ(engine->stats()["procedures"], 5);  // the refused reload changed nothing
}

// Calls abandoned by their caller keep running beside new ones: the heavy build happens once, and a reload
// meanwhile leaves every call on a whole build.
TEST(CompositionConcurrencyTest, ManyThreadsOnAFreshLazyEngineBuildTheHeavyIndexesOnce) {
    CompositionLog log;
    auto engine = engine_over(rain_entries());
    const std::vector<std::string> questions = {RAIN_QUESTION, "ทำไม clouds form from vapour",
                                                "ทำไม anything heavy falls", RAIN_QUESTION + " ครับ"};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    // Eight threads make five calls each. The offset t + i starts neighbouring threads on
    // different questions, so cached and uncached calls mix. The threads borrow questions and
    // answered by reference, which is valid because they are joined before the test ends.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([engine, &questions, &answered, t] {
            for (int i = 0; i < 5; ++i) {
                if (engine->compose(questions[(t + i) % questions.size()]).has_value()) ++answered;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.count(spdlog::level::info, HEAVY_START), 1);
    // Only a minimum is checked, since a call may run while another thread is still building the
    // heavy indexes.
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(engine->heavy_built());
}

// Callers compose and read stats without pause while the map switches between full and empty. An
// empty result is allowed, because nothing is found while the empty map is current, and cached
// answers are left out of the check because they report 0 pieces.
TEST(CompositionConcurrencyTest, ReloadBesideComposeCallsKeepsEachCallOnOneBuild) {
    auto engine = engine_over(rain_entries());
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([engine, &stop] {
            while (!stop.load()) {
                const auto got = engine->compose(RAIN_QUESTION);
                if (got && got->method_used != "answer_cache") {
                    EXPECT_GE(got->shards_used, 2);
                }
                (void)engine->stats();
            }
        });
    }
    // Rounds 1 and 4 load the empty map and the others the five entries. The last round, 5, is a
    // full one, which gives the 5 procedures expected at the end.
    for (int r = 0; r < 6; ++r) engine->reload(shared_entries(r % 3 == 1 ? Json::object() : rain_entries()));
    // Has to be set before the joins, or the callers would never leave their loops.
    stop = true;
    for (auto& th : callers) th.join();
    EXPECT_EQ(engine->stats()["procedures"], 5);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
