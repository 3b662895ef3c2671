#pragma once
// The multi-brain orchestrator, the debate, the Delphi engine and the wisdom of crowds behind the thinking
// pipeline's ports. Each adapter shares ownership of its engine with the hub, which builds it; the engines
// guard their own state, so the adapters add nothing but the translation and may be called from any thread.

#include <memory>
#include <optional>
#include <string>

#include "pipeline/brain/v2/thinking/debate.h"
#include "pipeline/brain/v2/thinking/delphi.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"
#include "pipeline/brain/v2/thinking/wisdom_crowds.h"

namespace pipeline::brain::v2::thinking {

class MultiBrainAdapter : public MultiBrainPort {
  public:
    explicit MultiBrainAdapter(std::shared_ptr<MultiBrainOrchestrator> orchestrator);
    bool suits(const std::string& question) override;
    std::optional<MultiBrainAnswer> think(const std::string& question) override;

  private:
    std::shared_ptr<MultiBrainOrchestrator> orchestrator_;
};

class DebateAdapter : public DebatePort {
  public:
    explicit DebateAdapter(std::shared_ptr<AdversarialDebate> debate);
    std::optional<DebateOutcome> debate(const std::string& claim, int max_rounds) override;

  private:
    std::shared_ptr<AdversarialDebate> debate_;
};

class DelphiAdapter : public DelphiPort {
  public:
    explicit DelphiAdapter(std::shared_ptr<DelphiEngine> delphi);
    std::optional<DelphiOutcome> deliberate(const std::string& question,
                                            const reasoning::ProcedureMap& procedures) override;

  private:
    std::shared_ptr<DelphiEngine> delphi_;
};

class CrowdAdapter : public WisdomCrowdsPort {
  public:
    explicit CrowdAdapter(std::shared_ptr<WisdomOfCrowds> crowd);
    std::optional<CrowdOutcome> aggregate(const std::string& question,
                                          const reasoning::ProcedureMap& procedures) override;

  private:
    std::shared_ptr<WisdomOfCrowds> crowd_;
};

}  // namespace pipeline::brain::v2::thinking
