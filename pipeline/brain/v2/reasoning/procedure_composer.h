#pragma once
// Procedure composer: builds a new executable procedure out of stored ones, as a chain (each result feeds
// the next), in parallel (results merged by a built-in operation) or as a wrap (the inner procedure takes
// the place of the outer one's transform steps). A composed procedure is stored, tested when tests are
// given, and taken out again when they fail (an earlier procedure of that name is put back).
//
// Threads: every method may be called from any thread. The compositions add, test and remove procedures and
// hold the store mutex exclusively; `check_compatibility` holds it shared. Records and counters are guarded
// by `mu_`.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::reasoning {

struct CompatCheck {
    bool compatible = false;
    std::string strategy;  // "chain", "parallel", "wrap" or empty
    std::string reason;
    std::string link_param;

    common::Json to_dict() const;
};

struct ComposeResult {
    std::string name;
    std::vector<std::string> sources;
    std::string strategy;  // "chain", "parallel", "wrap" or "none"
    std::optional<store::Procedure> procedure;
    bool success = false;
    bool test_passed = false;
    std::vector<std::string> steps_taken;
    double elapsed_ms = 0.0;

    // {"name", "sources", "strategy", "success", "test_passed", "steps", "elapsed_ms"}; not the procedure.
    common::Json to_dict() const;
};

class ProcedureComposer : public EnginePort {
  public:
    // A missing store is replaced by an empty one of the composer's own, a missing mutex likewise.
    explicit ProcedureComposer(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                               std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    CompatCheck check_compatibility(const std::string& a, const std::string& b) const;
    // `tests` is a list of {"inputs", "expected"} maps; an empty description selects the default one.
    ComposeResult chain(const std::string& new_name, const std::vector<std::string>& sources,
                        const std::string& description = "",
                        const common::Json& tests = common::Json::array());
    ComposeResult parallel(const std::string& new_name, const std::vector<std::string>& sources,
                           const std::string& merge_op = "concat", const std::string& description = "",
                           const common::Json& tests = common::Json::array());
    ComposeResult wrap(const std::string& new_name, const std::string& outer, const std::string& inner,
                       const std::string& description = "",
                       const common::Json& tests = common::Json::array());
    // Checks the first two names and composes with the strategy found.
    ComposeResult auto_compose(const std::string& new_name, const std::vector<std::string>& sources,
                               const std::string& description = "",
                               const common::Json& tests = common::Json::array());
    // {"total_composes", "successful_composes", "success_rate", "compositions"}.
    common::Json stats() const override;

  private:
    enum class Kind { CHAIN, PARALLEL, WRAP };
    CompatCheck check_locked(const std::string& a, const std::string& b) const;
    ComposeResult compose_locked(Kind kind, const std::string& new_name,
                                 const std::vector<std::string>& sources, const std::string& merge_op,
                                 const std::string& description, const common::Json& tests);

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;              // guards the records and the two counters
    std::vector<common::Json> records_;  // the newest compositions
    std::size_t records_total_ = 0;
    std::size_t total_ = 0;
    std::size_t successful_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
