#pragma once
// What-if reasoning: traces what a hypothetical change would affect. It finds the procedures a hypothesis
// mentions (by name parts or tags) and lets the change cascade through them level by level; each
// consequence has a probability that falls with depth and an impact read from the wording of its trigger.
//
// Threads: every method may be called from any thread. It reads only the procedure map it is handed; the
// history (the newest 1,000 results) and the running totals are guarded by `mu_`.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
}

namespace pipeline::brain::v2::reasoning {

class ProcedureMap;

struct Consequence {
    std::string description;
    double probability = 0.0;
    std::string impact;  // "positive", "negative" or "neutral"
    int depth = 1;
    std::string source_procedure;

    common::Json to_dict() const;
};

struct WhatIfResult {
    std::string hypothesis;
    std::vector<Consequence> consequences;
    int cascade_depth = 0;
    double confidence = 0.0;

    // "ถ้า <hypothesis>: ผลดี <n>, ผลเสีย <n>, ลึก <depth> ชั้น".
    std::string summary() const;
    common::Json to_dict() const;
};

// "negative", "positive" or "neutral" by the words inside the lower-cased trigger (negative ones first).
std::string impact_of_trigger(const std::string& trigger);

class WhatIfEngine : public EnginePort {
  public:
    static constexpr std::size_t HISTORY_KEPT = 1000;

    explicit WhatIfEngine(int max_depth = 3);

    // `procedures` is a snapshot of the store; the graph is accepted and not read.
    WhatIfResult analyze(const std::string& hypothesis, const ProcedureMap& procedures,
                         const store::ConnectionGraph* graph = nullptr);
    // Each scenario's result, in the scenarios' order (a repeated scenario keeps its first place and its
    // last result).
    std::vector<std::pair<std::string, WhatIfResult>> compare_scenarios(
        const std::vector<std::string>& scenarios, const ProcedureMap& procedures);
    // The kept results, oldest first, for the state saver.
    std::vector<WhatIfResult> history() const;
    // {"total_analyses", "max_depth", "avg_consequences"}.
    common::Json stats() const override;

  private:
    int max_depth_;
    mutable std::mutex mu_;  // guards the history and the totals
    std::deque<WhatIfResult> history_;
    std::size_t analyses_ = 0;
    std::size_t consequences_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
