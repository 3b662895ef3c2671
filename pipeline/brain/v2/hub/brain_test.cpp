/*
 * Exercises the hub as a whole: which engines it builds, what it reports in its statistics, how
 * its delayed threads start and end, and how it builds the composition engine. The tests steer it
 * through the options, replacing factories and start functions with lambdas that count calls,
 * block or throw. Those lambdas capture test locals by reference, so the locals are declared
 * before the rig and outlive the hub and its threads. Conditions reached on another thread are
 * polled with a time limit.
 */
#include "pipeline/brain/v2/hub/brain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// Waits until `done` holds or about two seconds pass.
template <class Pred>
bool hub_eventually(Pred done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
}

TEST(BrainHubTest, FreshHubBuildsItsRowsAndReportsZeroRate) {
    HubRig rig;
    EXPECT_TRUE(rig->engines.language);
    EXPECT_TRUE(rig->engines.reasoning);
    EXPECT_TRUE(rig->engines._thinking);
    EXPECT_TRUE(rig->engines.corrector);  // enhanced by default
    // The same object, not an equal one: what the reasoning engine learns is visible through the
    // hub's pointer.
    EXPECT_EQ(rig->engines.knowledge, rig->engines.reasoning->knowledge());
    EXPECT_FALSE(rig->engines._cognitive);  // no sentence encoder on this machine: the row stays off
    const Json s = rig->stats();
    // With no chats yet the rate must still be a number, so a zero total may not end in a division
    // by zero.
    EXPECT_EQ(s["self_sufficient_rate"], "0.0%");
    EXPECT_EQ(s["total_chats"], 0);
    EXPECT_EQ(s["enhanced_mode"], true);
    EXPECT_TRUE(s.contains("enhanced"));
    EXPECT_EQ(s["storage"]["dedup_engine"], "active");
    EXPECT_EQ(s["creative_thinking"]["wisdom_crowds"], "active");
}

TEST(BrainHubTest, SelfSufficientRateIsTextWithOneDecimal) {
    HubRig rig;
    // Sets the counters directly instead of holding chats: 7 / 8 = 0.875, shown as "87.5%".
    rig->_total_chats = 8;
    rig->_total_self_answers = 7;
    EXPECT_EQ(rig->stats()["self_sufficient_rate"], "87.5%");
}

TEST(BrainHubTest, NonEnhancedHubLeavesTheEnhancedRowsAbsent) {
    HubRig rig([](BrainOptions& o) { o.enhanced = false; });
    EXPECT_FALSE(rig->engines.tensor);
    EXPECT_FALSE(rig->engines.semantic_nlu);
    EXPECT_FALSE(rig->engines.corrector);
    EXPECT_FALSE(rig->engines.unified_kb);
    // The key is left out entirely, not reported as an empty section.
    EXPECT_FALSE(rig->stats().contains("enhanced"));
}

TEST(BrainHubTest, EveryOptionalComponentFailingStillBuildsAndAnswers) {
    HubRig rig([](BrainOptions& o) {
        // The hook is called with a row's name before that row is built, so throwing here acts as
        // a failure of the component. The hub must catch it and go on with a null engine.
        o.before_row = [](std::string_view row) { throw std::runtime_error("no " + std::string(row)); };
    });
    EXPECT_FALSE(rig->engines.language);
    EXPECT_FALSE(rig->engines.reasoning);
    EXPECT_FALSE(rig->engines._thinking);
    EXPECT_FALSE(rig->engines._koopman_layer);
    // A missing engine is reported as an error entry, so stats() must not dereference it.
    EXPECT_EQ(rig->stats()["concept_network"], (Json{{"error", "not built"}}));
    Json context = Json::object();
    auto intent = testing::intent_of("อะไรคือสิ่งที่ไม่มีใครรู้จักเลยในโลกนี้");
    EXPECT_EQ(rig->_process(intent, context).reply, "ไม่เข้าใจคำถามครับ ช่วยอธิบายเพิ่มเติมได้ไหม?");
    auto math = testing::intent_of("1+1", language::IntentType::MATH);
    EXPECT_EQ(rig->_process(math, context).reply, "");  // no reasoning engine: the chat path phrases it
}

TEST(BrainHubTest, BuiltinAdditionProcedureRuns) {
    HubRig rig;
    auto& reasoning = *rig->engines.reasoning;
    // Held to the end of the test while procedures run. It is declared after the rig, so it is
    // released before the hub and its mutex are destroyed.
    std::unique_lock lock(reasoning.store_mutex());
    EXPECT_EQ(reasoning.procedures()->execute("addition", Json{{"a", 2}, {"b", 3}}), 5);
    EXPECT_EQ(reasoning.procedures()->execute("power", Json{{"a", 2}, {"b", 10}}), 1024);
    for (const char* name : {"subtraction", "multiplication", "division"})
        EXPECT_NE(reasoning.procedures()->get(name), nullptr) << name;
}

