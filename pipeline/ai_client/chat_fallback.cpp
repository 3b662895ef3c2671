/*
 * Gets an answer over HTTP from a chat service when its address is configured, and reports whether
 * a language model can be reached at all. A request goes out as JSON, and its reply passes the
 * transport, status and size checks before it is parsed; a failure at one of these steps becomes
 * an empty text plus a reason, not an exception. The call counters are separate from that path:
 * asking the service does not move them, so callers pass the final answer through the counting
 * function themselves.
 */
#include "pipeline/ai_client/chat_fallback.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::ai_client {
namespace {

constexpr double CHAT_TIMEOUT_S = 60.0;
// 4 MiB (4194304 bytes); a reply cut at this cap is discarded, not parsed.
constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;

std::atomic<uint64_t> calls_asked{0}, calls_answered{0};

// A failure of the exchange itself, told apart from a reply that could not be read.
struct Unreachable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first key present decides, even when its value is null: {"text": null, "answer": "hi"} gives
// "". A value of another type throws, which ask_chat_service turns into its failure text.
std::string reply_text(const common::Json& reply) {
    if (!reply.is_object()) throw std::invalid_argument("reply is not a JSON object");
    for (const char* key : {"text", "answer"}) {
        auto it = reply.find(key);
        if (it == reply.end()) continue;
        if (it->is_null()) return "";
        if (!it->is_string()) throw std::invalid_argument(std::string("reply field '") + key + "' is not text");
        return common::strip(it->get<std::string>());
    }
    // An object with neither key counts as an empty answer, not as an error.
    return "";
}

}  // namespace

// Trailing slashes go so that callers can append "/v1/..." without doubling one; a setting of only
// slashes ends up empty and so counts as not set.
std::string chat_service_url() {
    // No built-in address: every port on this machine may be a project's own service (a deployed backend
    // listens on 8080), which must never receive the pipeline's prompts by default.
    std::string url = common::strip(common::setting("VELK_CHAT_SERVICE_URL"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The installed tool settles the question first, so the probe, which can hold the caller for up to
// 5 s, is sent only without it.
std::string no_model_reason() {
    if (ClaudeCLI::tool_installed()) return "";
    const std::string url = chat_service_url();
    std::string chat = "VELK_CHAT_SERVICE_URL is not set";
    if (!url.empty()) {
        common::HttpRequest probe;
        probe.method = "GET";
        probe.url = url + "/";
        probe.timeout_s = 5.0;
        const common::HttpResponse r = common::http_request(probe);
        // Any status will do, a 404 or 500 included: the probe asks whether something answers HTTP
        // there, not whether the path exists.
        if (r.status > 0) return "";
        chat = "the chat service at " + url + " does not answer" + (r.error.empty() ? "" : " (" + r.error + ")");
    }
    return "No coding model: the runner needs the coding assistant's command-line tool `claude` on PATH, or a "
           "chat service at VELK_CHAT_SERVICE_URL (" + chat + "); the run stopped before its first stage and made no project";
}

std::string ask_chat_service(const std::string& prompt, const std::string& system, std::string* failure) {
    // Only the joined text is trimmed; a prompt without a system text is sent exactly as given.
    const std::string message = system.empty() ? prompt : common::strip(system + "\n\n" + prompt);
    common::Json body = {{"message", message}, {"session_id", "pipeline_fallback"}};
    const std::string url = chat_service_url();
    if (url.empty()) {
        common::logger("pipeline.claude_cli").debug("RerudI2 fallback not asked: VELK_CHAT_SERVICE_URL is not set");
        if (failure) *failure = "is not configured (VELK_CHAT_SERVICE_URL is not set)";
        return "";
    }
    // Unreachable must be caught before std::exception, its base, or a failed exchange would be
    // reported as "gave no answer" instead of "refused".
    try {
        common::HttpRequest request;
        request.method = "POST";
        request.url = url + "/v1/chat/roreze3";
        request.body = common::dumps(body);
        request.headers["Content-Type"] = "application/json";
        request.timeout_s = CHAT_TIMEOUT_S;
        request.max_body_bytes = MAX_REPLY_BYTES;
        const common::HttpResponse response = common::http_request(request);
        if (!response.error.empty()) throw Unreachable(response.error);
        if (response.status < 200 || response.status >= 300) throw std::runtime_error("status " + std::to_string(response.status));
        // Checked before parsing, so that a cut body is reported as too large and not as malformed
        // JSON.
        if (response.truncated) throw std::runtime_error("reply larger than the cap");
        return reply_text(common::parse_json(response.body));
    } catch (const Unreachable& e) {
        common::logger("pipeline.claude_cli").debug("RerudI2 fallback failed: {}", e.what());
        if (failure) *failure = std::string("refused (") + e.what() + ")";
        return "";
    } catch (const std::exception& e) {
        common::logger("pipeline.claude_cli").debug("RerudI2 fallback failed: {}", e.what());
        if (failure) *failure = std::string("gave no answer (") + e.what() + ")";
        return "";
    }
}

ModelCalls model_calls() { return {calls_asked.load(), calls_answered.load()}; }

// Call it once per finished model call, with the final answer: an empty one raises only the asked
// count, so three calls of which one came back empty add 3 and 2.
std::string count_model_call(std::string answer) {
    ++calls_asked;
    if (!answer.empty()) ++calls_answered;
    return answer;
}

// Only the first caller's reasons are logged; later calls do nothing, even with different ones.
void warn_no_model_reachable(const std::string& tool_failure, const std::string& chat_failure) {
    static std::once_flag once;
    std::call_once(once, [&] {
        common::logger("pipeline.claude_cli")
            .warn("No language model reachable: {}; chat service at {} {}", tool_failure,
                  chat_service_url().empty() ? std::string("(no address)") : chat_service_url(), chat_failure);
    });
}

}  // namespace pipeline::ai_client
