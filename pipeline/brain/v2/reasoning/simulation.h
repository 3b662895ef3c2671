#pragma once
// Mental simulation: predicts what a stored procedure will return by tracing its top-level steps with a
// small calculator, then runs it for real, compares and learns. It keeps a model per procedure of how often
// its predictions were right, and records a mistake in the contrast memory when it predicted success and
// the run failed.
//
// Threads: every method may be called from any thread. `predict` reads the shared stores under the store
// mutex held shared; `simulate` and `simulate_batch` run procedures and learn into the contrast memory, so
// they hold it exclusively. Models and counters are guarded by `mu_` (taken after the store mutex, never
// before it).

#include <tsl/ordered_map.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
class ConnectionGraph;
class ContrastMemory;
struct Procedure;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

struct Prediction {
    std::string procedure;
    common::Json predicted_output;  // null when there is none
    bool predicted_success = true;
    std::string predicted_complexity;
    double confidence = 0.5;
    std::string reasoning;

    // {"procedure", "predicted_output", "predicted_success", "confidence" (3 decimals), "reasoning"}.
    common::Json to_dict() const;
};

struct SimulationResult {
    Prediction prediction;
    common::Json actual_output;
    bool actual_success = true;
    std::string actual_error;
    bool prediction_correct = false;
    std::string learning;  // empty when nothing was learned
    double elapsed_ms = 0.0;

    // {"prediction", "actual_output", "actual_success", "prediction_correct", "learning", "elapsed_ms"}.
    common::Json to_dict() const;
};

struct MentalModel {
    std::string procedure_name;
    std::string expected_behavior;
    double prediction_accuracy = 0.5;
    std::size_t total_predictions = 0;
    std::size_t correct_predictions = 0;

    void update_accuracy(bool correct);
    // {"procedure", "behavior", "accuracy" ("75.0%"), "predictions"}.
    common::Json to_dict() const;
};

// "<key>=<kind>" of each input, by key, joined by ", "; kinds are "int", "float", "str", "bool", "list",
// "dict" and "None".
std::string input_signature(const common::Json& inputs);

// The value a procedure's top-level TRANSFORM, ASSIGN and RETURN steps give for `inputs` (CALL, CONDITION
// and LOOP are skipped). Arithmetic uses the store's bounded operations. Throws std::runtime_error for an
// unknown variable, an operation the calculator does not know, or an operation that fails.
common::Json mental_trace(const store::Procedure& proc, const common::Json& inputs);

class MentalSimulation : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the engine's own; the graph is held, never read.
    explicit MentalSimulation(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                              std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                              std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                              std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // Never runs the procedure. `inputs` maps parameter names to values (anything else counts as empty).
    Prediction predict(const std::string& procedure_name, const common::Json& inputs) const;
    // Predict, run, compare, learn.
    SimulationResult simulate(const std::string& procedure_name, const common::Json& inputs);
    // A case's "inputs" entry is used, or the case itself when it has none.
    std::vector<SimulationResult> simulate_batch(const std::string& procedure_name,
                                                 const std::vector<common::Json>& test_cases);

    std::optional<MentalModel> get_model(const std::string& name) const;
    // Models with at least one prediction, by accuracy highest first (equal ones in creation order).
    std::vector<MentalModel> most_accurate_models(std::size_t top_n = 5) const;
    // The same, lowest accuracy first.
    std::vector<MentalModel> least_accurate_models(std::size_t top_n = 5) const;
    // {"total_simulations", "correct_predictions", "prediction_accuracy", "learning_events",
    // "mental_models"}.
    common::Json stats() const override;

  private:
    Prediction predict_locked(const std::string& procedure_name, const common::Json& inputs) const;
    SimulationResult simulate_locked(const std::string& procedure_name, const common::Json& inputs);
    std::vector<MentalModel> ranked_models(std::size_t top_n, bool highest_first) const;

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;  // guards the models and the three counters
    tsl::ordered_map<std::string, MentalModel> models_;
    std::size_t simulations_ = 0;
    std::size_t correct_ = 0;
    std::size_t learning_events_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
