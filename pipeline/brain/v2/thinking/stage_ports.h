#pragma once
// The small interfaces through which the thinking pipeline reaches engines that other modules build. Each
// holds only the calls the pipeline makes; an engine that is not there leaves its slot empty and the step
// that would use it is skipped. Implementations are shared between the threads that think at once, so each
// guards its own state. A failure an implementation throws is caught by the pipeline and the step does not
// act.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {
class ProcedureMap;
}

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

// Engines only the stage operations call. Each port holds the calls and fields the stages use; engines
// that reason over procedures get a copy of the reasoning engine's procedure map.

// A forward or backward chain of the inference engine.
struct InferenceChain {
    bool success = false;
    std::string conclusion;              // the derived statement
    std::string conclusion_explanation;  // its explanation, for the answer text
    double confidence = 0.0;
    std::string method;
    int depth = 0;
    int steps = 0;
};

class InferencePort {
  public:
    virtual ~InferencePort() = default;
    virtual bool is_built() const = 0;
    // No chain when nothing follows.
    virtual std::optional<InferenceChain> reason(const std::string& question) = 0;
};

struct CausalAnswer {
    std::string text;
    std::optional<double> confidence;  // a bare text counts as 0.5
};

class CausalPort {
  public:
    virtual ~CausalPort() = default;
    virtual bool graph_loaded() const = 0;
    virtual std::optional<CausalAnswer> answer(const std::string& question) = 0;
};

struct AnalogyMatch {
    std::string source_procedure;
    double similarity = 0.0;
};

class AnalogyPort {
  public:
    virtual ~AnalogyPort() = default;
    // Most similar first.
    virtual std::vector<AnalogyMatch> find_similar(const std::string& problem, const std::vector<std::string>& tags,
                                                   int top_k) = 0;
    // Adapts the match into a new stored procedure; false when that failed.
    virtual bool adapt(const AnalogyMatch& match, const std::string& new_name, const std::string& description) = 0;
};

struct Principle {
    std::string name;
    std::string description;
    std::optional<std::string> universal_when;  // when it holds universally, if the principle says
};

class AbstractionPort {
  public:
    virtual ~AbstractionPort() = default;
    virtual std::optional<Principle> principle_for(const std::vector<std::string>& keywords) = 0;
};

struct ProcedureComposition {
    bool success = false;
    bool has_procedure = false;
    std::vector<std::string> sources;  // the names it was composed from
};

class ProcedureComposerPort {
  public:
    virtual ~ProcedureComposerPort() = default;
    virtual ProcedureComposition auto_compose(const std::vector<std::string>& names, const std::string& new_name,
                                              const std::string& description) = 0;
};

class BlendPort {
  public:
    virtual ~BlendPort() = default;
    // The two most blendable procedures for a topic, if there are two.
    virtual std::optional<std::pair<std::string, std::string>> most_blendable(const std::string& topic) = 0;
    virtual bool blend(const std::string& a, const std::string& b, const std::string& new_name) = 0;
};

class NovelReasonerPort {
  public:
    virtual ~NovelReasonerPort() = default;
    // The statement of the best hypothesis of a first-principles reasoning without facts.
    virtual std::optional<std::string> best_hypothesis(const std::string& question) = 0;
};

struct MultiBrainAnswer {
    std::string synthesis;
    double confidence = 0.0;
};

class MultiBrainPort {
  public:
    virtual ~MultiBrainPort() = default;
    virtual bool suits(const std::string& question) = 0;
    virtual std::optional<MultiBrainAnswer> think(const std::string& question) = 0;
};

struct DebateOutcome {
    std::string conclusion;
    double confidence = 0.0;
    int pro_wins = 0;
    int con_wins = 0;
};

class DebatePort {
  public:
    virtual ~DebatePort() = default;
    virtual std::optional<DebateOutcome> debate(const std::string& claim, int max_rounds) = 0;
};

struct DelphiOutcome {
    std::string final_answer;
    double confidence = 0.0;
    int rounds = 0;
};

class DelphiPort {
  public:
    virtual ~DelphiPort() = default;
    virtual std::optional<DelphiOutcome> deliberate(const std::string& question,
                                                    const reasoning::ProcedureMap& procedures) = 0;
};

struct TemporalView {
    std::vector<std::string> past;
    std::vector<std::string> present;
    std::vector<std::string> future;
    std::string recommendation;
    double confidence = 0.0;
};

class TimeTravelerPort {
  public:
    virtual ~TimeTravelerPort() = default;
    virtual std::optional<TemporalView> analyse(const std::string& problem,
                                                const reasoning::ProcedureMap& procedures) = 0;
};

struct CrowdOutcome {
    std::string answer;
    double confidence = 0.0;
    double agreement_ratio = 0.0;  // 0..1
};

class WisdomCrowdsPort {
  public:
    virtual ~WisdomCrowdsPort() = default;
    virtual std::optional<CrowdOutcome> aggregate(const std::string& question,
                                                  const reasoning::ProcedureMap& procedures) = 0;
};

struct GoalPlan {
    std::vector<std::string> steps;  // step descriptions, in order
    double feasibility = 0.0;
    std::vector<std::string> missing_capabilities;
};

class GoalBacktrackerPort {
  public:
    virtual ~GoalBacktrackerPort() = default;
    virtual std::optional<GoalPlan> plan(const std::string& goal, const reasoning::ProcedureMap& procedures) = 0;
};

}  // namespace pipeline::brain::v2::thinking
