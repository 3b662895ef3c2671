/*
 * Derives variants of a stored procedure, each missing one constraint, and describes in text what
 * dropping a constraint means. Relaxing looks the procedure up, copies it, and adds the changed
 * copies back to the same store under names built from the procedure and the constraint. The text
 * description only reads and stores nothing. Two locks are involved: the shared store mutex is
 * taken first, and the counter mutex is taken briefly inside it, so new code should keep that
 * order.
 */
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"

#include <algorithm>
#include <array>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/engine_measures.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

spdlog::logger& constraint_relaxation_log() { return common::logger("cognara.v2.constraint_relaxation"); }

// A group with fewer than three words is padded with an empty string, which the lookup has to skip
// because an empty string is found in any text.
struct ImpactRule {
    std::array<std::string_view, 3> words;
    std::string_view line;
};

// The first group with a word inside the lower-cased constraint names its impact.
constexpr std::array<ImpactRule, 4> IMPACTS = {{
    {{"sort", "order", "stable"}, "  impact: ordering guarantees may be lost"},
    {{"time", "o(", "complexity"}, "  impact: performance bounds removed, any algorithm allowed"},
    {{"space", "memory", ""}, "  impact: memory usage unbounded"},
    {{"safe", "valid", "check"}, "  impact: safety/validation guarantees removed"},
}};
constexpr std::string_view OTHER_IMPACT = "  impact: domain-specific constraint removed";

// Matches substrings, and the order of the groups decides when several apply: "check order"
// reports lost ordering, not lost validation. "O(n log n)" is lower-cased first and so matches
// "o(".
std::string_view impact_of(const std::string& constraint) {
    const std::string low = common::lower(constraint);
    for (const auto& rule : IMPACTS)
        for (std::string_view w : rule.words)
            if (!w.empty() && low.find(w) != std::string::npos) return rule.line;
    return OTHER_IMPACT;
}

bool has_constraint(const store::Procedure& p, const std::string& c) {
    return std::find(p.constraints.begin(), p.constraints.end(), c) != p.constraints.end();
}

}  // namespace

Json RelaxationResult::to_dict() const {
    return {{"original", original_procedure},
            {"removed", removed_constraint},
            {"new_name", new_procedure_name},
            {"is_valid", is_valid},
            {"description", description}};
}

// The cut applies to the constraint part alone, so the procedure's name is kept whole.
// "binary_search" with "Sorted Input" becomes "binary_search_no_sorted_input".
std::string relaxed_name(const std::string& procedure, const std::string& constraint) {
    return procedure + "_no_" +
           common::cp_prefix(common::replace_all(common::lower(constraint), " ", "_"), 20);
}

// Callers that share a procedure store must also pass the mutex its other users lock, because the
// locking here protects the store only if everyone uses the same one.
ConstraintRelaxation::ConstraintRelaxation(std::shared_ptr<store::ProcedureStore> procedures,
                                           std::shared_ptr<store::ConnectionGraph> graph,
                                           std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      store_mu_(store_mutex_or_new(std::move(store_mutex))) {}

// The caller must hold the store mutex exclusively, since this adds to the store, and `proc` must
// be a copy from outside the store. An attempt on a procedure without steps counts in the total
// but not among the valid ones.
RelaxationResult ConstraintRelaxation::relax_locked(const store::Procedure& proc,
                                                    const std::string& constraint) {
    RelaxationResult r{proc.name, constraint, "", false, ""};
    {
        std::lock_guard lock(mu_);
        ++total_;
    }
    if (proc.steps.empty()) {
        r.description = "Invalid: procedure '" + proc.name + "' has no steps";
        return r;
    }
    store::Procedure relaxed = proc;
    relaxed.name = relaxed_name(proc.name, constraint);
    relaxed.description = "Relaxed from " + proc.name + " (removed: " + constraint + ")";
    // The copy keeps the steps and existing tags, but not the links to what the original enables.
    relaxed.enables.clear();
    relaxed.tags.push_back("relaxed");
    relaxed.tags.push_back("from:" + proc.name);
    // Removes every entry equal to the constraint, so a constraint listed twice disappears
    // entirely.
    std::erase(relaxed.constraints, constraint);
    r.new_procedure_name = relaxed.name;
    r.is_valid = true;
    r.description = "Created '" + relaxed.name + "' without constraint '" + constraint + "'";
    // The name and description were copied into the result above because `relaxed` is moved from
    // here.
    procedures_->add(std::move(relaxed));
    {
        std::lock_guard lock(mu_);
        ++valid_;
    }
    constraint_relaxation_log().info("{}", r.description);
    return r;
}

// Each variant starts from the original, so removals do not add up: constraints A, B and C give
// variants with {B, C}, {A, C} and {A, B}. The lock is held for the whole batch, so other users of
// the mutex see either none or all of the variants.
std::vector<RelaxationResult> ConstraintRelaxation::relax(const std::string& procedure_name) {
    std::unique_lock lock(*store_mu_);
    const store::Procedure* found = procedures_->get(procedure_name);
    if (!found || found->constraints.empty()) return {};
    // The store may reallocate while relaxed variants are added, so work on a copy.
    const store::Procedure proc = *found;
    std::vector<RelaxationResult> out;
    out.reserve(proc.constraints.size());
    for (const std::string& c : proc.constraints) out.push_back(relax_locked(proc, c));
    return out;
}

std::optional<RelaxationResult> ConstraintRelaxation::relax_one(const std::string& procedure_name,
                                                                const std::string& constraint) {
    std::unique_lock lock(*store_mu_);
    const store::Procedure* found = procedures_->get(procedure_name);
    if (!found) return std::nullopt;
    // An unknown constraint gives an invalid result with an explanation, and the counters stay
    // unchanged because `relax_locked` is not reached.
    if (!has_constraint(*found, constraint))
        return RelaxationResult{procedure_name, constraint, "", false,
                                "constraint '" + constraint + "' not found in " + procedure_name};
    const store::Procedure proc = *found;
    return relax_locked(proc, constraint);
}

std::string ConstraintRelaxation::what_if_no(const std::string& procedure_name,
                                             const std::string& constraint) const {
    // Only the constraint list is copied under the shared lock; the text is built after release,
    // so writers are not held up by formatting.
    std::vector<std::string> before;
    {
        std::shared_lock lock(*store_mu_);
        const store::Procedure* proc = procedures_->get(procedure_name);
        if (!proc) return "procedure '" + procedure_name + "' not found";
        if (!has_constraint(*proc, constraint))
            return "constraint '" + constraint + "' not in " + procedure_name;
        before = proc->constraints;
    }
    // Leaves out every equal entry, matching what an actual relaxation removes. Three distinct
    // constraints are reported as "3 -> 2".
    Json remaining = Json::array();
    for (const std::string& c : before)
        if (c != constraint) remaining.push_back(c);
    std::string out = "Removing '" + constraint + "' from '" + procedure_name + "':\n";
    out +=
        "  constraints: " + std::to_string(before.size()) + " -> " + std::to_string(remaining.size()) + "\n";
    out += remaining.empty() ? std::string("  no constraints left (fully relaxed)")
                             : "  remaining: " + common::py_repr(remaining);
    out += "\n";
    out += impact_of(constraint);
    return out;
}

Json ConstraintRelaxation::stats() const {
    // One lock covers both counters, so the rate is computed from the same values that are
    // reported. The store mutex is not needed here.
    std::lock_guard lock(mu_);
    return {{"total_relaxations", total_},
            {"valid_relaxations", valid_},
            {"validity_rate", rate_text(valid_, total_)}};
}

}  // namespace pipeline::brain::v2::reasoning
