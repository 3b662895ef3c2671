#pragma once
// Secrets a user pastes into a message: the settings-file forms KEY=value (export KEY = value, a quoted
// value over several lines included) whose key names a setting (upper-case words joined by "_") or a
// secret (key, token, secret, password). Their values are masked before the message reaches any outside
// service or state file, as the perception masks a settings file it reads; a sum such as "x=5" stays.

#include <string>
#include <string_view>

namespace pipeline::brain::v2::hub {

// The text with each such value replaced by "***" ("OPENAI_API_KEY=***"). Pure; any thread.
std::string mask_message_secrets(std::string_view text);

}  // namespace pipeline::brain::v2::hub
