/*
 * Applies the final say over an answer: a stored owner command wins outright, otherwise the
 * synthesis decision picks between the plain answer, a noted one and a fixed reply. Detecting a
 * command does not store it; the caller has to set it before applying, and it holds until cleared.
 */
#include "pipeline/brain/v2/cognitive/hierarchy.h"

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/cognitive/cognitive_tables.h"

namespace pipeline::brain::v2::cognitive {

namespace {

spdlog::logger& hierarchy_log() { return common::logger("plovex.cognitive.hierarchy"); }

}  // namespace

bool Hierarchy::detect_owner_command(const std::string& message) {
    const std::string lowered = common::lower(message);
    // Plain substring search, so a phrase inside a longer sentence counts.
    return std::any_of(tables::OWNER_PHRASES.begin(), tables::OWNER_PHRASES.end(),
                       [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

CognitiveOutput Hierarchy::apply(const SynthesisResult& synthesis, const std::string& response) const {
    CognitiveOutput out;
    out.confidence = synthesis.confidence;
    out.response = response;
    out.reasoning = synthesis.reasoning;
    if (owner_command_) {
        out.decision = DecisionType::DO;
        // Lifts low confidence only: 0.3 becomes 0.5, while 0.8 stays.
        out.confidence = std::max(synthesis.confidence, 0.5);
        out.reasoning = std::string(tables::OWNER_REASON_PREFIX) + *owner_command_;
        hierarchy_log().info("Owner command overrides the decision ({})", decision_value(synthesis.decision));
        // Leaving before the switch keeps the answer unchanged even when the synthesis said WAIT.
        return out;
    }
    out.decision = synthesis.decision;
    switch (synthesis.decision) {
        case DecisionType::DO:
        case DecisionType::ESCALATE:
            break;
        case DecisionType::WAIT:
            out.response = tables::WAIT_REPLY;
            break;
        case DecisionType::DO_WITH_CAVEAT:
            // The pattern comes from a table, hence the runtime format; 0.45 is passed as 45.
            out.response = fmt::format(fmt::runtime(tables::CAVEAT_LINE), synthesis.confidence * 100.0) +
                           "\n" + response;
            break;
    }
    return out;
}

int Hierarchy::initialize_goal_vectors(
    std::vector<Goal>& goals, const std::function<std::optional<Vector>(const std::string&)>& encode) {
    int with_vectors = 0;
    for (Goal& g : goals) {
        // An empty function is skipped, so then only vectors already present are counted.
        if (!g.vector && encode) g.vector = encode(g.description);
        if (g.vector) ++with_vectors;
    }
    return with_vectors;
}

}  // namespace pipeline::brain::v2::cognitive
