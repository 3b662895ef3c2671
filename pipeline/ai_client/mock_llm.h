#pragma once
// A provider that calls no model: it answers from a script of fixed responses and regular-expression rules,
// can wait a set delay to imitate latency, can start failing after a set number of calls, and logs every call.
// It lets the pipeline's stages run (and be tested) without any model. Thread-safe: its counters and log are
// guarded, so concurrent callers each get a whole turn of the script.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/regex.h"
#include "pipeline/ai_client/llm_provider.h"

namespace pipeline::ai_client {

// Raised by a provider configured to fail: "MockLLM configured to fail after <n> calls (current: <count>)".
class MockLLMError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MockCall {
    std::string prompt;
    common::Json context;  // null when none was given
    std::string system;
    double timestamp = 0;  // epoch seconds
    int call_number = 0;
};

class MockLLMProvider : public LLMProvider {
  public:
    // No responses (or an empty list) means the single response "mock response". Rules are regular
    // expressions searched case-insensitively in the prompt, tried in the order given; a pattern that does
    // not compile throws std::invalid_argument here.
    explicit MockLLMProvider(std::vector<std::string> responses = {},
                             std::vector<std::pair<std::string, std::string>> pattern_responses = {},
                             double delay = 0.1, std::optional<int> fail_after = std::nullopt);

    int64_t estimate_tokens(std::string_view text) const override { return estimate_tokens_of(text); }
    std::string provider_name() const override { return "mock"; }

    // Empties the log and puts the count and the cycle back to 0; the script and settings stay.
    void reset();

    const std::vector<std::string>& responses() const { return responses_; }
    const std::vector<std::pair<std::string, std::string>>& pattern_responses() const { return patterns_; }
    double delay() const { return delay_; }
    std::optional<int> fail_after() const { return fail_after_; }
    std::vector<MockCall> call_log() const;
    int call_count() const;

  protected:
    std::string do_generate(const std::string& prompt, const common::Json& context, const std::string& system,
                            std::stop_token stop) override;
    std::string do_agenerate(const std::string& prompt, const common::Json& context, const std::string& system,
                             std::stop_token stop) override;

  private:
    std::string respond(const std::string& prompt, const common::Json& context, const std::string& system,
                        std::stop_token stop);

    const std::vector<std::string> responses_;
    const std::vector<std::pair<std::string, std::string>> patterns_;
    std::vector<std::unique_ptr<common::Regex>> compiled_;  // one per rule, same order
    const double delay_;
    const std::optional<int> fail_after_;

    mutable std::mutex mu_;  // guards the three fields below
    std::vector<MockCall> call_log_;
    int call_count_ = 0;
    std::size_t position_ = 0;
};

// Fluent set-up of a MockLLMProvider; every setter returns the builder.
class MockLLMBuilder {
  public:
    MockLLMBuilder& with_response(std::string text);
    MockLLMBuilder& with_pattern(std::string regex, std::string response);
    MockLLMBuilder& with_delay(double seconds = 0.1);
    MockLLMBuilder& failing_after(int n);
    std::unique_ptr<MockLLMProvider> build() const;

  private:
    std::vector<std::string> responses_;
    std::vector<std::pair<std::string, std::string>> patterns_;
    double delay_ = 0.1;
    std::optional<int> fail_after_;
};

// A provider with the given script and no delay.
std::unique_ptr<MockLLMProvider> create_mock_llm(
    std::optional<std::vector<std::string>> responses = std::nullopt,
    std::optional<std::vector<std::pair<std::string, std::string>>> patterns = std::nullopt);

}  // namespace pipeline::ai_client
