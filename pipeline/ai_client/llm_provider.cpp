/*
 * Puts the coding-assistant client and the local-server provider behind the common interface. A
 * Claude request passes the throttle, then the breaker, and inside the breaker reaches a client
 * that is built on first use and shared by both kinds of call. A refusal by the open breaker
 * becomes a warning and an empty answer; other exceptions go on to the caller. The local provider
 * refuses both calls by throwing.
 */
#include "pipeline/ai_client/llm_provider.h"

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::ai_client {

int64_t estimate_tokens_of(std::string_view text) { return static_cast<int64_t>(common::cp_length(text) / 4); }

ClaudeAPIProvider::ClaudeAPIProvider(std::string model, double timeout, std::string system_prompt, int rpm)
    : model_(std::move(model)),
      timeout_(timeout),
      system_prompt_(std::move(system_prompt)),
      throttle_(rpm),
      breaker_("claude-provider:" + model_, 3, 60.0) {}

// Defined here because destroying the unique_ptr needs the full ClaudeCLI type, which the header
// only forward-declares.
ClaudeAPIProvider::~ClaudeAPIProvider() = default;

ClaudeCLI& ClaudeAPIProvider::client() {
    // Two threads may make the first request together: one builds the client while the other
    // waits. If the constructor throws, the flag stays unset and the next request tries again.
    std::call_once(client_once_, [this] { client_ = std::make_unique<ClaudeCLI>(model_, timeout_, system_prompt_); });
    return *client_;
}

int64_t ClaudeAPIProvider::estimate_tokens(std::string_view text) const { return ClaudeCLI::estimate_tokens(text); }

std::string ClaudeAPIProvider::do_generate(const std::string& prompt, const common::Json& context,
                                           const std::string& system, std::stop_token stop) {
    // The throttle comes before the breaker, so a request that an open breaker then refuses has
    // still waited and taken a place in the minute.
    throttle_.wait(stop);
    try {
        return breaker_.call([&] { return client().generate(prompt, context, system, {}, stop); });
    } catch (const CircuitBreakerOpen&) {
        common::logger("pipeline.llm_provider").warn("CircuitBreaker OPEN for {} — returning empty", provider_name());
        return "";
    }
}

std::string ClaudeAPIProvider::do_agenerate(const std::string& prompt, const common::Json& context,
                                            const std::string& system, std::stop_token stop) {
    throttle_.async_wait(stop);
    try {
        return breaker_.async_call([&] { return client().agenerate(prompt, context, system, {}, stop); });
    } catch (const CircuitBreakerOpen&) {
        common::logger("pipeline.llm_provider").warn("CircuitBreaker OPEN for {} — returning empty", provider_name());
        return "";
    }
}

// The setting is read once, at construction; changing it later does not move an existing provider.
LocalLLMProvider::LocalLLMProvider(std::string base_url, std::string model)
    : base_url_(base_url.empty() ? common::setting("VELK_LOCAL_LLM_URL") : std::move(base_url)),
      model_(std::move(model)) {}

std::string LocalLLMProvider::do_generate(const std::string&, const common::Json&, const std::string&,
                                          std::stop_token) {
    throw NotImplementedError("LocalLLMProvider requires Mac Studio 512GB setup. Configure endpoint at " + base_url_);
}

std::string LocalLLMProvider::do_agenerate(const std::string& prompt, const common::Json& context,
                                           const std::string& system, std::stop_token stop) {
    return do_generate(prompt, context, system, stop);
}

}  // namespace pipeline::ai_client
