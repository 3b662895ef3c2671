#pragma once
// Secrets a user pastes into a message, masked before the message reaches any outside service, log, state
// file or reply: every form the store's masker knows (settings lines, credential headers, "password: ...",
// secret fields of JSON and YAML, private-key blocks, credentials in URLs, well-known token shapes). A sum
// such as "x=5" stays.

#include <string>
#include <string_view>

namespace pipeline::brain::v2::hub {

// The text with each secret value replaced by "***" ("OPENAI_API_KEY=***"). Pure; any thread.
std::string mask_message_secrets(std::string_view text);

}  // namespace pipeline::brain::v2::hub
