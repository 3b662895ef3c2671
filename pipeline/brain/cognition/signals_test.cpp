/*
 * Checks that signals stay distinct and survive the map form, that a bad map is refused with a
 * telling message, and that the working memory counts and clears its chunks. Each case builds its
 * own values and shares nothing with the others, so they may run in any order.
 */
#include "pipeline/brain/cognition/signals.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/json.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;

TEST(NeuralSignalTest, SameInstantSignalsDifferAndTheMapFormKeepsTheId) {
    // Both signals are given the same type and explicit timestamp, so only the number unique to
    // each signal can make the ids differ.
    const NeuralSignal a(SignalType::need, "x", 1.0, "unknown", Json::object(), std::nullopt, 1700000000.5);
    const NeuralSignal b(SignalType::need, "x", 1.0, "unknown", Json::object(), std::nullopt, 1700000000.5);
    EXPECT_NE(a.signal_id, b.signal_id);
    EXPECT_EQ(a.signal_id.size(), 16u);

    NeuralSignal s(SignalType::memory, Json{{"k", 1}}, 0.7, "memory.chromadb", Json{{"path", "system2"}},
                   std::vector<double>{0.5, 0.25});
    const Json map = s.to_dict();
    EXPECT_EQ(map["signal_type"], "memory");
    const NeuralSignal back = NeuralSignal::from_dict(map);
    EXPECT_EQ(back.signal_id, s.signal_id);
    // Comparing whole maps catches a field that to_dict writes but from_dict loses or changes.
    EXPECT_EQ(back.to_dict(), map);
    EXPECT_TRUE(back.is_encoded());

    // A null content still counts as present; the other fields are left out so that their defaults
    // show.
    const NeuralSignal minimal = NeuralSignal::from_dict(Json{{"signal_type", "route"}, {"content", nullptr}});
    EXPECT_EQ(minimal.source, "unknown");
    EXPECT_DOUBLE_EQ(minimal.confidence, 1.0);
    EXPECT_FALSE(minimal.is_encoded());
    // The default timestamp is negative, so a value above 1.6e9 seconds proves that the clock was
    // read.
    EXPECT_GT(minimal.timestamp, 1.6e9);
    EXPECT_EQ(minimal.signal_id.size(), 16u);
}

TEST(NeuralSignalTest, FromDictRefusesAMissingOrUnknownType) {
    const struct {
        Json data;
        const char* message_part;
    } cases[] = {
        {Json{{"content", "x"}}, "missing 'signal_type'"},
        {Json{{"signal_type", "dream"}, {"content", "x"}}, "unknown signal_type \"dream\""},
        {Json{{"signal_type", 3}, {"content", "x"}}, "unknown signal_type 3"},
        {Json{{"signal_type", "need"}}, "missing 'content'"},
    };
    for (const auto& c : cases) {
        try {
            NeuralSignal::from_dict(c.data);
            // Reached only when from_dict returns without throwing; the dumped map tells which
            // case it was.
            ADD_FAILURE() << c.data.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(BrainStateTest, CountsChunksAndClearsBackToTheFastPath) {
    BrainResponse response;
    BrainState& state = response.state;
    state.need.emplace(SignalType::need, "sort a list");
    state.memory.emplace(SignalType::memory, "seen before");
    state.process_path = ProcessPath::SLOW;
    state.route_target = "llm.claude";
    EXPECT_EQ(state.chunks_used(), 2);
    EXPECT_FALSE(state.is_complete());
    state.result.emplace(SignalType::result, "done");
    EXPECT_TRUE(state.is_complete());

    const Json map = response.to_dict();
    EXPECT_EQ(map["source"], "cognara");
    EXPECT_EQ(map["state"]["process_path"], "system2");
    // Still 2 after the result was set: the result, path and route target are not chunks.
    EXPECT_EQ(map["state"]["chunks_used"], 2);
    EXPECT_TRUE(map["state"]["context"].is_null());
    EXPECT_EQ(map["state"]["need"]["content"], "sort a list");

    state.clear();
    EXPECT_EQ(state.chunks_used(), 0);
    EXPECT_FALSE(state.is_complete());
    EXPECT_EQ(state.process_path, ProcessPath::FAST);
    EXPECT_EQ(state.route_target, "");
}

}  // namespace
}  // namespace pipeline::brain::cognition
