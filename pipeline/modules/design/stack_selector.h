#pragma once
// The stack selector: one technology per layer (backend, frontend, database, AI), each scored by how well
// it suits the developers' experience level and the project type, technologies over the monthly budget
// dropped, with the reasons and the total monthly cost. No AI, no outside programs. Immutable once built;
// any thread.

#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::design {

// layer -> technology key -> name, language, description, strengths, weaknesses, experience_match,
// project_type_match, monthly_cost_thb; in table order.
extern const common::Json KNOWN_STACKS;

struct StackChoice {
    std::string layer;
    std::string tech_key;
    std::string tech_name;
    std::string language;
    double score = 0.0;  // rounded to 3 decimals
    std::vector<std::string> reasons;

    common::Json to_dict() const;
};

struct StackSelectionResult {
    std::string project_name;
    std::string experience_level;
    std::string project_type;
    std::vector<StackChoice> selections;
    double total_monthly_cost_thb = 0.0;
    std::string summary;

    common::Json to_dict() const;
};

class StackSelector {
  public:
    // An empty or null table means KNOWN_STACKS (the runner passes its configured `tech_stacks`).
    explicit StackSelector(common::Json stacks = common::Json(), double experience_weight = 0.4,
                           double project_weight = 0.6);

    // Reads name (else project_name), experience_level, project_type, layers and budget_thb.
    StackSelectionResult select(const common::Json& project_spec) const;

  private:
    common::Json stacks_;
    double experience_weight_;
    double project_weight_;
};

}  // namespace pipeline::modules::design
