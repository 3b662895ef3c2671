#pragma once
// Pieces shared by the planner, the procedure composer, the analogy engine and the abstraction engine:
// the literal forms their progress texts print lists and sets in, percentage texts, and the step that
// stores a new procedure and runs its tests. Internal to the module.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
struct Procedure;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning::procedural {

// Histories keep the newest this many entries.
inline constexpr std::size_t HISTORY_CAP = 1000;

// "['a', 'b']" and "{'a', 'b'}".
std::string list_text(const std::vector<std::string>& items);
std::string set_text(const std::vector<std::string>& items);
// part × 100 / max(whole, 1) with one decimal and "%" ("0.0%").
std::string rate_text(std::size_t part, std::size_t whole);
// The given mutex, or a new one of the engine's own.
std::shared_ptr<store::WriterFirstMutex> mutex_or_new(std::shared_ptr<store::WriterFirstMutex> mu);
// Appends `entry`, dropping the oldest past HISTORY_CAP.
void push_capped(std::vector<common::Json>& history, common::Json entry);

// What storing a new procedure came to.
struct StoreOutcome {
    bool tested = false;              // it had tests and they ran
    bool passed = false;              // ... and all passed
    std::vector<std::string> errors;  // the failing tests' texts
};

// Adds `proc` to the store and, when it has tests, runs them. When they fail the new procedure goes again
// and whatever was stored under that name before comes back in its place, so a failed composition never
// costs an earlier procedure. Call under the exclusive store lock.
StoreOutcome store_and_test(store::ProcedureStore& procedures, const store::Procedure& proc);

}  // namespace pipeline::brain::v2::reasoning::procedural
