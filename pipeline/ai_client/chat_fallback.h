#pragma once
// The companion chat service that answers when the coding-assistant tool cannot: POST /v1/chat/roreze3 at the
// setting VELK_CHAT_SERVICE_URL (default http://127.0.0.1:8080). Thread-safe.

#include <string>

namespace pipeline::ai_client {

// The service's base address from the setting.
std::string chat_service_url();

// Asks the service with the message `system` + "\n\n" + `prompt` (trimmed) when a system text is given, else
// the prompt alone, in the session "pipeline_fallback", waiting at most 60 s. Answers the reply's "text", else
// its "answer", trimmed; the empty text on any failure (no connection, a status other than 2xx, a reply that
// is not a JSON object or is too large, mistyped fields), which is logged at debug level.
std::string ask_chat_service(const std::string& prompt, const std::string& system);

}  // namespace pipeline::ai_client
