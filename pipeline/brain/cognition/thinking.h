#pragma once
// Twelve problem-solving strategies, each modelled on a human way of thinking. A strategy drives a generator
// (one prompt text in, one answer text out; normally a language model) and an optional verifier (judges an
// answer; may throw), sends a fixed sequence of prompts, records every step and returns an answer with a
// confidence. Errors of the generator reach the caller; errors of the verifier are contained per strategy.
// Strategies keep no mutable state, so the shared registry instances may run on several threads at once.
// This ThinkingResult is the cognition kit's own, not the thinking pipeline's.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/cognition/thinking_type.h"

namespace pipeline::brain::cognition {

using Generator = std::function<std::string(const std::string& prompt)>;
using Verifier = std::function<bool(const std::string& answer)>;
// Draws an index below the bound; injectable so a test can fix the cross-domain draw.
using RandomIndex = std::function<std::size_t(std::size_t bound)>;

struct ThinkingStep {
    std::string step_name;
    common::Json input_data;   // null: absent
    common::Json output_data;  // null: absent
    double confidence = 0.0;
    double elapsed = 0.0;
    common::Json metadata = common::Json::object();
};

struct ThinkingResult {
    ThinkingType thinking_type = ThinkingType::meta_cognition;
    std::optional<std::string> answer;
    double confidence = 0.0;
    std::vector<ThinkingStep> steps;
    double elapsed = 0.0;
    common::Json metadata = common::Json::object();

    std::size_t step_count() const { return steps.size(); }
};

class ThinkingStrategy {
  public:
    virtual ~ThinkingStrategy() = default;
    virtual ThinkingType thinking_type() const { return ThinkingType::meta_cognition; }
    // `context` is a map (null: none).
    virtual ThinkingResult execute(const std::string& problem, const common::Json& context = common::Json(),
                                   const Generator& generator = nullptr, const Verifier& verifier = nullptr) const = 0;
};

#define VELK_THINKING_STRATEGY(Class, Type)                                                                    \
    ThinkingType thinking_type() const override { return ThinkingType::Type; }                                 \
    ThinkingResult execute(const std::string& problem, const common::Json& context = common::Json(),           \
                           const Generator& generator = nullptr, const Verifier& verifier = nullptr) const override

class FirstPrinciplesStrategy : public ThinkingStrategy {
  public:
    explicit FirstPrinciplesStrategy(int max_depth = 3) : max_depth_(max_depth) {}
    VELK_THINKING_STRATEGY(FirstPrinciplesStrategy, first_principles);
  private:
    int max_depth_;
};

class CrossDomainAnalogyStrategy : public ThinkingStrategy {
  public:
    // Null `random`: the process-wide random source.
    explicit CrossDomainAnalogyStrategy(int n_domains = 3, RandomIndex random = nullptr)
        : n_domains_(n_domains), random_(std::move(random)) {}
    VELK_THINKING_STRATEGY(CrossDomainAnalogyStrategy, cross_domain);
  private:
    int n_domains_;
    RandomIndex random_;
};

class HypothesisTestStrategy : public ThinkingStrategy {
  public:
    explicit HypothesisTestStrategy(int n_hypotheses = 3) : n_hypotheses_(n_hypotheses) {}
    VELK_THINKING_STRATEGY(HypothesisTestStrategy, hypothesis_test);
  private:
    int n_hypotheses_;
};

class PatternCacheStrategy : public ThinkingStrategy {
  public:
    VELK_THINKING_STRATEGY(PatternCacheStrategy, pattern_cache);
};

class AdversarialDebateStrategy : public ThinkingStrategy {
  public:
    explicit AdversarialDebateStrategy(int n_rounds = 2) : n_rounds_(n_rounds) {}
    VELK_THINKING_STRATEGY(AdversarialDebateStrategy, adversarial);
  private:
    int n_rounds_;
};

class ExplainSimplyStrategy : public ThinkingStrategy {
  public:
    VELK_THINKING_STRATEGY(ExplainSimplyStrategy, explain_simply);
};

class PatternFusionStrategy : public ThinkingStrategy {
  public:
    VELK_THINKING_STRATEGY(PatternFusionStrategy, pattern_fusion);
};

class MetaCognitionStrategy : public ThinkingStrategy {
  public:
    explicit MetaCognitionStrategy(double confidence_threshold = 0.6, bool self_check = true)
        : confidence_threshold_(confidence_threshold), self_check_(self_check) {}
    VELK_THINKING_STRATEGY(MetaCognitionStrategy, meta_cognition);
  private:
    double confidence_threshold_;
    bool self_check_;
};

class FailFastStrategy : public ThinkingStrategy {
  public:
    explicit FailFastStrategy(int max_attempts = 3) : max_attempts_(max_attempts) {}
    VELK_THINKING_STRATEGY(FailFastStrategy, fail_fast);
  private:
    int max_attempts_;
};

class DualSystemStrategy : public ThinkingStrategy {
  public:
    VELK_THINKING_STRATEGY(DualSystemStrategy, dual_system);
};

class DivergentThinkingStrategy : public ThinkingStrategy {
  public:
    explicit DivergentThinkingStrategy(int n_ideas = 5) : n_ideas_(n_ideas) {}
    VELK_THINKING_STRATEGY(DivergentThinkingStrategy, divergent);
  private:
    int n_ideas_;
};

class MultiPerspectiveStrategy : public ThinkingStrategy {
  public:
    // Roles and persona texts in order; empty: the five default personas.
    explicit MultiPerspectiveStrategy(std::vector<std::pair<std::string, std::string>> perspectives = {});
    VELK_THINKING_STRATEGY(MultiPerspectiveStrategy, multi_perspective);
  private:
    std::vector<std::pair<std::string, std::string>> perspectives_;
};

#undef VELK_THINKING_STRATEGY

// One default-built instance per type.
const std::map<ThinkingType, std::shared_ptr<const ThinkingStrategy>>& STRATEGIES();
std::shared_ptr<const ThinkingStrategy> get_strategy(ThinkingType type);
// The registered strategy's result; for a type without one, confidence 0.0 and
// metadata {error: "Strategy not implemented: <type>"}.
ThinkingResult execute_thinking(ThinkingType type, const std::string& problem, const common::Json& context = {},
                                const Generator& generator = nullptr, const Verifier& verifier = nullptr);
// By type value: a value no strategy is registered under gives the same error with that value.
ThinkingResult execute_thinking(std::string_view type_value, const std::string& problem,
                                const common::Json& context = {}, const Generator& generator = nullptr,
                                const Verifier& verifier = nullptr);

}  // namespace pipeline::brain::cognition
