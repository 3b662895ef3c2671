#pragma once
// What the chat turn may keep in, and serve from, the abacus memory. A stored answer is served to every
// session under the hash of the message's text alone, so only an answer that stands on its own is kept:
// never a no-data reply, never an answer to a question about now, never one that leaned on earlier turns.

#include <string>
#include <string_view>

#include "pipeline/brain/v2/hub/chat_turn.h"

namespace pipeline::brain::v2::hub {

// True when the message means something only after the turns before it: it holds a reference word, or
// it is arithmetic that starts from an operator ("คูณ 2 ได้เท่าไร", "แล้วถ้าบวก 100 ล่ะ", "times 3") and
// so works on the last result.
bool depends_on_earlier_turns(std::string_view message);

// True when a cached answer of the message may be served: the answer gate would keep it (no no-data
// reply, no generic text, no answer about now) and the message does not depend on earlier turns.
bool servable_cached_answer(std::string_view message, std::string_view answer,
                            const store::ReplyProvenance& provenance);

// True when the turn's answer may be distilled: `resolved` is the message after reference resolution
// (a rewrite means the turn leaned on earlier turns), and `freshness_need` the turn's axis (over 0.6:
// the answer is about now and goes stale).
bool distillable_turn(std::string_view message, std::string_view resolved, std::string_view reply,
                      double freshness_need, const store::ReplyProvenance& provenance);

// Hands a cached answer of the turn ("abacus_flash" or "distiller") to the metrics port, so that a turn
// answered from the abacus memory counts like any other.
void record_cached_answer(const ChatPorts& p, const std::string& method, double confidence, const std::string& reply,
                          const std::string& session_id, double elapsed_ms);

}  // namespace pipeline::brain::v2::hub
