/*
 * Guesses the result of a stored procedure by interpreting its steps over a variable table, then
 * checks the guess against a real run. A prediction first consults the contrast memory by input
 * name, then traces, and takes its confidence from the procedure's record so far. A simulation
 * predicts before executing, compares the outcomes and feeds the verdict into the per-procedure
 * model and, for an unforeseen failure, into the contrast memory, so later predictions change. The
 * public entry points that touch the stores take the store mutex; the `_locked` helpers assume it
 * is held.
 */
#include "pipeline/brain/v2/reasoning/simulation.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/reasoning/engine_measures.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::StepType;

namespace {

spdlog::logger& simulation_log() { return common::logger("cognara.v2.simulation"); }

std::string kind_of(const Json& v) {
    if (v.is_boolean()) return "bool";
    if (v.is_number_integer()) return "int";
    if (v.is_number_float()) return "float";
    if (v.is_string()) return "str";
    if (v.is_array()) return "list";
    if (v.is_object()) return "dict";
    return "None";
}

// False counts as zero, like 0 and 0.0. Text, lists and null do not, so such divisors go on to the
// store's operation, which decides.
bool is_zero(const Json& v) {
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() == 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    return false;
}

// "$x" names variable x.
const std::string* variable_of(const Json& v) {
    // The result points into `v` and keeps the dollar sign, so it must not outlive `v`, and
    // callers drop the first character with substr(1).
    if (!v.is_string()) return nullptr;
    const auto& s = v.get_ref<const std::string&>();
    return !s.empty() && s[0] == '$' ? &s : nullptr;
}

// The calculator of the trace: the first argument alone when there are fewer than two, otherwise the first
// two through the store's bounded operations, so an overflow or a comparison of unlike kinds fails cleanly.
Json calculate(const std::string& op, const std::vector<Json>& args) {
    // The argument count is looked at before the operation, so even an operation the calculator
    // lacks, such as "len", passes a single argument through instead of throwing.
    if (args.size() < 2) return args.empty() ? Json() : args.front();
    const std::vector<Json> two{args[0], args[1]};
    // A zero divisor gives null rather than an exception: 1 div 0 leaves the prediction at success
    // with no output, not at predicted failure.
    if ((op == "div" || op == "mod") && is_zero(args[1])) return Json();
    if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "pow" || op == "mod" ||
        op == "eq" || op == "lt" || op == "gt") {
        try {
            return store::apply_op(op, two);
        } catch (const store::ProcedureError& e) {
            throw std::runtime_error(e.what());
        }
    }
    throw std::runtime_error("cannot mentally compute: " + op);
}

// Missing keys and non-object arguments both become null, so an incomplete step meets the caller's
// type checks instead of raising a JSON error.
Json arg_or_null(const Json& args, const char* key) {
    if (!args.is_object()) return Json();
    const auto it = args.find(key);
    return it == args.end() ? Json() : *it;
}

// "$x" reads x (no value when unknown); anything else is itself.
Json soft_value(const Json& env, const Json& v) {
    if (const std::string* var = variable_of(v)) {
        const auto it = env.find(var->substr(1));
        // Unlike a TRANSFORM argument, an unknown name does not throw here, so a RETURN of a
        // variable that only a skipped CALL would set predicts null output and still success.
        return it == env.end() ? Json() : *it;
    }
    return v;
}

std::string text_of(const Json& v) { return generate::value_text(v); }

}  // namespace

Json Prediction::to_dict() const {
    return {{"procedure", procedure},
            {"predicted_output", predicted_output},
            {"predicted_success", predicted_success},
            {"confidence", common::py_round(confidence, 3)},
            {"reasoning", reasoning}};
}

