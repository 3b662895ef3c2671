/*
 * Implements the helpers the procedural engines share: Python-style list and set texts,
 * percentages, a fallback mutex, capped histories, and the step that stores a procedure, tests it
 * and undoes the change on failure. Only that last step touches the procedure store, and it relies
 * on its caller for locking.
 */
#include "pipeline/brain/v2/reasoning/procedural_support.h"

#include <optional>
#include <utility>

#include "common/num.h"
#include "common/py_repr.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning::procedural {

namespace {

std::string bracketed(const std::vector<std::string>& items, char open, char close) {
    std::string out(1, open);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += common::py_repr_text(items[i]);
    }
    out += close;
    return out;
}

}  // namespace

std::string list_text(const std::vector<std::string>& items) { return bracketed(items, '[', ']'); }

std::string set_text(const std::vector<std::string>& items) {
    // An empty set prints as "set()".
    if (items.empty()) return "set()";
    return bracketed(items, '{', '}');
}

std::string rate_text(std::size_t part, std::size_t whole) {
    // A whole of 0 divides by 1 instead, so 0 of 0 gives "0.0%"; 1 of 3 gives "33.3%".
    const double rate = static_cast<double>(part) * 100.0 / static_cast<double>(whole ? whole : 1);
    return common::fixed_text(rate, 1) + "%";
}

std::shared_ptr<store::WriterFirstMutex> mutex_or_new(std::shared_ptr<store::WriterFirstMutex> mu) {
    return mu ? std::move(mu) : std::make_shared<store::WriterFirstMutex>();
}

void push_capped(std::vector<common::Json>& history, common::Json entry) {
    // Makes room before appending: at 1000 entries one is erased and the push brings the size back
    // to 1000.
    if (history.size() >= HISTORY_CAP)
        history.erase(history.begin(), history.begin() + (history.size() - HISTORY_CAP + 1));
    history.push_back(std::move(entry));
}

StoreOutcome store_and_test(store::ProcedureStore& procedures, const store::Procedure& proc) {
    StoreOutcome out;
    std::optional<store::Procedure> earlier;
    // A copy, not the pointer, because the add below may overwrite or move the record it points
    // to.
    if (const store::Procedure* p = procedures.get(proc.name)) earlier = *p;
    procedures.add(proc);
    // A procedure without tests stays stored, and the outcome keeps both flags false; callers must
    // read `tested` before `passed`.
    if (proc.tests.empty()) return out;
    out.tested = true;
    // The tests are run by name, which is why the procedure has to be in the store first.
    auto [passed, errors] = procedures.test(proc.name);
    out.passed = passed;
    out.errors = std::move(errors);
    if (!passed) {
        // Replacing in place keeps the earlier procedure where it stood in the store's order.
        if (earlier)
            procedures.add(std::move(*earlier));
        else
            procedures.remove(proc.name);
    }
    return out;
}

}  // namespace pipeline::brain::v2::reasoning::procedural
