// Rebuilds and reloads while many threads read: every reader must see one whole rule set, fact set or
// graph, never a mixture (run under make asan to catch races).

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/self_corrector.h"

namespace pipeline::brain::v2::reasoning {
namespace {

// The two entries form a chain: a long time without rain leaves the soil dry and cracked, and such
// soil leads to the given effect. Changing the effect changes the conclusion but not the number of
// rules.
common::Json threads_entries(const std::string& effect) {
    return common::Json::array({
        {{"title", "ภาวะแห้งแล้ง"}, {"answer", "ฝนไม่ตกนานทำให้ดินแห้งแตก"}},
        {{"title", "ดินแห้ง"}, {"answer", "ดินแห้งแตกทำให้" + effect}},
    });
}

TEST(ReasoningChecksThreadsTest, RebuildWhileEightThreadsRead) {
    common::testing::TempRoot root;
    const auto graph = common::brain_data_dir() / "causal_graph.json";
    common::ensure_dir(common::brain_data_dir());
    // The file holds a single cause, so an answer can name only the one from the graph loaded at
    // that moment.
    auto write_graph = [&](const std::string& cause) {
        common::write_atomic(graph, common::Json{{"triples", {{{"cause", cause}, {"effect", "poor air"}}}}}.dump());
    };

    InferenceEngine inference;
    EvaluationFramework evaluator;
    SelfCorrector corrector;
    CausalEngine causal;
    inference.build(threads_entries("พืชเหี่ยวตาย"));
    evaluator.build(threads_entries("พืชเหี่ยวตาย"));
    write_graph("forest fires");
    ASSERT_TRUE(causal.load());

    // These are the conclusions the two rule sets lead to; an empty or mixed set would give
    // something else and be counted as bad.
    const std::set<std::string> conclusions = {"พืชเหี่ยวตาย", "ผลผลิตลดลงมาก"};
    const std::set<std::string> answers = {"the air poor because forest fires", "the air poor because traffic fumes"};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                const InferenceChain chain = inference.reason("ถ้าเกิดภาวะแห้งแล้ง", {"ฝนไม่ตกนาน"});
                if (!conclusions.count(chain.conclusion)) ++bad;
                const Evaluation e = evaluator.evaluate("ดินแห้ง", "ดินแห้งแตกทำให้พืชเหี่ยวตายในฤดูร้อน");
                if (e.overall <= 0.0) ++bad;
                evaluator.record_feedback(t % 2 ? "general" : "math", 0.6, t % 3 == 0);
                corrector.check("มี 3 เหตุผล:\n- ข้อแรก\n- ข้อสอง", "เหตุผล");
                // Thread 0 also writes, so corrections are learned while the other seven threads
                // check.
                if (t == 0) corrector.learn_from_correction("แมวกินหญ้า", "แมวกินปลา", "wrong");
                const auto [text, conf] = causal.answer("Why is the air poor?");
                // A reload that has not finished leaves the old graph in place; a failed one never happens here.
                if (!answers.count(text) || conf <= 0.0) ++bad;
                ++reads;
            }
        });
    }
    // Even rounds use the first effect with forest fires, odd rounds the second with traffic
    // fumes, so from the second round on each rebuild changes what the readers can see.
    for (int i = 0; i < 40; ++i) {
        const std::string effect = i % 2 ? "ผลผลิตลดลงมาก" : "พืชเหี่ยวตาย";
        inference.build(threads_entries(effect));
        evaluator.build(threads_entries(effect));
        write_graph(i % 2 ? "traffic fumes" : "forest fires");
        causal.load();
        corrector.add_known_facts({{"หัวข้อ" + std::to_string(i), "ข้อเท็จจริง"}});
    }
    while (reads.load() < 200) std::this_thread::yield();
    // At least 200 full passes are done by now, even if the forty rounds ended before the readers
    // got going.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // Building replaces the rules instead of adding to them: 41 builds of two entries still leave
    // 2.
    EXPECT_EQ(inference.rule_count(), 2u);
    // The forty headings differ by their number, so none overwrites another, and the corrections
    // learned by thread 0 do not raise this count.
    EXPECT_EQ(corrector.get_stats()["known_facts"], 40);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
