/*
 * Decides whether an answer may enter or leave the abacus memory, and reports the cached ones as
 * metrics. Both gates combine the reasoning gate's storable_answer with a test of whether the
 * message leans on earlier turns; distilling also demands an unrewritten message and low
 * freshness.
 */
#include "pipeline/brain/v2/hub/chat_turn_cache.h"

#include <array>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"

namespace pipeline::brain::v2::hub {

namespace {

// Lead words a follow-up opens with before its operator ("แล้วถ้า", "and then").
constexpr std::array<std::string_view, 6> LEADS = {"แล้วถ้า", "แล้ว", "ถ้า", "and then", "then", "and"};
// "x " keeps its space so that a word such as "xyzzy" is not read as a multiplication.
constexpr std::array<std::string_view, 15> OPERATORS = {
    "บวก", "ลบ", "คูณ", "หาร", "+", "-", "*", "/", "x ", "×", "÷", "plus", "minus", "times", "divided",
};

// The first match wins, so a longer word must stand before its own prefix, as "and then" does
// before "and". On a match `rest` points into the caller's text; otherwise it is left untouched.
bool starts_with_any(std::string_view text, std::string_view& rest, const auto& words) {
    for (std::string_view w : words) {
        if (!text.starts_with(w)) continue;
        rest = text.substr(w.size());
        return true;
    }
    return false;
}

}  // namespace

bool depends_on_earlier_turns(std::string_view message) {
    if (knowledge::holds_reference_word(message)) return true;
    std::string text = common::lower(common::strip(message));
    std::string_view rest;
    // Removes one lead at most: "แล้วถ้าบวก 100 ล่ะ" becomes "บวก 100 ล่ะ", which then opens with
    // an operator.
    if (starts_with_any(std::string_view(text), rest, LEADS)) text = common::lstrip(rest);
    return starts_with_any(std::string_view(text), rest, OPERATORS);
}

bool servable_cached_answer(std::string_view message, std::string_view answer,
                            const store::ReplyProvenance& provenance) {
    return !answer.empty() && reasoning::storable_answer(message, answer, provenance) &&
           !depends_on_earlier_turns(message);
}

bool distillable_turn(std::string_view message, std::string_view resolved, std::string_view reply,
                      double freshness_need, const store::ReplyProvenance& provenance) {
    return resolved == message && freshness_need <= 0.6 && reasoning::storable_answer(message, reply, provenance) &&
           !depends_on_earlier_turns(message);
}

void record_cached_answer(const ChatPorts& p, const std::string& method, double confidence, const std::string& reply,
                          const std::string& session_id, double elapsed_ms) {
    if (!p.record_metrics) return;
    TurnMetrics m;
    m.latency_ms = elapsed_ms;
    m.intent_type = "unknown";
    m.method_used = method;
    m.confidence = confidence;
    // Counts code points, because a Thai character takes three bytes in UTF-8 and a byte count
    // would pass very short replies.
    m.success = common::cp_length(reply) > 10;
    m.response_length = static_cast<int64_t>(common::split(reply).size());
    m.session_id = session_id;
    m.category = "general";
    p.record_metrics(m);
}

}  // namespace pipeline::brain::v2::hub
