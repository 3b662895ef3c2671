// The hub's user-history operations: a user's session summary saved on request, and the stored
// summaries read back. They live with the chat path, which owns the summary's form.

#include <exception>
#include <string>

#include "common/log.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/user_memory.h"

namespace pipeline::brain::v2::hub {

using common::Json;

bool RerudI2::save_user_session(const std::string& session_id) {
    try {
        const auto user = session_user(session_id);
        if (!user || !engines.conversations || !engines._user_memory) return false;
        const auto session = engines.conversations->get(session_id);
        if (!session || session->turn_count() < 1) return false;
        ChatPorts ports;
        ports.save_summary = [um = engines._user_memory](const knowledge::ConversationSummary& s) {
            return um->save_summary(s);
        };
        save_session_summary(ports, *session, session_id, *user);
        return true;
    } catch (const std::exception& e) {
        common::logger("cognara.v2.brain").debug("save_user_session failed: {}", e.what());
        return false;
    }
}

Json RerudI2::get_user_history(const std::string& user_id, std::size_t limit) {
    Json out = Json::array();
    if (!engines._user_memory) return out;
    for (const knowledge::ConversationSummary& s : engines._user_memory->get_summaries(user_id, limit))
        out.push_back(s.to_dict());
    return out;
}

}  // namespace pipeline::brain::v2::hub
