#pragma once
// The small interfaces through which the thinking pipeline reaches engines that other modules build. Each
// holds only the calls the pipeline makes; an engine that is not there leaves its slot empty and the step
// that would use it is skipped. Implementations are shared between the threads that think at once, so each
// guards its own state. A failure an implementation throws is caught by the pipeline and the step does not
// act.

#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::thinking {

// What the pipeline reads of an answer's evaluation.
struct EvaluationVerdict {
    double overall = 0.0;
    bool should_trust = true;
};

// The answer evaluator: moves stage thresholds by how well a domain has gone, gates stage answers, and
// learns from every final outcome.
class EvaluatorPort {
  public:
    virtual ~EvaluatorPort() = default;
    // False until it has been built over known facts; the acceptance gate waits for that.
    virtual bool is_built() const = 0;
    // 0..1: how far answers of this domain have proved right.
    virtual double domain_confidence(const std::string& domain) const = 0;
    virtual EvaluationVerdict evaluate(const std::string& question, const std::string& answer,
                                       const std::string& domain) = 0;
    virtual void record_feedback(const std::string& domain, double confidence, bool was_correct) = 0;
};

// What the pipeline reads of a mental simulation's prediction.
struct SimulationVerdict {
    bool predicted_success = true;
    double confidence = 0.5;
};

// Mental simulation, asked whether the method behind a stage answer is likely to have worked.
class SimulationPort {
  public:
    virtual ~SimulationPort() = default;
    // `inputs` is a map ({"question", "answer"} from the pipeline). Never runs anything.
    virtual SimulationVerdict predict(const std::string& procedure_name, const common::Json& inputs) = 0;
};

// The self-corrector, asked for the quality of an answer to a query.
class CorrectorPort {
  public:
    virtual ~CorrectorPort() = default;
    // The overall quality, 0..1.
    virtual double check(const std::string& response, const std::string& query, double confidence = 0.5) = 0;
};

// What the pipeline reads of a genius assembly.
struct AssemblyVerdict {
    std::string answer;
    double confidence = 0.0;
    std::string method;
    std::vector<std::string> geniuses;  // the personas used, in order
    std::vector<std::string> convergence;
    std::vector<std::string> divergence;
    std::vector<std::string> blind_spots;
    std::vector<std::string> meta_insights;
    double elapsed_ms = 0.0;
};

// The persona network: convenes a genius assembly for a hard question and learns which personas did well.
class AssemblyPort {
  public:
    virtual ~AssemblyPort() = default;
    virtual AssemblyVerdict convene(const std::string& question, const std::vector<std::string>& keywords,
                                    const std::string& intent_type, const common::Json& context,
                                    double max_time_ms) = 0;
    virtual void record_result(const std::string& genius_name, const std::string& category, bool was_correct) = 0;
};

// Engines only the stage operations call, each declared by the stages that use it. The pipeline only keeps
// them for those stages.
class InferencePort;
class CausalPort;
class AnalogyPort;
class AbstractionPort;
class ProcedureComposerPort;
class BlendPort;
class NovelReasonerPort;
class MultiBrainPort;
class DebatePort;
class DelphiPort;
class TimeTravelerPort;
class WisdomCrowdsPort;
class GoalBacktrackerPort;

}  // namespace pipeline::brain::v2::thinking
