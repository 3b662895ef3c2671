/*
 * Builds a snapshot of a reasoning engine's procedures and an index from name to position, so that
 * lookups need no lock.
 */
#include "pipeline/brain/v2/reasoning/procedure_map.h"

#include <shared_mutex>

#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::reasoning {

ProcedureMap::ProcedureMap(std::vector<store::Procedure> records) : records_(std::move(records)) {
    // emplace keeps an existing entry, so among records with equal names find returns the
    // earliest.
    for (std::size_t i = 0; i < records_.size(); ++i) index_.emplace(records_[i].name, i);
}

ProcedureMap ProcedureMap::copy_of(const ReasoningEngine& engine) {
    if (!engine.procedures()) return {};
    std::vector<store::Procedure> copy;
    {
        // Only the copying needs the lock; the index is built after it is released.
        std::shared_lock lock(engine.store_mutex());
        copy = engine.procedures()->procedures();
    }
    return ProcedureMap(std::move(copy));
}

const store::Procedure* ProcedureMap::find(std::string_view name) const {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &records_[it->second];
}

}  // namespace pipeline::brain::v2::reasoning
