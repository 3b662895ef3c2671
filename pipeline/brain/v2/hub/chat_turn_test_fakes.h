/*
 * Runs a chat turn against canned engines: ports() fills a ChatPorts with lambdas that return
 * fixed answers and write what they were asked into the fixture's own records. The lambdas read
 * process, axes and dialogue_action at call time, so a test may change these after ports() has
 * run. They hold a plain pointer to the fixture, which must therefore outlive every ChatPorts it
 * hands out.
 */
#pragma once
// The fakes a chat turn's tests run it with: every engine it calls, recording what it was asked.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/routing_matrices.h"

namespace pipeline::brain::v2::hub {

// Fakes for every engine a turn calls, recording what they were asked.
struct TurnFakes {
    using Json = common::Json;
    knowledge::ConversationManager conversations;
    std::mutex mu;  // guards the records below
    std::vector<std::string> understood, cache_asked, summaries;
    std::atomic<int> paused{0}, resumed{0}, processed{0};
    // Read without mu, as are dialogue_action and process, so set all three before turns run on
    // other threads.
    language::AxisVector axes;
    std::optional<language::DialogueAction> dialogue_action;
    std::function<ProcessResult(language::Intent& i, Json&)> process = [](language::Intent& i, Json&) {
        return ProcessResult{"คำตอบของ " + i.text, std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    common::testing::TempRoot root;

    ChatPorts ports() {
        ChatPorts p;
        p.session = [this](const std::string& id) { return conversations.get_or_create(id); };
        p.understand = [this](const std::string& text, const std::string&) {
            {
                std::lock_guard lock(mu);
                understood.push_back(text);
            }
            language::UnderstandResult u;
            u.text = text;
            u.intent.text = text;
            u.intent.type = language::IntentType::EXPLAIN;
            return u;
        };
        p.record_transition = [](const std::string&, const std::string&) {};
        p.route = [](const std::string&, const std::string&) { return language::RoutingResult{}; };
        p.assess_axes = [this](const std::string&, const language::UnderstandResult&,
                               const language::RoutingResult&) { return axes; };
        p.process = [this](language::Intent& i, Json& c) {
            // Counted before the call, so a process that throws still shows in processed.
            processed.fetch_add(1);
            return process(i, c);
        };
        p.generate_reply = [](const language::Intent&, const std::optional<Json>&, const Json&) {
            return std::string("คำตอบจากภาษา");
        };
        p.pause_loops = [this] { paused.fetch_add(1); };
        p.resume_loops = [this] { resumed.fetch_add(1); };
        // Reports a miss for every message, so cache_asked shows that a lookup happened without
        // the cache ever supplying the reply.
        p.koopman_pre = [this](const std::string& m, std::optional<int>) -> std::optional<koopman::PreChatHit> {
            std::lock_guard lock(mu);
            cache_asked.push_back(m);
            return std::nullopt;
        };
        // While dialogue_action is unset the answer is "respond" at confidence 0.9; setting it
        // makes every later call return that action instead.
        p.dialogue = [this](const std::string&, const language::Intent&, const Json&) {
            if (dialogue_action) return *dialogue_action;
            language::DialogueAction a;
            a.action_type = "respond";
            a.confidence = 0.9;
            return a;
        };
        p.user_context = [](const std::string& user) { return "รู้จัก " + user; };
        // Session and turn count are folded into one string, so a test can compare a single value
        // such as "s1#3" for session s1 at turn count 3.
        p.save_summary = [this](const knowledge::ConversationSummary& s) {
            std::lock_guard lock(mu);
            summaries.push_back(s.session_id + "#" + std::to_string(s.turn_count));
            return true;
        };
        p.garbage_file = root.path() / "garbage_patterns_learned.json";
        // Each ports() call starts a new counter, while conversations is shared by all ports of
        // the same fixture.
        p.turn_counts = std::make_shared<SessionTurnCounts>();
        return p;
    }
};

}  // namespace pipeline::brain::v2::hub
