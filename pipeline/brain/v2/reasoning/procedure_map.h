#pragma once
// A copy of the reasoning engine's procedures, in the order the store holds them, with lookup by name. The
// engines that reason over "the procedure map" get one of these, so they never touch the live store while
// another thread learns into it.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

class ReasoningEngine;

class ProcedureMap {
  public:
    ProcedureMap() = default;
    explicit ProcedureMap(std::vector<store::Procedure> records);
    // Copies the engine's procedures under the shared store lock.
    static ProcedureMap copy_of(const ReasoningEngine& engine);

    const std::vector<store::Procedure>& records() const { return records_; }
    const store::Procedure* find(std::string_view name) const;
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

  private:
    std::vector<store::Procedure> records_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pipeline::brain::v2::reasoning
