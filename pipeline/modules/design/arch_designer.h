#pragma once
// The design stage's architecture options: a fixed table of patterns is filtered by the project's scale,
// team size and budget, each remaining pattern becomes a scored option (complexity, days, monthly cost,
// API stubs, pros and cons, a Mermaid diagram), the lowest weighted score is recommended with a Thai
// explanation, and the whole document is recorded with the memory program `zumo`. No AI. A designer holds
// only its pattern table and may be shared; `design` runs `zumo` and blocks until it ends or times out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::design {

// The pattern table: key -> name, description, base_complexity, base_cost_thb and the frontend
// (framework, separate), backend (framework, structure) and database (type, orm) maps, in table order.
extern const common::Json ARCH_PATTERNS;

struct ArchOption {
    std::string option_id;
    std::string name;
    std::string description;
    common::Json frontend = common::Json::object();
    common::Json backend = common::Json::object();
    common::Json database = common::Json::object();
    common::Json apis = common::Json::array();  // {path, method, description} per feature
    std::vector<std::string> pros;
    std::vector<std::string> cons;
    double complexity_score = 0.0;
    int64_t time_estimate_days = 0;
    double monthly_cost_thb = 0.0;
    std::string diagram_mermaid;

    common::Json to_dict() const;
};

struct ArchitectureDoc {
    common::Json project_spec = common::Json::object();
    std::vector<ArchOption> options;
    std::optional<std::string> recommendation;
    std::string recommendation_reason;
    std::optional<std::string> selected_option;  // set by the runner at its gate
    std::optional<std::string> selected_at;
    std::string selected_reason;

    common::Json to_dict() const;
};

// A feature's name as a path piece: lower case, blanks and hyphens as underscores.
std::string feature_slug(std::string_view feature);

class ArchitectureDesigner {
  public:
    // An empty or null table means ARCH_PATTERNS.
    explicit ArchitectureDesigner(common::Json patterns = common::Json());

    // Reads features (else core_features), scale, team_size, budget_thb and expected_users. Throws
    // std::invalid_argument when team_size, expected_users or budget_thb is not a number.
    ArchitectureDoc design(const common::Json& project_spec) const;

    // The Thai explanation of the recommended option among all options.
    static std::string explanation(const ArchOption& best, const std::vector<ArchOption>& options);

  private:
    common::Json patterns_;
};

}  // namespace pipeline::modules::design
