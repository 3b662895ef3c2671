#pragma once
// Secrets a user pastes into a message, masked before the message reaches any outside service, log, state
// file or reply: every form the store's masker knows (settings lines, credential headers, "password: ...",
// secret fields of JSON and YAML, private-key blocks, credentials in URLs, well-known token shapes). A sum
// such as "x=5" stays.

#include <string>
#include <string_view>

namespace pipeline::brain::v2::hub {

// The text with each secret value replaced by "***" ("OPENAI_API_KEY=***"). Any thread.
std::string mask_message_secrets(std::string_view text);
// The same for a message of one conversation: a value sent alone after a message that announced it ("my
// password is", then "hunter2") is masked too.
std::string mask_message_secrets(std::string_view text, std::string_view session_id);
// A reply with every value masked earlier in this process masked again where it comes back; nothing else
// of it changes, so a sound answer keeps its hashes and numbers.
std::string mask_known_secrets(std::string_view reply);

}  // namespace pipeline::brain::v2::hub
