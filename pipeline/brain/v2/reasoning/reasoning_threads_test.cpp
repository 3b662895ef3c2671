#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/reasoning_test_support.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Chat threads, the infer worker and background learners share one engine: this is the mix the store mutex
// has to keep sound (run under the address and undefined-behaviour sanitizers by `make asan`).
TEST(ReasoningThreadsTest, FourThinkersAndRegistrarsBesideAStatsReader) {
    auto teacher = std::make_shared<MockTeacher>();
    teacher->add_answer("mystery", {{"method", "told"}, {"answer", "an answer"}, {"explanation", "because"}});
    ReasoningEngine e(nullptr, teacher);
    auto analyzer = std::make_shared<testing::FakeAnalyzer>();
    EnginePorts ports;
    ports.analyzer = analyzer;
    e.set_engines(ports);
    e.register_procedure(testing::adder_procedure());

    constexpr int ROUNDS = 40;
    std::atomic<bool> done{false};
    std::atomic<int> solved{0};
    std::thread reader([&] {
        while (!done) {
            const Json s = e.stats();
            EXPECT_GE(s["graph_nodes"].get<std::size_t>(), 1u);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Letters only: digits would let the built-in facts answer.
                const std::string tag{char('a' + t), char('a' + i / 26), char('a' + i % 26)};
                if (e.think("add 2 and 3", {{"inputs", {{"a", 2}, {"b", 3}}}}).success()) ++solved;
                const ThinkResult m = e.think("mystery thing" + tag);
                if (m.success()) ++solved;
                EXPECT_TRUE(m.asked_teacher) << m.to_dict().dump();
                e.register_concept("concept" + tag, {"add", "mystery"});
                e.register_procedure(testing::adder_procedure("add" + tag));
            }
        });
    }
    for (auto& w : workers) w.join();
    done = true;
    reader.join();

    const Json s = e.stats();
    EXPECT_EQ(solved.load(), 4 * ROUNDS * 2);
    EXPECT_EQ(s["problems_solved"], 4 * ROUNDS * 2);
    EXPECT_EQ(s["teacher_calls"], 4 * ROUNDS);
    EXPECT_EQ(s["procedures"], 1 + 4 * ROUNDS);
    // One node for "add", one per concept and procedure registered, and the taught keywords: "mystery" once
    // and each "thing<tag>".
    EXPECT_EQ(s["graph_nodes"].get<std::size_t>(), 1u + 4 * ROUNDS * 2 + 1 + 4 * ROUNDS);
    // Planned successes are logged with the analyzer; what a teacher taught is not.
    EXPECT_EQ(analyzer->lines.size(), static_cast<std::size_t>(4 * ROUNDS));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
