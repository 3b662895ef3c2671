/*
 * Turns stored procedures into a new one by generating its steps as JSON, then stores and tests
 * it. The public methods take the store mutex and pass a kind to one common routine, which copies
 * the sources, merges their parameters, builds the steps for that kind and records the result. The
 * generated steps call the sources by name and do not inline them, except that a wrap copies the
 * outer procedure's steps. The store mutex is taken before the composer's own mutex, which guards
 * only counters and records.
 */
#include "pipeline/brain/v2/reasoning/procedure_composer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <shared_mutex>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedural_support.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using procedural::list_text;
using store::Procedure;
using store::StepType;

namespace {

spdlog::logger& procedure_composer_log() { return common::logger("cognara.v2.composer"); }

// Looks at the outermost steps only; a LOOP nested inside another step is not seen.
bool has_top_loop(const Procedure& p) {
    return std::any_of(p.steps.begin(), p.steps.end(),
                       [](const store::Step& s) { return s.step_type == StepType::LOOP; });
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Keeps first-seen order: [a, b] followed by [b, c] gives [a, b, c].
void append_distinct(std::vector<std::string>& out, const std::vector<std::string>& items) {
    for (const std::string& s : items)
        if (!contains(out, s)) out.push_back(s);
}

// Binds each parameter to the variable of the same name in the calling procedure. This works
// because the composed procedure takes the union of its sources' parameters, so those variables
// exist as its inputs.
Json call_step(const Procedure& p, const std::string& result_var) {
    Json args = Json::object();
    for (const std::string& param : p.params) args[param] = "$" + param;
    return Json{{"type", "CALL"},
                {"args", {{"procedure", p.name}, {"args", std::move(args)}, {"result_var", result_var}}}};
}

// For f(x) and g(y) this yields four steps: CALL f into _chain_0, ASSIGN y = $_chain_0, CALL g
// with y = $y into _chain_1, RETURN $_chain_1. The list must not be empty, since the last index is
// size - 1; the caller rejects that case.
Json chain_steps(const std::vector<Procedure>& src) {
    Json steps = Json::array();
    for (std::size_t i = 0; i < src.size(); ++i) {
        const std::string var = "_chain_" + std::to_string(i);
        steps.push_back(call_step(src[i], var));
        // Only the first parameter of the next procedure receives the result, overwriting any
        // input of that name; its other parameters still come from the composed inputs. A next
        // procedure without parameters is called with no link to the previous result.
        if (i + 1 < src.size() && !src[i + 1].params.empty())
            steps.push_back(Json{{"type", "ASSIGN"},
                                 {"args", {{"var", src[i + 1].params.front()}, {"expr", "$" + var}}}});
    }
    steps.push_back(
        Json{{"type", "RETURN"}, {"args", {{"value", "$_chain_" + std::to_string(src.size() - 1)}}}});
    return steps;
}

Json parallel_steps(const std::vector<Procedure>& src, const std::string& op) {
    Json steps = Json::array();
    for (std::size_t i = 0; i < src.size(); ++i)
        steps.push_back(call_step(src[i], "_par_" + std::to_string(i)));
    // Each merge writes _merged, so a later one can take it as its left operand and fold the
    // results from left to right.
    auto merge = [&](const std::string& left, std::size_t k) {
        return Json{{"type", "TRANSFORM"},
                    {"args",
                     {{"op", op},
                      {"args", Json::array({left, "$_par_" + std::to_string(k)})},
                      {"result_var", "_merged"}}}};
    };
    // Two results merge directly. For three, _merged starts as $_par_0 and is then combined with
    // $_par_1 and $_par_2. A single source skips the loop, and its result is returned unmerged.
    if (src.size() == 2) {
        steps.push_back(merge("$_par_0", 1));
    } else {
        steps.push_back(Json{{"type", "ASSIGN"}, {"args", {{"var", "_merged"}, {"expr", "$_par_0"}}}});
        for (std::size_t k = 1; k < src.size(); ++k) steps.push_back(merge("$_merged", k));
    }
    steps.push_back(Json{{"type", "RETURN"}, {"args", {{"value", "$_merged"}}}});
    return steps;
}

// The outer procedure's steps with each top-level TRANSFORM turned into a call of the inner one.
Json wrap_steps(const Procedure& outer, const Procedure& inner) {
    Json steps = Json::array();
    for (const store::Step& s : outer.steps) {
        // Other steps are copied whole, together with anything nested in them.
        if (s.step_type != StepType::TRANSFORM) {
            steps.push_back(s.to_dict());
            continue;
        }
        std::vector<std::string> arg_names;
        // Collects the names the transform reads: "$xs" becomes "xs", and a string without the
        // sign counts as it stands. Numbers and other non-string arguments are skipped.
        if (auto it = s.args.find("args"); it != s.args.end() && it->is_array())
            for (const Json& a : *it)
                if (a.is_string()) {
                    std::string t = a.get<std::string>();
                    if (!t.empty() && t.front() == '$') t.erase(0, 1);
                    arg_names.push_back(std::move(t));
                }
        std::string result_var;
        if (auto it = s.args.find("result_var"); it != s.args.end() && it->is_string())
            result_var = it->get<std::string>();
        // A parameter the transform already reads keeps its own name; the rest are given the
        // result variable. With arguments ["$xs"], result "r" and an inner procedure (xs, n), the
        // call gets xs = $xs and n = $r.
        Json args = Json::object();
        for (const std::string& p : inner.params) {
            if (contains(arg_names, p))
                args[p] = "$" + p;
            else if (!result_var.empty())
                args[p] = "$" + result_var;
        }
        // Reached when no name matched and the transform has no result variable; the inner
        // parameters are then bound by their own names.
        if (args.empty())
            for (const std::string& p : inner.params) args[p] = "$" + p;
        // The call writes to the transform's own result variable, so later outer steps that read
        // it go on working.
        steps.push_back(Json{{"type", "CALL"},
                             {"args",
                              {{"procedure", inner.name},
                               {"args", std::move(args)},
                               {"result_var", result_var.empty() ? "_wrap_result" : result_var}}}});
    }
    return steps;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

Json CompatCheck::to_dict() const {
    return {
        {"compatible", compatible}, {"strategy", strategy}, {"reason", reason}, {"link_param", link_param}};
}

Json ComposeResult::to_dict() const {
    return {{"name", name},
            {"sources", sources},
            {"strategy", strategy},
            {"success", success},
            {"test_passed", test_passed},
            {"steps", steps_taken},
            {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

ProcedureComposer::ProcedureComposer(std::shared_ptr<store::ProcedureStore> procedures,
                                     std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      store_mu_(procedural::mutex_or_new(std::move(store_mutex))) {}

CompatCheck ProcedureComposer::check_compatibility(const std::string& a, const std::string& b) const {
    std::shared_lock lock(*store_mu_);
    return check_locked(a, b);
}

// Takes no lock itself, so that auto_compose can call it while already holding the store mutex.
// The pointers below are valid only under that lock.
CompatCheck ProcedureComposer::check_locked(const std::string& a, const std::string& b) const {
    const Procedure* pa = procedures_->get(a);
    if (!pa) return {false, "", "procedure not found: " + a, ""};
    const Procedure* pb = procedures_->get(b);
    if (!pb) return {false, "", "procedure not found: " + b, ""};
    // Shared parameters in A's order; the first of them links the two.
    std::vector<std::string> shared;
    // For A(x, y) and B(y, x) the list is [x, y] and the link is x; swapping the arguments can
    // therefore change the link.
    for (const std::string& p : pa->params)
        if (contains(pb->params, p) && !contains(shared, p)) shared.push_back(p);
    if (!shared.empty())
        return {true, "chain", "shared params: " + procedural::set_text(shared), shared.front()};
    // The order of the tests is the priority: shared parameters, then a requirement in either
    // direction, then a loop, and parallel as the fallback. Two procedures that both exist are
    // thus always reported compatible.
    if (contains(pa->requires_, b) || contains(pb->requires_, a))
        return {true, "chain", "requires relationship exists", ""};
    if (has_top_loop(*pa)) return {true, "wrap", a + " has LOOP, can wrap " + b, ""};
    // The strategy alone does not say which of the two is the outer one, so auto_compose tests for
    // the loop again.
    if (has_top_loop(*pb)) return {true, "wrap", b + " has LOOP, can wrap " + a, ""};
    return {true, "parallel", "can run in parallel and merge", ""};
}

ComposeResult ProcedureComposer::chain(const std::string& new_name, const std::vector<std::string>& sources,
                                       const std::string& description, const Json& tests) {
    // Held through building, storing and testing, so no other holder of this mutex sees a
    // procedure that is about to be removed.
    std::unique_lock lock(*store_mu_);
    return compose_locked(Kind::CHAIN, new_name, sources, "", description, tests);
}

ComposeResult ProcedureComposer::parallel(const std::string& new_name,
                                          const std::vector<std::string>& sources,
                                          const std::string& merge_op, const std::string& description,
                                          const Json& tests) {
    std::unique_lock lock(*store_mu_);
    return compose_locked(Kind::PARALLEL, new_name, sources, merge_op, description, tests);
}

ComposeResult ProcedureComposer::wrap(const std::string& new_name, const std::string& outer,
                                      const std::string& inner, const std::string& description,
                                      const Json& tests) {
    std::unique_lock lock(*store_mu_);
    return compose_locked(Kind::WRAP, new_name, {outer, inner}, "", description, tests);
}

ComposeResult ProcedureComposer::auto_compose(const std::string& new_name,
                                              const std::vector<std::string>& sources,
                                              const std::string& description, const Json& tests) {
    ComposeResult r;
    r.name = new_name;
    r.sources = sources;
    r.strategy = "none";
    // This refusal and the incompatible one below return before compose_locked, so they do not
    // count as compositions and their elapsed time stays 0.
    if (sources.size() < 2) {
        r.steps_taken.push_back("error: need at least 2 procedures");
        return r;
    }
    // One lock covers both the check and the composition, so the sources cannot change between the
    // two.
    std::unique_lock lock(*store_mu_);
    // Only the first two names are checked. A chain or a parallel composition still uses all the
    // sources, whereas a wrap uses just these two.
    const CompatCheck check = check_locked(sources[0], sources[1]);
    if (!check.compatible) {
        r.steps_taken.push_back("not compatible: " + check.reason);
        return r;
    }
    if (check.strategy == "chain")
        return compose_locked(Kind::CHAIN, new_name, sources, "", description, tests);
    if (check.strategy == "wrap") {
        const Procedure* first = procedures_->get(sources[0]);
        // When both procedures loop, the first one becomes the outer.
        const bool first_loops = first && has_top_loop(*first);
        const std::string& outer = first_loops ? sources[0] : sources[1];
        const std::string& inner = first_loops ? sources[1] : sources[0];
        return compose_locked(Kind::WRAP, new_name, {outer, inner}, "", description, tests);
    }
    return compose_locked(Kind::PARALLEL, new_name, sources, "concat", description, tests);
}

ComposeResult ProcedureComposer::compose_locked(Kind kind, const std::string& new_name,
                                                const std::vector<std::string>& sources,
                                                const std::string& merge_op, const std::string& description,
                                                const Json& tests) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        // Counted before any validation, so attempts that end in an error lower the success rate
        // too.
        std::lock_guard lock(mu_);
        ++total_;
    }
    ComposeResult r;
    r.name = new_name;
    r.sources = sources;
    r.strategy = kind == Kind::CHAIN ? "chain" : kind == Kind::PARALLEL ? "parallel" : "wrap";
    auto finish = [&]() -> ComposeResult& {
        r.elapsed_ms = ms_since(t0);
        return r;
    };
    if (sources.empty()) {
        r.steps_taken.push_back("error: no source procedures");
        return finish();
    }
    // Copies, since storing the new procedure may move the stored records.
    std::vector<Procedure> src;
    for (const std::string& name : sources) {
        // One missing source ends the whole composition before anything is stored.
        const Procedure* p = procedures_->get(name);
        if (!p) {
            r.steps_taken.push_back("error: " + name + " not found");
            return finish();
        }
        src.push_back(*p);
    }
    // A parameter name shared by several sources becomes a single input: (a, b) and (b, c) give
    // (a, b, c), and both sources start from the same b.
    std::vector<std::string> params;
    for (const Procedure& p : src) append_distinct(params, p.params);
    r.steps_taken.push_back("loaded " + std::to_string(src.size()) + " procedures: " + list_text(sources));
    r.steps_taken.push_back("combined params: " + list_text(params));

    Json steps;
    std::string desc = description;
    std::vector<std::string> tags = {"composed", r.strategy};
    if (kind == Kind::CHAIN) {
        steps = chain_steps(src);
        if (desc.empty()) desc = "Chain: " + common::join(sources, " → ");
        r.steps_taken.push_back("built chain: " + std::to_string(steps.size()) + " steps");
    } else if (kind == Kind::PARALLEL) {
        steps = parallel_steps(src, merge_op);
        if (desc.empty()) desc = "Parallel: " + common::join(sources, " + ") + " → " + merge_op;
        r.steps_taken.push_back("built parallel: " + std::to_string(steps.size()) +
                                " steps, merge=" + merge_op);
    } else {
        // Both indexes exist because every wrap is requested with exactly two names, and a missing
        // one has already returned.
        steps = wrap_steps(src[0], src[1]);
        if (desc.empty()) desc = "Wrap: " + sources[0] + "(" + sources[1] + ")";
        r.steps_taken.push_back("wrapped " + sources[1] + " inside " + sources[0] + ": " +
                                std::to_string(steps.size()) + " steps");
    }
    // A chain of f and g is tagged composed, chain, f, g, so it can be matched by its strategy as
    // well as by its sources.
    tags.insert(tags.end(), sources.begin(), sources.end());

    // Tests that are not a JSON array are replaced by an empty list, and the composition then
    // counts as untested.
    try {
        r.procedure = store::make_procedure(new_name, desc, params, steps,
                                            tests.is_array() ? tests : Json::array(), sources, tags);
    } catch (const std::exception& e) {
        // Malformed tests from a file or a teacher: nothing is stored.
        r.steps_taken.push_back(std::string("error: ") + e.what());
        return finish();
    }
    // Success holds unless tests fail, so an untested composition reports success with test_passed
    // false. After failed tests the result still carries the procedure although the store no
    // longer has it; callers should look at the success flag first.
    r.success = true;
    const procedural::StoreOutcome outcome = procedural::store_and_test(*procedures_, *r.procedure);
    if (!outcome.tested) {
        r.steps_taken.push_back("added without tests");
    } else if (outcome.passed) {
        r.test_passed = true;
        r.steps_taken.push_back("tests passed: " + std::to_string(r.procedure->tests.size()));
    } else {
        r.success = false;
        r.steps_taken.push_back("tests failed: " + list_text(outcome.errors));
    }
    {
        std::lock_guard lock(mu_);
        // Only compositions whose tests passed are counted here: 10 attempts, 4 of them with
        // passing tests, are reported as "40.0%" even if the other 6 were stored untested.
        if (r.test_passed) ++successful_;
        procedural::push_capped(
            records_,
            Json{{"name", new_name}, {"sources", sources}, {"strategy", r.strategy}, {"success", r.success}});
        // Keeps counting after the record list is full: 1005 recorded compositions leave 1000
        // entries and a total of 1005. Attempts that returned early with an error are not
        // included.
        ++records_total_;
    }
    procedure_composer_log().info("Composed {} ({}) from {}: {}", new_name, r.strategy, list_text(sources),
                                  r.success ? "success" : "failed");
    return finish();
}

Json ProcedureComposer::stats() const {
    // Needs only the composer's own mutex, so reading the statistics does not wait for a
    // composition that holds the store.
    std::lock_guard lock(mu_);
    return {{"total_composes", total_},
            {"successful_composes", successful_},
            {"success_rate", procedural::rate_text(successful_, total_)},
            {"compositions", records_total_}};
}

}  // namespace pipeline::brain::v2::reasoning
