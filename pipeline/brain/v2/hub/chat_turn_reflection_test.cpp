// The turn's reflection steps: the emotion of each message, the self-analyser's log and the trend point.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/metrics/collector.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/trend.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The least a turn needs, with the reflection ports recording what they were given.
struct ReflectionRig {
    // Kept by the rig, so turns run on the same rig look their sessions up in the same manager.
    knowledge::ConversationManager conversations;
    common::testing::TempRoot root;
    // Left empty, the dispatch hands back only `reply`, with no reasoning result.
    std::optional<reasoning::ThinkResult> result;
    std::string reply = "คำตอบ";
    std::string topic;
    std::mutex mu;  // guards the records below
    std::vector<std::string> records, trend_points;
    // Each turn overwrites these, so they show the last turn's values only.
    Json tensor_emotion, corrector_emotion;

    // The lambdas capture the rig itself, so it must outlive the ports and every turn run with
    // them. They read `result`, `reply` and `topic` when called, so a test may set these at any
    // time before the turn.
    ChatPorts ports() {
        ChatPorts p;
        p.session = [this](const std::string& id) { return conversations.get_or_create(id); };
        p.understand = [this](const std::string& text, const std::string&) {
            language::UnderstandResult u;
            u.text = text;
            u.intent.text = text;
            u.intent.type = language::IntentType::EXPLAIN;
            u.intent.topic = topic;
            // Fixed entities; the turn passes them on as the inputs of a logged success or
            // failure, which is why the expected records contain {"n":2}.
            u.intent.entities = Json{{"n", 2}};
            return u;
        };
        p.record_transition = [](const std::string&, const std::string&) {};
        p.route = [](const std::string&, const std::string&) { return language::RoutingResult{}; };
        p.assess_axes = [](const std::string&, const language::UnderstandResult&,
                           const language::RoutingResult&) { return language::AxisVector{}; };
        // The reply is declared as knowledge kept under the message's own text, which gives the
        // answer gate a source that matches the question.
        p.process = [this](language::Intent& i, Json&) { return ProcessResult{reply, result, false, store::ReplyProvenance::knowledge("fake", i.text)}; };
        p.generate_reply = [](const language::Intent&, const std::optional<Json>&, const Json&) {
            return std::string();
        };
        // Inside the temporary root, so a rejected reply is never recorded outside the test's own
        // directory.
        p.garbage_file = root.path() / "garbage.json";
        p.analyse_emotion = [](const std::string& t) {
            return reasoning::EmotionalCompass().analyze(t).to_dict();
        };
        // The tensor reads the full analysis, an object under "emotion", while the corrector below
        // reads a plain name under "_emotion".
        p.tensor = [this](const std::string&, const Json& c) {
            std::lock_guard lock(mu);
            tensor_emotion = c["emotion"];
        };
        p.detect_emotion = [](const std::string& t) {
            return std::string(
                reasoning::emotion_name(reasoning::EmotionalCompass().analyze(t).primary_emotion));
        };
        p.correct = [this](const std::string& reply, const std::string&, const Json& c,
                           double) -> std::pair<std::string, int> {
            std::lock_guard lock(mu);
            // A context without the key yields null here, so a missing emotion shows up as a
            // failed comparison in the test.
            corrector_emotion = c.value("_emotion", Json());
            // The reply goes back unchanged, so the corrector has no influence on what the turn
            // answers.
            return {reply, 0};
        };
        p.record_success = [this](const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs, const std::string& output,
                                  double) {
            std::lock_guard lock(mu);
            // One flat line per call, so a single comparison of the vector checks the fields, the
            // order and the number of calls.
            records.push_back("ok|" + problem + "|" + method + "|" + procedure + "|" + inputs.dump() + "|" +
                              output);
        };
        p.record_failure = [this](const std::string& problem, const std::string& method,
                                  const std::string& procedure, const Json& inputs,
                                  const std::string& error) {
            std::lock_guard lock(mu);
            records.push_back("fail|" + problem + "|" + method + "|" + procedure + "|" + inputs.dump() + "|" +
                              error);
        };
        p.add_trend_point = [this](const std::string& t, bool success) {
            std::lock_guard lock(mu);
            trend_points.push_back(t + (success ? "+" : "-"));
        };
        return p;
    }
};

// Success is expressed by the answer: a failed result keeps it empty and has an empty procedure
// too, while the method and the error are whatever the caller gives.
reasoning::ThinkResult reflection_result(bool success, std::string method = "", std::string error = "") {
    reasoning::ThinkResult r;
    r.problem = "p";
    if (success) r.answer = "42";
    r.method_used = std::move(method);
    r.procedure_used = success ? "addition" : "";
    r.error = std::move(error);
    return r;
}

