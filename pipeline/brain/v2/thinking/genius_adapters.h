#pragma once
// The genius network, the time traveler and the goal backtracker behind the thinking pipeline's ports. Each
// adapter shares ownership of its engine with the hub; the engines guard their own state, so the adapters
// only translate and may be called from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v2/reasoning/goal_backtrack.h"
#include "pipeline/brain/v2/reasoning/time_traveler.h"
#include "pipeline/brain/v2/thinking/genius_network.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"

namespace pipeline::brain::v2::thinking {

class GeniusAssemblyAdapter : public AssemblyPort {
  public:
    explicit GeniusAssemblyAdapter(std::shared_ptr<GeniusNetwork> network);

    // Failures propagate: the pipeline catches them around the assembly.
    AssemblyVerdict convene(const std::string& question, const std::vector<std::string>& keywords,
                            const std::string& intent_type, const common::Json& context, double max_time_ms) override;
    void record_result(const std::string& genius_name, const std::string& category, bool was_correct) override;

  private:
    std::shared_ptr<GeniusNetwork> network_;
};

// The observations of each era, in order.
class TimeTravelerAdapter : public TimeTravelerPort {
  public:
    explicit TimeTravelerAdapter(std::shared_ptr<reasoning::TimeTravelerEngine> engine);
    std::optional<TemporalView> analyse(const std::string& problem, const reasoning::ProcedureMap& procedures) override;

  private:
    std::shared_ptr<reasoning::TimeTravelerEngine> engine_;
};

// The plan's step descriptions, in order.
class GoalBacktrackerAdapter : public GoalBacktrackerPort {
  public:
    explicit GoalBacktrackerAdapter(std::shared_ptr<reasoning::GoalBacktracker> backtracker);
    std::optional<GoalPlan> plan(const std::string& goal, const reasoning::ProcedureMap& procedures) override;

  private:
    std::shared_ptr<reasoning::GoalBacktracker> backtracker_;
};

}  // namespace pipeline::brain::v2::thinking
