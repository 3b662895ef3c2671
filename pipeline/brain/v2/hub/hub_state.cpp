/*
 * Lets the state persistence read and restore the hub's counters and the learning of its engines
 * as plain JSON and numbers. Each method goes straight to the engine concerned and keeps no copy,
 * so what is read is the state at that moment. An engine may be missing: reads then give an empty
 * list, an empty object or null, and restores do nothing. Only reasoning_engine throws, as it has
 * to return a reference.
 */
#include "pipeline/brain/v2/hub/hub_state.h"

#include <algorithm>
#include <stdexcept>

#include "pipeline/brain/v2/hub/brain_engines.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/whatif.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// The emotion results a state keeps, newest last.
constexpr std::size_t SAVED_EMOTIONS = 100;

// Rows come from storage and may lack a key or hold another type; both read as an empty text
// instead of raising an error.
std::string text_at(const Json& m, const char* key) {
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A negative count would turn into a huge number when cast to the unsigned type, so it becomes 0.
std::size_t count_of(std::int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

reasoning::ReasoningEngine& HubState::reasoning_engine() {
    if (!hub_.engines.reasoning) throw std::runtime_error("the hub has no reasoning engine");
    return *hub_.engines.reasoning;
}

// The three counters are loaded one after another, so a chat that ends in between can show in one
// and not yet in the next.
ChatCounters HubState::chat_counters() const {
    return {hub_._total_chats.load(), hub_._total_teacher_calls.load(), hub_._total_self_answers.load()};
}

void HubState::restore_chat_counters(const ChatCounters& c) {
    hub_._total_chats = c.total_chats;
    hub_._total_teacher_calls = c.total_teacher_calls;
    hub_._total_self_answers = c.total_self_answers;
}

Json HubState::analyzer_records() const {
    Json out = Json::array();
    if (!hub_.engines.self_analyzer) return out;
    for (const reasoning::ExecutionRecord& r : hub_.engines.self_analyzer->records()) {
        Json j = r.to_dict();
        // The time is set here explicitly because append_analyzer_record reads it back as a number
        // under this key.
        j["timestamp"] = r.timestamp;
        out.push_back(std::move(j));
    }
    return out;
}

// Takes one stored row at a time. Rows that are no objects are passed over, and missing texts stay
// empty, so a damaged row does not stop the restore.
void HubState::append_analyzer_record(const Json& record) {
    if (!hub_.engines.self_analyzer || !record.is_object()) return;
    reasoning::ExecutionRecord r;
    r.problem = text_at(record, "problem");
    r.method = text_at(record, "method");
    r.procedure = text_at(record, "procedure");
    r.error = text_at(record, "error");
    const auto ok = record.find("success");
    // Success is the default: only an explicit false marks the record as failed, while a missing
    // or non-boolean value counts as true.
    r.success = ok == record.end() || !ok->is_boolean() || ok->get<bool>();
    const auto ts = record.find("timestamp");
    if (ts != record.end() && ts->is_number()) r.timestamp = ts->get<double>();
    hub_.engines.self_analyzer->restore_records({std::move(r)});
}

Json HubState::calibration_buckets() const {
    return hub_.engines.curiosity ? hub_.engines.curiosity->calibration_state() : Json::object();
}

// Restores the bucket of one level. A bucket without any observations says nothing about
// calibration and is refused.
bool HubState::restore_calibration(const std::string& level, std::int64_t total, std::int64_t correct) {
    if (!hub_.engines.curiosity || total <= 0) return false;
    hub_.engines.curiosity->restore_calibration(
        Json{{level, {{"level", level}, {"total", total}, {"correct", std::max<std::int64_t>(correct, 0)}}}});
    // The state is read back, so true means that the engine really holds the level and not merely
    // that the call was made.
    return hub_.engines.curiosity->calibration_state().contains(level);
}

Json HubState::whatif_history() const {
    Json out = Json::array();
    if (!hub_.engines.whatif_engine) return out;
    for (const reasoning::WhatIfResult& r : hub_.engines.whatif_engine->history())
        out.push_back({{"hypothesis", r.hypothesis},
                       {"cascade_depth", r.cascade_depth},
                       {"confidence", r.confidence},
                       {"consequences_count", r.consequences.size()}});
    return out;
}

Json HubState::emotion_history() const {
    Json out = Json::array();
    if (!hub_.engines.emotion) return out;
    // Bounded by SAVED_EMOTIONS, so the saved state does not grow with the length of the chats.
    for (const reasoning::EmotionResult& r : hub_.engines.emotion->recent_results(SAVED_EMOTIONS))
        out.push_back({{"text", r.text},
                       {"primary_emotion", reasoning::emotion_name(r.primary_emotion)},
                       {"intensity", r.intensity},
                       {"tone_suggestion", r.tone_suggestion}});
    return out;
}

Json HubState::dream_counters() const {
    const auto& mb = hub_.engines.reasoning_multi_brain;
    // Null, unlike zeros, says that there is nothing to save here.
    if (!mb) return nullptr;
    const Json s = mb->stats();
    return {{"total_thinks", s.value("total_thinks", 0)}, {"total_agents_invoked", s.value("total_agents_invoked", 0)}};
}

void HubState::restore_dream_counters(std::int64_t total_thinks, std::int64_t total_agents_invoked) {
    if (const auto& mb = hub_.engines.reasoning_multi_brain)
        mb->restore_counters(count_of(total_thinks), count_of(total_agents_invoked));
}

Json HubState::planner_counters() const {
    if (!hub_.engines.reasoning) return nullptr;
    // The planner is held through a more general type, and only a reasoning::Planner has these
    // counters. The cast gives null for an absent planner as well as for another kind, and both
    // end the same way.
    const auto planner = std::dynamic_pointer_cast<reasoning::Planner>(hub_.engines.reasoning->engines().planner);
    if (!planner) return nullptr;
    return {{"plans_executed", planner->plans_executed()},
            {"plans_succeeded", planner->plans_succeeded()},
            {"total_backtracks", planner->total_backtracks()}};
}

}  // namespace pipeline::brain::v2::hub
