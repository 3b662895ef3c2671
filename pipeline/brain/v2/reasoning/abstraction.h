#pragma once
// Abstraction engine: moves between concrete and abstract knowledge. Upwards it hands examples to the
// compression engine; downwards it turns a principle into a new stored procedure (adapting the procedure its
// patterns name, or a generic skeleton chosen from its wording), breaks a problem into sub-problems matched
// against procedures, patterns and rules, and finds the principle that fits a set of tags.
//
// Threads: every method may be called from any thread. `abstract` and `instantiate` change the shared stores
// and hold the store mutex exclusively; the rest hold it shared. The history and counters are guarded by
// `mu_`.

#include <tsl/ordered_map.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
}

namespace pipeline::brain::v2::reasoning {

struct InstantiationResult {
    std::string principle_name;
    std::string new_procedure_name;
    std::optional<store::Procedure> procedure;
    bool success = false;
    bool test_passed = false;
    std::vector<std::string> steps_taken;
    double elapsed_ms = 0.0;

    // {"principle", "new_procedure", "success", "steps", "elapsed_ms"}.
    common::Json to_dict() const;
};

struct DecompResult {
    std::string problem;
    std::vector<std::string> sub_problems;
    tsl::ordered_map<std::string, std::string> matched_principles;  // "pattern:<name>" or "rule:<name>"
    tsl::ordered_map<std::string, std::string>
        matched_procedures;  // a name, or "~<name>" through a neighbour
    double coverage = 0.0;

    // {"problem", "sub_problems", "principles_matched", "procedures_matched", "coverage" ("50%")}.
    common::Json to_dict() const;
};

class AbstractionEngine : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the engine's own, a missing mutex likewise.
    explicit AbstractionEngine(std::shared_ptr<store::CompressionEngine> compression = nullptr,
                               std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                               std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                               std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // Adds the examples and runs every compression level; the compression engine's summary map.
    common::Json abstract(std::vector<store::Example> examples);
    // `tests` is a list of {"inputs", "expected"} maps; without params the procedure takes "input".
    InstantiationResult instantiate(const std::string& principle_name, const std::string& new_name,
                                    const std::vector<std::string>& params = {},
                                    const std::string& description = "",
                                    const common::Json& tests = common::Json::array());
    // Without sub-problems they are cut from the problem's name.
    DecompResult decompose(const std::string& problem,
                           const std::optional<std::vector<std::string>>& sub_problems = std::nullopt) const;
    std::optional<store::Principle> find_principle_for(const std::vector<std::string>& tags) const;
    std::vector<std::string> list_principles() const;
    // {"principles", "rules", "patterns", "total_instantiations", "successful_instantiations",
    // "success_rate"}.
    common::Json stats() const override;

  private:
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;              // guards the history and the counters
    std::vector<common::Json> history_;  // the newest instantiations
    std::size_t attempted_ = 0;
    std::size_t successful_ = 0;
};

// Each text value of `value` with every "$<from[i]>" replaced by "$<to[i]>" for the positions both lists
// have, through nested maps and lists (plain substring replacement). Throws std::invalid_argument past the
// store's nesting cap.
common::Json rename_params(const common::Json& value, const std::vector<std::string>& from,
                           const std::vector<std::string>& to);

}  // namespace pipeline::brain::v2::reasoning
