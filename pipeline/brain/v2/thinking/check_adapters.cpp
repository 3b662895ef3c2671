/*
 * Puts four reasoning engines behind the narrower interfaces that the thinking stages call. Each
 * constructor rejects a null engine, so the methods can use their pointer without checking it. The
 * methods forward the call, swap an empty domain for "general" and shrink the engine's result to
 * the fields the port offers, with an empty text becoming no value.
 */
#include "pipeline/brain/v2/thinking/check_adapters.h"

#include <stdexcept>
#include <utility>

namespace pipeline::brain::v2::thinking {

namespace {

// Reading, evaluating and recording all go through this, so feedback stored under an empty domain
// is found again under the same key.
std::string domain_or_general(const std::string& domain) { return domain.empty() ? "general" : domain; }

// Runs inside the member initializers, so a null engine throws before an adapter exists. The name
// goes into the message, as in "causal adapter needs an engine".
template <typename T>
std::shared_ptr<T> required(std::shared_ptr<T> engine, const char* what) {
    if (!engine) throw std::invalid_argument(std::string(what) + " adapter needs an engine");
    return engine;
}

}  // namespace

EvaluatorAdapter::EvaluatorAdapter(std::shared_ptr<reasoning::EvaluationFramework> evaluator)
    : evaluator_(required(std::move(evaluator), "evaluator")) {}

bool EvaluatorAdapter::is_built() const { return evaluator_->is_built(); }

double EvaluatorAdapter::domain_confidence(const std::string& domain) const {
    return evaluator_->domain_confidence(domain_or_general(domain));
}

EvaluationVerdict EvaluatorAdapter::evaluate(const std::string& question, const std::string& answer,
                                             const std::string& domain) {
    const reasoning::Evaluation e = evaluator_->evaluate(question, answer, domain_or_general(domain));
    return EvaluationVerdict{e.overall, e.should_trust};
}

void EvaluatorAdapter::record_feedback(const std::string& domain, double confidence, bool was_correct) {
    evaluator_->record_feedback(domain_or_general(domain), confidence, was_correct);
}

CorrectorAdapter::CorrectorAdapter(std::shared_ptr<reasoning::SelfCorrector> corrector)
    : corrector_(required(std::move(corrector), "corrector")) {}

// Passes an empty Json as the third argument, as the port has nothing to supply there, and keeps
// just the quality score out of the full result.
double CorrectorAdapter::check(const std::string& response, const std::string& query, double confidence) {
    return corrector_->check(response, query, common::Json(), confidence).overall_quality;
}

InferenceAdapter::InferenceAdapter(std::shared_ptr<reasoning::InferenceEngine> engine)
    : engine_(required(std::move(engine), "inference")) {}

bool InferenceAdapter::is_built() const { return engine_->is_built(); }

std::optional<InferenceChain> InferenceAdapter::reason(const std::string& question) {
    const reasoning::InferenceChain chain = engine_->reason(question);
    // An empty conclusion decides this, not success(). A chain that has a conclusion but did not
    // succeed is still returned, with success set to false, so callers must look at that flag.
    if (chain.conclusion.empty()) return std::nullopt;
    InferenceChain out;
    out.success = chain.success();
    out.conclusion = chain.conclusion;
    // The explanation is rendered to text here, so the stages need no access to the engine's own
    // step objects.
    out.conclusion_explanation = chain.explain();
    out.confidence = chain.confidence;
    out.method = chain.method;
    out.depth = static_cast<int>(chain.depth());
    out.steps = static_cast<int>(chain.steps.size());
    return out;
}

CausalAdapter::CausalAdapter(std::shared_ptr<reasoning::CausalEngine> engine)
    : engine_(required(std::move(engine), "causal")) {}

bool CausalAdapter::graph_loaded() const { return engine_->ready(); }

std::optional<CausalAnswer> CausalAdapter::answer(const std::string& question) {
    // The pair is a local copy, which is why its text can be moved into the answer below once it
    // is known not to be empty.
    auto [text, confidence] = engine_->answer(question);
    if (text.empty()) return std::nullopt;
    return CausalAnswer{std::move(text), confidence};
}

}  // namespace pipeline::brain::v2::thinking