Json SimulationResult::to_dict() const {
    // actual_error is not exported; its text shows up only inside `learning`, when success had
    // been predicted.
    return {{"prediction", prediction.to_dict()},
            {"actual_output", actual_output},
            {"actual_success", actual_success},
            {"prediction_correct", prediction_correct},
            {"learning", learning},
            {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

void MentalModel::update_accuracy(bool correct) {
    // Counting before dividing keeps the divisor at one or more. 3 right out of 4 gives 0.75. The
    // initial 0.5 carries no weight: the first result alone sets 1.0 or 0.0.
    ++total_predictions;
    if (correct) ++correct_predictions;
    prediction_accuracy = static_cast<double>(correct_predictions) / static_cast<double>(total_predictions);
}

Json MentalModel::to_dict() const {
    return {{"procedure", procedure_name},
            {"behavior", expected_behavior},
            {"accuracy", common::fixed_text(prediction_accuracy * 100.0, 1) + "%"},
            {"predictions", total_predictions}};
}

std::string input_signature(const Json& inputs) {
    if (!inputs.is_object()) return "";
    // The map fixes the order by key, whatever order the object iterates in: b=2.5 and a=1 give
    // "a=int, b=float".
    std::map<std::string, std::string> sorted;
    for (const auto& [k, v] : inputs.items()) sorted[k] = kind_of(v);
    std::vector<std::string> parts;
    for (const auto& [k, kind] : sorted) parts.push_back(k + "=" + kind);
    return common::join(parts, ", ");
}

Json mental_trace(const store::Procedure& proc, const Json& inputs) {
    // Steps write into a copy, so `inputs` keeps the given values for the comparison at the end.
    Json env = inputs.is_object() ? inputs : Json::object();
    for (const store::Step& s : proc.steps) {
        switch (s.step_type) {
            case StepType::TRANSFORM: {
                const Json op = arg_or_null(s.args, "op");
                if (!op.is_string()) throw std::runtime_error("cannot mentally compute: " + text_of(op));
                const Json raw = arg_or_null(s.args, "args");
                std::vector<Json> values;
                if (raw.is_array()) {
                    for (const Json& a : raw) {
                        // A name without a value aborts the whole trace, which predict_locked
                        // reports as a predicted failure.
                        if (const std::string* var = variable_of(a)) {
                            const auto it = env.find(var->substr(1));
                            if (it == env.end()) throw std::runtime_error("unknown var: " + var->substr(1));
                            values.push_back(*it);
                        } else {
                            values.push_back(a);
                        }
                    }
                }
                Json value = calculate(op.get<std::string>(), values);
                // Without a string result_var the value is dropped, but the calculation still
                // matters because it can throw.
                if (const Json rv = arg_or_null(s.args, "result_var"); rv.is_string())
                    env[rv.get<std::string>()] = std::move(value);
                break;
            }
            case StepType::RETURN:
                return soft_value(env, arg_or_null(s.args, "value"));
            case StepType::ASSIGN: {
                const Json var = arg_or_null(s.args, "var");
                if (var.is_string())
                    env[var.get<std::string>()] = soft_value(env, arg_or_null(s.args, "expr"));
                break;
            }
            // Nothing is bound for these steps, so a later read of their result sees an older
            // value or an unknown variable.
            case StepType::CALL:
            case StepType::CONDITION:
            case StepType::LOOP:
                break;
        }
    }
    const auto r = env.find("r");
    if (r == env.end()) return Json();
    // An "r" equal to the input of that name does not count as produced by the steps: input r=7
    // left at 7 gives null, while a step setting it to 9 gives 9.
    if (inputs.is_object()) {
        const auto given = inputs.find("r");
        if (given != inputs.end() && *given == *r) return Json();
    }
    return *r;
}

// Stores shared with other components are protected only if those components lock the same mutex,
// so a caller passing shared stores must pass their mutex too.
MentalSimulation::MentalSimulation(std::shared_ptr<store::ProcedureStore> procedures,
                                   std::shared_ptr<store::ConnectionGraph> graph,
                                   std::shared_ptr<store::ContrastMemory> contrasts,
                                   std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      store_mu_(store_mutex_or_new(std::move(store_mutex))) {}

Prediction MentalSimulation::predict(const std::string& procedure_name, const Json& inputs) const {
    std::shared_lock lock(*store_mu_);
    return predict_locked(procedure_name, inputs);
}

// The caller holds the store mutex, shared or exclusive. It is not taken here because
// simulate_locked calls in with the exclusive lock already held.
Prediction MentalSimulation::predict_locked(const std::string& procedure_name, const Json& inputs) const {
    Prediction p;
    p.procedure = procedure_name;
    const store::Procedure* proc = procedures_->get(procedure_name);
    if (!proc) {
        // predicted_success stays at its default of true, so the low confidence and the reasoning
        // are what mark this as no real prediction.
        p.confidence = 0.3;
        p.reasoning = "procedure '" + procedure_name + "' unknown — no prediction";
        return p;
    }
    // The memory is asked about each input's name, not its value. Methods match by substring, so a
    // remembered "ratio_v2" would also count for "ratio". The first match settles the prediction
    // without a trace.
    if (inputs.is_object()) {
        for (const auto& [key, value] : inputs.items()) {
            (void)value;
            for (const auto& [method, reason] : contrasts_->should_avoid(key)) {
                (void)reason;
                if (method.find(procedure_name) != std::string::npos) {
                    p.predicted_success = false;
                    p.confidence = 0.8;
                    p.reasoning = "contrast memory: " + procedure_name + " เคย fail กับ input คล้ายนี้";
                    return p;
                }
            }
        }
    }
    try {
        p.predicted_output = mental_trace(*proc, inputs);
    } catch (const std::exception& e) {
        p.predicted_success = false;
        p.confidence = 0.5;
        p.reasoning = std::string("mental execution failed: ") + e.what();
        return p;
    }
    p.reasoning = "mental execution: " + procedure_name + "(" + input_signature(inputs) + ") → " +
                  text_of(p.predicted_output);
    // `mu_` is locked only after the store mutex and once tracing is over. Confidence is the
    // accuracy so far, for example 0.5 after one right of two, or 0.6 before the first simulation.
    std::lock_guard guard(mu_);
    const auto it = models_.find(procedure_name);
    p.confidence =
        it != models_.end() && it->second.total_predictions > 0 ? it->second.prediction_accuracy : 0.6;
    return p;
}

SimulationResult MentalSimulation::simulate(const std::string& procedure_name, const Json& inputs) {
    std::unique_lock lock(*store_mu_);
    return simulate_locked(procedure_name, inputs);
}

std::vector<SimulationResult> MentalSimulation::simulate_batch(const std::string& procedure_name,
                                                               const std::vector<Json>& test_cases) {
    // One exclusive lock spans the batch, and each case is predicted with what the earlier ones
    // taught. Calling simulate in the loop would try to take the same lock again.
    std::unique_lock lock(*store_mu_);
    std::vector<SimulationResult> out;
    out.reserve(test_cases.size());
    for (const Json& c : test_cases) {
        // A case {"inputs": {"a": 4}} runs with {"a": 4}; a case {"a": 4} is itself the inputs. A
        // non-object case takes the end iterator and is passed on whole.
        const auto it = c.is_object() ? c.find("inputs") : c.end();
        out.push_back(simulate_locked(procedure_name, it != c.end() ? *it : c));
    }
    return out;
}

// Needs the store mutex held exclusively, since it runs the procedure and may write to the
// contrast memory.
SimulationResult MentalSimulation::simulate_locked(const std::string& name, const Json& inputs) {
    const auto start = std::chrono::steady_clock::now();
    SimulationResult r;
    // Predicting first keeps the run and its lesson from influencing the guess being judged.
    r.prediction = predict_locked(name, inputs);
    try {
        r.actual_output = procedures_->execute(name, inputs.is_object() ? inputs : Json::object());
    } catch (const std::exception& e) {
        // A throwing run is a result, not an error for the caller: the output stays null and the
        // message is kept for the lesson.
        r.actual_success = false;
        r.actual_error = e.what();
    }
    const Prediction& p = r.prediction;
    // The success flags must agree first. A foreseen failure then counts as right whatever its
    // message, and so does a success predicted without an output. Otherwise the outputs must
    // match: predicting 5 and getting 6 is wrong.
    if (p.predicted_success != r.actual_success)
        r.prediction_correct = false;
    else if (!r.actual_success || p.predicted_output.is_null())
        r.prediction_correct = true;
    else
        r.prediction_correct = store::values_equal(p.predicted_output, r.actual_output);

    // These branches set `learning` in exactly the cases judged wrong above, so learning_events_
    // counts the misses.
    if (p.predicted_success == r.actual_success) {
        if (r.actual_success && !p.predicted_output.is_null() &&
            !store::values_equal(p.predicted_output, r.actual_output))
            r.learning = "output ผิด: predicted " + text_of(p.predicted_output) + " แต่ได้ " +
                         text_of(r.actual_output) + " — ต้องแก้ mental model สำหรับ " + name;
    } else if (p.predicted_success) {
        r.learning = "predicted success แต่ failed: " + r.actual_error + " — mental model ของ " + name +
                     " ยังไม่ครอบคลุม case นี้";
        // The name serves as both the situation and the method, so an input key of that name can
        // bring the entry up in predict_locked. Other kinds of miss change only the model.
        contrasts_->learn_mistake(name, name, "simulation miss: " + r.actual_error);
    } else {
        r.learning = "predicted failure แต่ succeeded — mental model ของ " + name + " pessimistic เกินไป";
    }
    {
        // Counters and model change under one hold of `mu_`, so stats cannot see a half-counted
        // simulation.
        std::lock_guard guard(mu_);
        ++simulations_;
        if (r.prediction_correct) ++correct_;
        if (!r.learning.empty()) ++learning_events_;
        auto it = models_.find(name);
        // A new model's 0.5 is overwritten by the update that follows. The ordered map appends it,
        // which gives the creation order that ranking ties rely on.
        if (it == models_.end()) it = models_.emplace(name, MentalModel{name, "", 0.5, 0, 0}).first;
        // Iterators of tsl::ordered_map give const access through `->`, so changing the model goes
        // through value().
        it.value().update_accuracy(r.prediction_correct);
    }
    if (!r.learning.empty()) simulation_log().debug("{}", r.learning);
    r.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::optional<MentalModel> MentalSimulation::get_model(const std::string& name) const {
    std::lock_guard guard(mu_);
    const auto it = models_.find(name);
    if (it == models_.end()) return std::nullopt;
    return it->second;
}

std::vector<MentalModel> MentalSimulation::ranked_models(std::size_t top_n, bool highest_first) const {
    std::vector<MentalModel> out;
    {
        // Models are copied under the lock and sorted after it is released, so ranking does not
        // hold up simulations.
        std::lock_guard guard(mu_);
        for (const auto& [name, m] : models_)
            if (m.total_predictions > 0) out.push_back(m);
    }
    // A stable sort keeps ties in creation order in both directions; reversing a highest-first
    // list would flip them.
    std::stable_sort(out.begin(), out.end(), [highest_first](const MentalModel& a, const MentalModel& b) {
        return highest_first ? a.prediction_accuracy > b.prediction_accuracy
                             : a.prediction_accuracy < b.prediction_accuracy;
    });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

std::vector<MentalModel> MentalSimulation::most_accurate_models(std::size_t top_n) const {
    return ranked_models(top_n, true);
}

std::vector<MentalModel> MentalSimulation::least_accurate_models(std::size_t top_n) const {
    return ranked_models(top_n, false);
}

Json MentalSimulation::stats() const {
    std::lock_guard guard(mu_);
    return {{"total_simulations", simulations_},
            {"correct_predictions", correct_},
            {"prediction_accuracy", rate_text(correct_, simulations_)},
            {"learning_events", learning_events_},
            {"mental_models", models_.size()}};
}

}  // namespace pipeline::brain::v2::reasoning
