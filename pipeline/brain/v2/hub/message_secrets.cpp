#include "pipeline/brain/v2/hub/message_secrets.h"

#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::hub {

// One masker for both engines: the compact engine masks at its own doors with the same rules.
std::string mask_message_secrets(std::string_view text) { return store::mask_secrets(text); }

}  // namespace pipeline::brain::v2::hub