TEST(ChatTurnReflection, EmotionReachesTheTensorAndTheContext) {
    ReflectionRig rig;
    rig.result = reflection_result(true, "retrieve:knowledge_memory");  // the corrector reads reasoned answers
    run_chat_turn(rig.ports(), "ทำไมมันถึงยากจัง!");
    EXPECT_EQ(rig.tensor_emotion["primary_emotion"], "sadness");
    EXPECT_EQ(rig.tensor_emotion["secondary_emotion"], "curiosity");
    EXPECT_EQ(rig.corrector_emotion, "sadness");
    // A second turn on the same rig: the digits give "neutral" in place of the earlier "sadness",
    // so the emotion belongs to the message and is not carried over.
    run_chat_turn(rig.ports(), "55555");
    EXPECT_EQ(rig.corrector_emotion, "neutral");
}

TEST(ChatTurnReflection, EachTurnIsLoggedAndTrended) {
    struct Case {
        std::optional<reasoning::ThinkResult> result;
        std::string reply;
        std::string topic;
        std::string record;  // empty: nothing logged
        std::string trend;
    };
    // Row by row: a success logs its method and the reply; a failure without a method is logged as
    // "unknown" with its own error; a failure without an error is logged as "no_answer"; a turn
    // without a result logs nothing, yet its non-empty reply still counts as a success in the
    // trend. The trend point takes the topic, or the intent type "explain" when the topic is
    // empty.
    const std::vector<Case> cases = {
        {reflection_result(true, "addition"), "5", "math", R"(ok|m|addition|addition|{"n":2}|5)", "math+"},
        {reflection_result(false, "", "boom"), "", "", R"(fail|m|unknown||{"n":2}|boom)", "explain-"},
        {reflection_result(false), "", "code", R"(fail|m|unknown||{"n":2}|no_answer)", "code-"},
        {std::nullopt, "คำตอบ", "", "", "explain+"},
    };
    for (const Case& c : cases) {
        // A fresh rig per case, since the expected vectors hold just one turn's entries.
        ReflectionRig rig;
        rig.result = c.result;
        rig.reply = c.reply;
        rig.topic = c.topic;
        run_chat_turn(rig.ports(), "m");
        EXPECT_EQ(rig.records,
                  c.record.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.record})
            << c.trend;
        EXPECT_EQ(rig.trend_points, std::vector<std::string>{c.trend});
    }
}

// Goes through the real hub instead of the rig, so it covers the wiring of the ports to the
// engines. The history must hold exactly one "joy": one chat adds one entry.
TEST(ChatTurnReflection, TheHubFillsTheReflectionPortsFromItsRows) {
    testing::HubRig rig;
    rig->chat("ขอบคุณมากกกก", "s1");
    const Json s = rig->stats();
    EXPECT_EQ(s["emotion"]["emotion_distribution"]["joy"], 1);
    EXPECT_GE(s["creative_thinking"]["trend_data_points"].get<int>(), 1);
    EXPECT_EQ(rig->engines.emotional_compass->get_emotion_history(), std::vector<std::string>{"joy"});
}

// The collector is shared by the whole process, so other tests may have counted chats already; the
// total is compared with its value before the chat, not with a fixed number.
TEST(ChatTurnReflection, TheHubRecordsEveryChatInTheProcessCollector) {
    testing::HubRig rig;
    metrics::MetricCollector& collector = metrics::get_collector();
    // Everything below reads the process collector, so the test stops here if the hub writes to
    // another one.
    ASSERT_EQ(rig->engines._collector.get(), &collector);
    const int64_t before = collector.total_chats();
    const ChatResult r = rig->chat("สวัสดีครับ", "metrics-one");
    EXPECT_EQ(collector.total_chats(), before + 1);
    // Asking for one event gives the latest, which is the chat just made; `at` throws if there is
    // none.
    const metrics::MetricEvent e = collector.recent_events(1).at(0);
    EXPECT_EQ(e.session_id, "metrics-one");
    EXPECT_EQ(e.latency_ms, r.elapsed_ms);
    ASSERT_TRUE(r.intent.has_value());
    EXPECT_EQ(e.intent_type, r.intent->type_name());
    EXPECT_EQ(e.escalated, r.used_teacher);
    EXPECT_FALSE(e.error.has_value());
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
