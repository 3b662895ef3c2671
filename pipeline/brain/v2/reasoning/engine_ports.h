#pragma once
// The small interfaces through which the reasoning engine reaches the procedural and deliberation engines
// built over its stores (analogy, composer, self-analyzer, simulation, abstraction, curiosity, constraint
// relaxation, blend, novelty, what-if, goal backtracking, beginner's mind, debate, emotional compass,
// multi-brain, planner). Each holds only what `think`, its learning and `stats()` call; an engine that is not
// there leaves its slot empty, and the reasoning engine skips its attempt or its learning call.
// Implementations are shared between threads and take the reasoning engine's store mutex inside their own
// operations; the reasoning engine never holds that mutex while it calls them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

// Every engine reports a statistics map.
class EnginePort {
  public:
    virtual ~EnginePort() = default;
    virtual common::Json stats() const = 0;
};

// One procedure whose shape resembles a problem, as the analogy attempt reads it.
struct AnalogyHit {
    std::string source_procedure;
    double similarity_score = 0.0;
};

class AnalogyPort : public EnginePort {
  public:
    // The most similar stored procedures, best first, at most `top_n`.
    virtual std::vector<AnalogyHit> find_similar(const std::string& problem, const std::vector<std::string>& tags,
                                                 std::size_t top_n) = 0;
};

class AbstractionPort : public EnginePort {
  public:
    // The name of the principle that fits the tags, or nothing.
    virtual std::optional<std::string> find_principle_for(const std::vector<std::string>& tags) = 0;
};

class ConstraintRelaxPort : public EnginePort {
  public:
    // How many relaxed candidates the named procedure's constraints give (0 for an unknown procedure or one
    // without constraints).
    virtual std::size_t relax(const std::string& procedure_name) = 0;
};

// The execution log the self-analyzer learns from.
class AnalyzerPort : public EnginePort {
  public:
    virtual void record_success(const std::string& problem, const std::string& method, const std::string& procedure,
                                const common::Json& inputs, const common::Json& output) = 0;
    virtual void record_failure(const std::string& problem, const std::string& method, const std::string& procedure,
                                const common::Json& inputs, const std::string& error) = 0;
};

// The engines of the reasoning engine, by the names its statistics use; any of them may be empty.
struct EnginePorts {
    std::shared_ptr<AnalogyPort> analogy;
    std::shared_ptr<EnginePort> composer;
    std::shared_ptr<AnalyzerPort> analyzer;
    std::shared_ptr<EnginePort> simulation;
    std::shared_ptr<AbstractionPort> abstraction;
    std::shared_ptr<EnginePort> curiosity;
    std::shared_ptr<ConstraintRelaxPort> constraint_relax;
    std::shared_ptr<EnginePort> blend;
    std::shared_ptr<EnginePort> novelty;
    std::shared_ptr<EnginePort> whatif;
    std::shared_ptr<EnginePort> goal_bt;
    std::shared_ptr<EnginePort> beginner;
    std::shared_ptr<EnginePort> debate;
    std::shared_ptr<EnginePort> emotion;
    std::shared_ptr<EnginePort> multi_brain;
    std::shared_ptr<EnginePort> planner;
};

}  // namespace pipeline::brain::v2::reasoning
