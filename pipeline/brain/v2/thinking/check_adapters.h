#pragma once
// The evaluation framework, the self-corrector, the inference engine and the causal engine behind the
// thinking pipeline's ports. Each adapter
// shares ownership of its engine with the hub, which builds it; the engines guard their own state, so the
// adapters add nothing but the translation and may be called from any thread.

#include <memory>
#include <optional>
#include <string>

#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/self_corrector.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"

namespace pipeline::brain::v2::thinking {

class EvaluatorAdapter : public EvaluatorPort {
public:
    explicit EvaluatorAdapter(std::shared_ptr<reasoning::EvaluationFramework> evaluator);

    bool is_built() const override;
    // An empty domain is the "general" domain, as feedback records it.
    double domain_confidence(const std::string& domain) const override;
    EvaluationVerdict evaluate(const std::string& question, const std::string& answer,
                               const std::string& domain) override;
    void record_feedback(const std::string& domain, double confidence, bool was_correct) override;

private:
    std::shared_ptr<reasoning::EvaluationFramework> evaluator_;
};

class CorrectorAdapter : public CorrectorPort {
public:
    explicit CorrectorAdapter(std::shared_ptr<reasoning::SelfCorrector> corrector);

    // The corrected answer's overall quality (the check is kept in the corrector's history).
    double check(const std::string& response, const std::string& query, double confidence = 0.5) override;

private:
    std::shared_ptr<reasoning::SelfCorrector> corrector_;
};

// The infer and decompose stages read a chain's explanation (one Thai line per step, then the conclusion),
// its confidence, method and length.
class InferenceAdapter : public InferencePort {
public:
    explicit InferenceAdapter(std::shared_ptr<reasoning::InferenceEngine> engine);

    bool is_built() const override;
    // No chain when the engine reaches no conclusion.
    std::optional<InferenceChain> reason(const std::string& question) override;

private:
    std::shared_ptr<reasoning::InferenceEngine> engine_;
};

class CausalAdapter : public CausalPort {
public:
    explicit CausalAdapter(std::shared_ptr<reasoning::CausalEngine> engine);

    // A graph file loaded with at least one triple.
    bool graph_loaded() const override;
    // No answer when the engine has none (its empty text).
    std::optional<CausalAnswer> answer(const std::string& question) override;

private:
    std::shared_ptr<reasoning::CausalEngine> engine_;
};

}  // namespace pipeline::brain::v2::thinking
