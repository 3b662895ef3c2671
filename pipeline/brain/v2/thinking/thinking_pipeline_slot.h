#pragma once
// The thinking pipeline as the Koopman layer's parallel worlds see it: each world's question is thought
// about, and an empty answer counts as none. The hub hands one to the Koopman layer.
//
// Threads: think() may be called from several world workers at once, as the pipeline's own think may.

#include <memory>

#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"

namespace pipeline::brain::v2::thinking {

class ThinkingPipeline;

class ThinkingPipelineWorldSlot : public koopman::ThinkingPipelineSlot {
  public:
    explicit ThinkingPipelineWorldSlot(std::shared_ptr<ThinkingPipeline> pipeline);
    koopman::ThinkOutcome think(const std::string& question, const language::Intent& intent,
                                const common::Json& context) override;

  private:
    std::shared_ptr<ThinkingPipeline> pipeline_;
};

}  // namespace pipeline::brain::v2::thinking
