#pragma once
// The interface through which a pipeline module asks "a language model" without knowing which, and the
// providers behind it: ClaudeAPIProvider (the coding-assistant client behind a requests-per-minute throttle and
// a breaker of its own), LocalLLMProvider (a local model server that is not set up, and always refuses) and
// HybridLLMProvider (hybrid_provider.h). The scripted stand-in is in mock_llm.h.
//
// `generate` and `agenerate` block their calling thread; both may be called from several threads at once.
// `agenerate` is the twin the runner calls for work it runs concurrently; where a provider's two calls follow
// different rules the provider says so. A caller's stop token ends a call with common::Cancelled.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "pipeline/ai_client/circuit_breaker.h"
#include "pipeline/ai_client/rpm_throttle.h"

namespace pipeline::ai_client {

class ClaudeCLI;

class LLMProvider {
  public:
    virtual ~LLMProvider() = default;

    // `context` is a map of extra material (null: none); `system` the system text (empty: none).
    std::string generate(const std::string& prompt, const common::Json& context = common::Json(),
                         const std::string& system = "", std::stop_token stop = {}) {
        return do_generate(prompt, context, system, stop);
    }
    std::string agenerate(const std::string& prompt, const common::Json& context = common::Json(),
                          const std::string& system = "", std::stop_token stop = {}) {
        return do_agenerate(prompt, context, system, stop);
    }
    virtual int64_t estimate_tokens(std::string_view text) const = 0;
    // Names the provider in traces and logs.
    virtual std::string provider_name() const = 0;

  protected:
    virtual std::string do_generate(const std::string& prompt, const common::Json& context,
                                    const std::string& system, std::stop_token stop) = 0;
    virtual std::string do_agenerate(const std::string& prompt, const common::Json& context,
                                     const std::string& system, std::stop_token stop) = 0;
};

// Characters (code points) divided by 4, rounded down: the estimate every provider uses.
int64_t estimate_tokens_of(std::string_view text);

// The coding-assistant client behind a throttle (default 20 requests a minute) and a breaker named
// "claude-provider:" + model (3 failures, 60 s). The client answers the empty text instead of raising for a
// failed tool, so this breaker counts only unexpected errors of the client; its refusal is the empty text.
class ClaudeAPIProvider : public LLMProvider {
  public:
    explicit ClaudeAPIProvider(std::string model = "sonnet", double timeout = 120, std::string system_prompt = "",
                               int rpm = 20);
    ~ClaudeAPIProvider() override;

    int64_t estimate_tokens(std::string_view text) const override;
    std::string provider_name() const override { return "claude-api:" + model_; }
    CircuitBreaker& breaker() { return breaker_; }
    RPMThrottle& throttle() { return throttle_; }

  protected:
    std::string do_generate(const std::string& prompt, const common::Json& context, const std::string& system,
                            std::stop_token stop) override;
    std::string do_agenerate(const std::string& prompt, const common::Json& context, const std::string& system,
                             std::stop_token stop) override;

  private:
    ClaudeCLI& client();  // created on first use

    const std::string model_;
    const double timeout_;
    const std::string system_prompt_;
    RPMThrottle throttle_;
    CircuitBreaker breaker_;
    std::once_flag client_once_;
    std::unique_ptr<ClaudeCLI> client_;
};

// Raised by a provider that cannot do what was asked of it here.
class NotImplementedError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Stands for a local model server that is not set up: both calls raise NotImplementedError
// "LocalLLMProvider requires Mac Studio 512GB setup. Configure endpoint at <base URL>".
class LocalLLMProvider : public LLMProvider {
  public:
    // An empty base URL is the setting VELK_LOCAL_LLM_URL (default http://127.0.0.1:8000).
    explicit LocalLLMProvider(std::string base_url = "", std::string model = "");

    const std::string& base_url() const { return base_url_; }
    int64_t estimate_tokens(std::string_view text) const override { return estimate_tokens_of(text); }
    std::string provider_name() const override {
        return model_.empty() ? "local:not-configured" : "local:" + model_;
    }

  protected:
    std::string do_generate(const std::string& prompt, const common::Json& context, const std::string& system,
                            std::stop_token stop) override;
    std::string do_agenerate(const std::string& prompt, const common::Json& context, const std::string& system,
                             std::stop_token stop) override;

  private:
    const std::string base_url_;
    const std::string model_;
};

}  // namespace pipeline::ai_client
