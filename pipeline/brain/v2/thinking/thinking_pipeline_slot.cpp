/*
 * Hands each world's question to the shared pipeline and narrows the full ThinkingResult to the
 * answer and confidence of a ThinkOutcome.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline_slot.h"

#include <stdexcept>

#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::thinking {

ThinkingPipelineWorldSlot::ThinkingPipelineWorldSlot(std::shared_ptr<ThinkingPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {
    // Refused here so that think() can use the pointer without testing it.
    if (!pipeline_) throw std::invalid_argument("ThinkingPipelineWorldSlot needs a pipeline");
}

koopman::ThinkOutcome ThinkingPipelineWorldSlot::think(const std::string& question, const language::Intent& intent,
                                                       const common::Json& context) {
    const ThinkingResult r = pipeline_->think(question, intent, context);
    koopman::ThinkOutcome out;
    if (r.answer && !r.answer->empty()) out.answer = *r.answer;
    // Copied even when no answer was set, so a confidence alone does not prove there is one.
    out.confidence = r.confidence;
    return out;
}

}  // namespace pipeline::brain::v2::thinking
