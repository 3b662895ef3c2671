/*
 * Passes each call straight to the engine behind it and copies the fields the port needs out of
 * the engine's larger result. The constructors refuse a null engine, so the methods use their
 * pointer without checking it. The answering methods return a filled optional even when the engine
 * found nothing; a caller has to judge that from the text and the confidence.
 */
#include "pipeline/brain/v2/thinking/deliberation_adapters.h"

#include <stdexcept>
#include <utility>

namespace pipeline::brain::v2::thinking {

namespace {

template <typename T>
std::shared_ptr<T> engine_or_throw(std::shared_ptr<T> engine, const char* what) {
    // Runs inside the member initializer, so an adapter without an engine never comes to exist;
    // `what` only names the adapter in the message.
    if (!engine) throw std::invalid_argument(std::string(what) + " adapter needs an engine");
    return engine;
}

}  // namespace

MultiBrainAdapter::MultiBrainAdapter(std::shared_ptr<MultiBrainOrchestrator> orchestrator)
    : orchestrator_(engine_or_throw(std::move(orchestrator), "multi-brain")) {}

bool MultiBrainAdapter::suits(const std::string& question) {
    return orchestrator_->should_use_multi_brain(question);
}

std::optional<MultiBrainAnswer> MultiBrainAdapter::think(const std::string& question) {
    const MultiBrainResult r = orchestrator_->think(question);
    return MultiBrainAnswer{r.synthesis, r.confidence};
}

DebateAdapter::DebateAdapter(std::shared_ptr<AdversarialDebate> debate)
    : debate_(engine_or_throw(std::move(debate), "debate")) {}

std::optional<DebateOutcome> DebateAdapter::debate(const std::string& claim, int max_rounds) {
    const DebateResult r = debate_->debate(claim, max_rounds);
    // The rounds with their arguments are dropped here; only the verdict, its confidence and the
    // two win counts go on.
    return DebateOutcome{r.conclusion, r.confidence, r.pro_wins, r.con_wins};
}

DelphiAdapter::DelphiAdapter(std::shared_ptr<DelphiEngine> delphi)
    : delphi_(engine_or_throw(std::move(delphi), "Delphi")) {}

std::optional<DelphiOutcome> DelphiAdapter::deliberate(const std::string& question,
                                                       const reasoning::ProcedureMap& procedures) {
    const DelphiResult r = delphi_->deliberate(question, procedures);
    // The port carries the number of rounds actually held, which is 0 when no expert matched.
    return DelphiOutcome{r.final_answer, r.confidence, static_cast<int>(r.rounds.size())};
}

CrowdAdapter::CrowdAdapter(std::shared_ptr<WisdomOfCrowds> crowd)
    : crowd_(engine_or_throw(std::move(crowd), "crowd")) {}

std::optional<CrowdOutcome> CrowdAdapter::aggregate(const std::string& question,
                                                    const reasoning::ProcedureMap& procedures) {
    const CrowdResult r = crowd_->aggregate(question, procedures);
    return CrowdOutcome{r.aggregated_answer, r.confidence, r.agreement_ratio};
}

}  // namespace pipeline::brain::v2::thinking
