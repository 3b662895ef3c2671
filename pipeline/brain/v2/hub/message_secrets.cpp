#include "pipeline/brain/v2/hub/message_secrets.h"

#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::hub {

// One masker for both engines: the compact engine masks at its own doors with the same rules.
std::string mask_message_secrets(std::string_view text) { return store::mask_secrets(text); }

// The brain engine's sessions are kept apart from the compact engine's, whose ids come from other callers.
std::string mask_message_secrets(std::string_view text, std::string_view session_id) {
    return store::mask_secrets(text, "rerudi2:" + std::string(session_id));
}

std::string mask_known_secrets(std::string_view reply) { return store::get_secret_masker().mask_known(reply); }

}  // namespace pipeline::brain::v2::hub
