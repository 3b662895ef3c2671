/*
 * Supplies the pipeline, the context and the knowledge-base entry that stage tests start from, so
 * that each test sets only the parts it checks.
 */
#pragma once
// Test-only: a pipeline over a fresh reasoning engine with chosen collaborators, for the stage operations.

#include <memory>

#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"

namespace pipeline::brain::v2::thinking::testing {

inline std::unique_ptr<ThinkingPipeline> stage_pipeline(ThinkingCollaborators c = {},
                                                        std::shared_ptr<reasoning::ReasoningEngine> engine = nullptr) {
    // A new engine for each call keeps one test's stored data out of another's; pass an engine to
    // fill or inspect it from the test.
    if (!engine) engine = std::make_shared<reasoning::ReasoningEngine>();
    return std::make_unique<ThinkingPipeline>(std::move(engine), std::move(c), koopman::KoopmanObjects{});
}

inline ThinkingContext stage_context(std::string question, std::string intent = "unknown") {
    ThinkingContext ctx;
    ctx.question = std::move(question);
    ctx.intent_type = std::move(intent);
    return ctx;
}

// The score goes in as given, with no range check.
inline common::Json kb_entry(const std::string& title, const std::string& answer, double score) {
    return common::Json{{"title", title}, {"answer", answer}, {"_search_score", score}};
}

}  // namespace pipeline::brain::v2::thinking::testing
