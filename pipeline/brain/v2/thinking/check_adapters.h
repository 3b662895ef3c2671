#pragma once
// The evaluation framework and the self-corrector behind the thinking pipeline's ports. Each adapter
// shares ownership of its engine with the hub, which builds it; the engines guard their own state, so the
// adapters add nothing but the translation and may be called from any thread.

#include <memory>
#include <string>

#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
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

}  // namespace pipeline::brain::v2::thinking
