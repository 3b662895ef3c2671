/*
 * Answers prompts from a script instead of a model. Both kinds of call end in one routine that
 * counts and logs the call, waits out the delay, then takes the first matching rule or else the
 * next response of the cycle. Count, log and cycle position share one mutex, which is not held
 * during the delay or the rule search. The builder and the factory function only gather
 * constructor arguments.
 */
#include "pipeline/ai_client/mock_llm.h"

#include <algorithm>

#include "common/cancel.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"

namespace pipeline::ai_client {
namespace {

// Rules behave as a map from expression to response: a repeated expression keeps its first place and takes
// the later response.
std::vector<std::pair<std::string, std::string>> as_rule_map(std::vector<std::pair<std::string, std::string>> in) {
    // For example (a, 1), (b, 2), (a, 3) becomes (a, 3), (b, 2). The linear search keeps the order
    // in which the rules will be tried.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [pattern, response] : in) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&, &pattern = pattern](const auto& r) { return r.first == pattern; });
        if (it != out.end()) it->second = std::move(response);
        else out.emplace_back(std::move(pattern), std::move(response));
    }
    return out;
}

}  // namespace

// An empty list is replaced here so that responses_ has at least one element; the cycle takes a
// remainder by its size and would otherwise divide by zero.
MockLLMProvider::MockLLMProvider(std::vector<std::string> responses,
                                 std::vector<std::pair<std::string, std::string>> pattern_responses, double delay,
                                 std::optional<int> fail_after)
    : responses_(responses.empty() ? std::vector<std::string>{"mock response"} : std::move(responses)),
      patterns_(as_rule_map(std::move(pattern_responses))),
      delay_(delay),
      fail_after_(fail_after) {
    // Compiles from the deduplicated member, not the moved-from parameter, so that index i means
    // the same rule in compiled_ and patterns_.
    for (const auto& [pattern, response] : patterns_) {
        compiled_.push_back(std::make_unique<common::Regex>(pattern, common::RE_IGNORECASE));
    }
}

// Because the count restarts, a provider set to fail after n calls gives n more answers before it
// fails again.
void MockLLMProvider::reset() {
    std::lock_guard lock(mu_);
    call_log_.clear();
    call_count_ = 0;
    position_ = 0;
}

// Returns a copy taken under the lock, so the caller can read it while other threads go on adding
// calls.
std::vector<MockCall> MockLLMProvider::call_log() const {
    std::lock_guard lock(mu_);
    return call_log_;
}

int MockLLMProvider::call_count() const {
    std::lock_guard lock(mu_);
    return call_count_;
}

std::string MockLLMProvider::respond(const std::string& prompt, const common::Json& context,
                                     const std::string& system, std::stop_token stop) {
    int number = 0;
    {
        // The lock covers only the counting and logging. Holding it through the delay would make
        // concurrent callers wait one after another.
        std::lock_guard lock(mu_);
        number = ++call_count_;
        // The count is raised before this test, so a failing call is counted but not logged. With
        // a limit of 0 the first call already fails.
        if (fail_after_ && number > *fail_after_) {
            throw MockLLMError("MockLLM configured to fail after " + std::to_string(*fail_after_) +
                               " calls (current: " + std::to_string(number) + ")");
        }
        call_log_.push_back({prompt, context, system, common::now(), number});
    }
    // A call cancelled here is already counted and logged, but has not used up a response.
    if (delay_ > 0 && !common::sleep_unless_stopped(delay_, stop)) throw common::Cancelled("mock call cancelled");

    std::string response;
    bool matched = false;
    // No lock is needed: the rules are filled in by the constructor and only read afterwards.
    for (std::size_t i = 0; i < compiled_.size(); ++i) {
        if (compiled_[i]->test(prompt)) {
            response = patterns_[i].second;
            matched = true;
            break;
        }
    }
    if (!matched) {
        std::lock_guard lock(mu_);
        // The position grows without wrapping and the remainder picks the entry: with two
        // responses, positions 0, 1, 2 give entries 0, 1, 0. Calls answered by a rule do not move
        // it.
        response = responses_[position_ % responses_.size()];
        ++position_;
    }
    common::logger("pipeline.mock_llm")
        .debug("MockLLM call #{}: prompt={} -> {}", number, common::cp_prefix(prompt, 50),
               common::cp_prefix(response, 50));
    return response;
}

std::string MockLLMProvider::do_generate(const std::string& prompt, const common::Json& context,
                                         const std::string& system, std::stop_token stop) {
    return respond(prompt, context, system, stop);
}

std::string MockLLMProvider::do_agenerate(const std::string& prompt, const common::Json& context,
                                          const std::string& system, std::stop_token stop) {
    return respond(prompt, context, system, stop);
}

MockLLMBuilder& MockLLMBuilder::with_response(std::string text) {
    responses_.push_back(std::move(text));
    return *this;
}

// The expression is only stored here; one that does not compile throws from build().
MockLLMBuilder& MockLLMBuilder::with_pattern(std::string regex, std::string response) {
    patterns_.emplace_back(std::move(regex), std::move(response));
    return *this;
}

MockLLMBuilder& MockLLMBuilder::with_delay(double seconds) {
    delay_ = seconds;
    return *this;
}

MockLLMBuilder& MockLLMBuilder::failing_after(int n) {
    fail_after_ = n;
    return *this;
}

// Passes copies of the script, so one builder can build several providers, each with its own
// count, log and cycle.
std::unique_ptr<MockLLMProvider> MockLLMBuilder::build() const {
    return std::make_unique<MockLLMProvider>(responses_, patterns_, delay_, fail_after_);
}

// A missing list and an empty one mean the same: the default response, or no rules.
std::unique_ptr<MockLLMProvider> create_mock_llm(
    std::optional<std::vector<std::string>> responses,
    std::optional<std::vector<std::pair<std::string, std::string>>> patterns) {
    return std::make_unique<MockLLMProvider>(responses.value_or(std::vector<std::string>{}),
                                             patterns.value_or(std::vector<std::pair<std::string, std::string>>{}),
                                             0.0);
}

}  // namespace pipeline::ai_client
