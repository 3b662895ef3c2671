#pragma once
// Secrets a user pastes into a message, in every common form: settings lines (KEY=value, export KEY = value,
// a quoted value over several lines), "Authorization: Bearer ..." and other credential headers, "password:
// ..." / "รหัสผ่าน ...", JSON, YAML and dictionary fields whose key names a secret ("api_key", "token",
// "client_secret", ...), private-key blocks, credentials inside a URL, and the well-known token shapes
// (GitHub, OpenAI-style "sk-", AWS access keys, Slack, JWTs, Google, Stripe, GitLab, npm, Hugging Face).
// Each value is replaced by "***" before the message reaches any outside service, log, state file or
// reply; the words around it, and sums such as "x=5", stay as they were.
//
// Pure; any thread. Both brain engines call it at their doors.

#include <string>
#include <string_view>

namespace pipeline::brain::v2::store {

// The text with every secret value masked ("OPENAI_API_KEY=***", "Authorization: Bearer ***",
// "ghp_***"). Text that holds none comes back unchanged; invalid UTF-8 is passed over as it stands.
std::string mask_secrets(std::string_view text);

// True when `text` holds a secret that mask_secrets would mask.
bool holds_secret(std::string_view text);

}  // namespace pipeline::brain::v2::store
