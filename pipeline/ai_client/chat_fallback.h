#pragma once
// The companion chat service that answers when the coding-assistant tool cannot: POST /v1/chat/roreze3 at the
// setting VELK_CHAT_SERVICE_URL, which has no default: unset, the service is never asked. Thread-safe.

#include <cstdint>
#include <string>

namespace pipeline::ai_client {

// The service's base address from the setting ("" when it is not set).
std::string chat_service_url();

// Asks the service with the message `system` + "\n\n" + `prompt` (trimmed) when a system text is given, else
// the prompt alone, in the session "pipeline_fallback", waiting at most 60 s. Answers the reply's "text", else
// its "answer", trimmed; the empty text on any failure (no connection, a status other than 2xx, a reply that
// is not a JSON object or is too large, mistyped fields), which is logged at debug level and, when `failure`
// is given, described there ("refused (Connection refused)", "answered status 500", ...).
std::string ask_chat_service(const std::string& prompt, const std::string& system, std::string* failure = nullptr);

// Language-model calls of this process (any thread): how many were made and how many got an answer from the
// tool or the chat service. A caller compares two readings to tell whether anything reached a model between.
struct ModelCalls {
    uint64_t asked = 0;
    uint64_t answered = 0;
};
ModelCalls model_calls();
// Counts one call; `answered` when it came back with text. Answers `answer` unchanged.
std::string count_model_call(std::string answer);

// Why no language model can answer this process, or "" when one can: the coding-assistant tool is
// installed, or the chat service answers at its address (any HTTP reply). Asks no model and counts no call.
std::string no_model_reason();

// Warns once per process that neither the tool nor the chat service could be reached:
// "No language model reachable: <tool_failure>; chat service at <url> <chat_failure>".
void warn_no_model_reachable(const std::string& tool_failure, const std::string& chat_failure);

}  // namespace pipeline::ai_client