TEST(BrainHubTest, DelayedThreadsFollowTheirSwitches) {
    struct Case {
        const char* no_cn_build;
        bool heavy_builds;
    };
    // "1" holds back both heavy builds, the core capabilities and the concept network; the
    // synthesis cycle starts either way.
    for (const Case c : {Case{"1", false}, Case{"0", true}}) {
        // Declared outside the rig, because the hub's threads add to them by reference.
        std::atomic<int> core{0}, synthesis{0};
        HubRig rig(
            [&](BrainOptions& o) {
                o.core_cap_delay_s = o.concept_network_delay_s = o.synthesis_delay_s = 0.001;
                o.build_core_capabilities = [&](RerudI2&) { core.fetch_add(1); };
                o.start_synthesis_cycle = [&](RerudI2&) { synthesis.fetch_add(1); };
            },
            {{"BRAIN_NO_CN_BUILD", c.no_cn_build}});
        // Shared by both cases, and a sign in the "1" case that the delayed threads have begun to
        // run.
        ASSERT_TRUE(hub_eventually([&] { return synthesis.load() == 1; })) << c.no_cn_build;
        if (c.heavy_builds) {
            EXPECT_TRUE(hub_eventually([&] { return core.load() == 1 && rig->engines.concept_network->built(); }));
        } else {
            // An absence cannot be polled for, so the test waits 50 times the 1 ms delay before
            // checking that nothing was built.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(core.load(), 0);
            EXPECT_FALSE(rig->engines.concept_network->built());
        }
    }
}

TEST(BrainHubTest, DestroyingTheHubStopsWaitingThreadsAtOnce) {
    std::atomic<int> synthesis{0};
    const auto start = std::chrono::steady_clock::now();
    {
        // The block's end destroys the hub while its synthesis thread still has an hour to wait.
        HubRig rig([&](BrainOptions& o) {
            o.synthesis_delay_s = 3600;
            o.start_synthesis_cycle = [&](RerudI2&) { synthesis.fetch_add(1); };
        });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A thread woken by the shutdown must leave without running its action.
    EXPECT_EQ(synthesis.load(), 0);
}

TEST(BrainHubTest, CompositionIsNoneWhileBuildingAndForGoodAfterAFailure) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> builds{0};
    HubRig rig([&](BrainOptions& o) {
        // Blocks until the test releases it and then throws, which gives the test a build in
        // progress first and a failed one afterwards.
        o.composition_factory = [&](std::shared_ptr<const Json>) -> std::shared_ptr<compose::CompositionEngine> {
            builds.fetch_add(1);
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return release; });
            throw std::runtime_error("out of memory");
        };
    });
    // Starts as true, so that false after the join can only have come from build_composition().
    std::atomic<bool> built{true};
    std::thread builder([&] { built = rig->build_composition(); });
    // A count of 1 shows that the builder thread has entered the factory, so the calls below meet
    // a build in progress.
    ASSERT_TRUE(hub_eventually([&] { return builds.load() == 1; }));
    EXPECT_EQ(rig->composition(), nullptr);  // at once, without a second build
    // Must return at once. If it waited for the first build the test would hang, as this same
    // thread sets the release further down.
    EXPECT_FALSE(rig->build_composition());
    {
        std::lock_guard lock(mu);
        // Changed under the mutex, so the factory cannot miss it between testing the condition and
        // going to sleep.
        release = true;
    }
    cv.notify_all();
    builder.join();
    EXPECT_FALSE(built.load());
    EXPECT_EQ(rig->composition(), nullptr);
    // The failure is remembered: a later call returns false without calling the factory again, so
    // the count below stays at 1.
    EXPECT_FALSE(rig->build_composition());
    EXPECT_EQ(builds.load(), 1);
}

TEST(BrainHubTest, CompositionBuildsOverTheKnowledgeMemory) {
    HubRig rig;
    ASSERT_TRUE(rig->build_composition());
    const auto engine = rig->composition();
    ASSERT_NE(engine, nullptr);
    // A repeated call succeeds once the engine exists.
    EXPECT_TRUE(rig->build_composition());
    // The pipeline must hand out the very engine that the hub holds.
    EXPECT_EQ(rig->engines._thinking->composition(), engine);
}

TEST(BrainHubTest, ChatResultMapLeavesOutWhatIsAbsent) {
    ChatResult bare;
    bare.response = "สวัสดี";
    bare.elapsed_ms = 12.3456;
    const Json d = bare.to_dict();
    // The intent key stays in the map as null when there is no intent, unlike the optional keys
    // checked below, which are left out.
    EXPECT_TRUE(d["intent"].is_null());
    // Rounded to two decimals: 12.3456 becomes 12.35.
    EXPECT_DOUBLE_EQ(d["elapsed_ms"].get<double>(), 12.35);
    for (const char* key : {"routing", "axes", "decision_type", "cognitive_confidence"}) EXPECT_FALSE(d.contains(key)) << key;

    ChatResult full = bare;
    full.intent = testing::intent_of("x", language::IntentType::MATH);
    full.decision_type = "do";
    full.cognitive_confidence = 0.9;
    full.cognitive_reasoning = "hidden";
    const Json f = full.to_dict();
    EXPECT_EQ(f["intent"]["type"], "math");
    EXPECT_EQ(f["decision_type"], "do");
    EXPECT_EQ(f["cognitive_confidence"], 0.9);
    // The reasoning text is set above but must not appear in the map, even though the confidence
    // beside it does.
    EXPECT_FALSE(f.contains("cognitive_reasoning"));
    EXPECT_FALSE(f.contains("think_result"));
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
