#pragma once
// Constraint relaxation: drops the constraints of a stored procedure one at a time, storing each relaxed
// variant as a new procedure ("<name>_no_<constraint>", replaced by name when relaxed again), and says in
// words what dropping one constraint would change.
//
// Threads: every method may be called from any thread. The store is shared with the reasoning engine and
// the other engines, so each operation holds the shared store mutex: exclusively while it adds relaxed
// procedures, shared while it only reads. The counters are guarded by `mu_`.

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
struct Procedure;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

struct RelaxationResult {
    std::string original_procedure;
    std::string removed_constraint;
    std::string new_procedure_name;  // empty when nothing was created
    bool is_valid = false;
    std::string description;

    // {"original", "removed", "new_name", "is_valid", "description"}.
    common::Json to_dict() const;
};

// The name a relaxed variant gets: the procedure's name, "_no_" and the constraint lower-cased with blanks
// as "_", cut to 20 characters.
std::string relaxed_name(const std::string& procedure, const std::string& constraint);

class ConstraintRelaxation : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the engine's own; the graph is held, never read.
    explicit ConstraintRelaxation(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                                  std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                                  std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // One result per constraint, in the procedure's order; empty for an unknown procedure or one without
    // constraints.
    std::vector<RelaxationResult> relax(const std::string& procedure_name);
    // No value for an unknown procedure.
    std::optional<RelaxationResult> relax_one(const std::string& procedure_name,
                                              const std::string& constraint);
    // What removing the constraint would change, as lines of text.
    std::string what_if_no(const std::string& procedure_name, const std::string& constraint) const;
    // {"total_relaxations", "valid_relaxations", "validity_rate"}.
    common::Json stats() const override;

  private:
    RelaxationResult relax_locked(const store::Procedure& proc, const std::string& constraint);

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;  // guards the two counters
    std::size_t total_ = 0;
    std::size_t valid_ = 0;
};

// The reasoning engine's view of a relaxation engine: the number of candidates `relax` gives.
class ConstraintRelaxAdapter : public ConstraintRelaxPort {
  public:
    explicit ConstraintRelaxAdapter(std::shared_ptr<ConstraintRelaxation> engine)
        : engine_(std::move(engine)) {}
    std::size_t relax(const std::string& procedure_name) override {
        return engine_->relax(procedure_name).size();
    }
    common::Json stats() const override { return engine_->stats(); }

  private:
    std::shared_ptr<ConstraintRelaxation> engine_;
};

}  // namespace pipeline::brain::v2::reasoning
