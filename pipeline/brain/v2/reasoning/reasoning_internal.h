#pragma once
// Pieces of the reasoning engine's attempts that are worth checking on their own. Internal to the module.

#include <optional>
#include <string>

#include "pipeline/brain/v2/knowledge/knowledge_base.h"

namespace pipeline::brain::v2::reasoning::detail {

// What a knowledge-base result gives the engine, when it is taken at all.
struct KnowledgeAnswer {
    std::string answer;
    double confidence = 0.0;
    std::string method;
};

// Taken at a confidence of at least 0.5 with a best answer, at 85% of that confidence.
std::optional<KnowledgeAnswer> knowledge_answer(const knowledge::KnowledgeResult& result);

}  // namespace pipeline::brain::v2::reasoning::detail
