/*
 * Merges two stored procedures into a new one and ranks which procedures are worth merging. Public
 * calls take the store mutex, shared for ranking and exclusive for blending, then hand over to the
 * `_locked` methods, which expect it to be held already. Automatic blending runs the ranking and
 * feeds its top result into the same merge path as an explicit blend. The two counters have their
 * own mutex, taken inside the store lock while blending, so reading statistics doesn't wait for a
 * blend to finish.
 */
#include "pipeline/brain/v2/reasoning/blend.h"

#include <algorithm>
#include <shared_mutex>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/engine_measures.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::Procedure;
using store::Step;
using store::StepType;

namespace {

spdlog::logger& blend_log() { return common::logger("cognara.v2.blend"); }

// A CALL of `callee` handing each of its parameters on under the same name.
Step call_of(const Procedure& callee, const char* result_var) {
    Json args = Json::object();
    for (const std::string& p : callee.params) args[p] = "$" + p;
    return Step{StepType::CALL,
                Json{{"procedure", callee.name}, {"args", std::move(args)}, {"result_var", result_var}}};
}

// Keeps first-seen order: {x, y} followed by {y, z} gives {x, y, z}. The linear search suits short
// lists such as parameters and tags.
void append_distinct(std::vector<std::string>& out, const std::vector<std::string>& items) {
    for (const std::string& s : items)
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
}

// A procedure without steps gives an empty list, which the ranking scores as zero structural
// similarity.
std::vector<std::string> step_kinds(const Procedure& p) {
    if (p.steps.empty()) return {};
    return common::split(p.structure_fingerprint(), "-");
}

}  // namespace

Json BlendResult::to_dict() const {
    return {{"success", success},       {"new_name", new_name},       {"source_a", source_a},
            {"source_b", source_b},     {"domain_a", domain_a},       {"domain_b", domain_b},
            {"new_domain", new_domain}, {"description", description}, {"steps_count", steps_count}};
}

// Null stores are replaced with new ones, so the other methods dereference these pointers without
// checking them.
BlendEngine::BlendEngine(std::shared_ptr<store::ProcedureStore> procedures,
                         std::shared_ptr<store::ConnectionGraph> graph,
                         std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      store_mu_(store_mutex_or_new(std::move(store_mutex))) {}

BlendResult BlendEngine::blend(const std::string& a, const std::string& b, const std::string& new_name,
                               const std::string& new_domain) {
    std::unique_lock lock(*store_mu_);
    return blend_locked(a, b, new_name, new_domain);
}

// The caller must hold the store mutex exclusively, because this adds to the procedure store. A
// missing source is reported through `description` with `success` left unset, not by an exception.
BlendResult BlendEngine::blend_locked(const std::string& a, const std::string& b, const std::string& new_name,
                                      const std::string& new_domain) {
    {
        // Attempts are counted before the lookups, so a blend that fails on an unknown name still
        // lowers the success rate.
        std::lock_guard lock(mu_);
        ++total_;
    }
    BlendResult r;
    r.new_name = new_name;
    r.source_a = a;
    r.source_b = b;
    r.new_domain = new_domain;
    const Procedure* pa = procedures_->get(a);
    if (!pa) {
        r.description = "procedure '" + a + "' not found";
        return r;
    }
    r.domain_a = pa->domain;
    const Procedure* pb = procedures_->get(b);
    if (!pb) {
        r.description = "procedure '" + b + "' not found";
        return r;
    }
    r.domain_b = pb->domain;
    // Adding the blend may move the stored records, so copy what is read of them first.
    const Procedure first = *pa;
    const Procedure second = *pb;

    // Only top-level steps of the first procedure are examined; a loop nested inside another
    // step's arguments doesn't select the wrap strategy.
    const bool has_loop = std::any_of(first.steps.begin(), first.steps.end(),
                                      [](const Step& s) { return s.step_type == StepType::LOOP; });
    std::vector<Step> steps;
    std::string strategy;
    if (has_loop) {
        const Json inner = call_of(second, "_blend_inner").to_dict();
        // Each step is taken by value, so the loop body is extended on a copy. The call is
        // appended to every top-level loop, after the steps already in its body.
        for (Step s : first.steps) {
            if (s.step_type == StepType::LOOP) {
                // Indexing creates a null entry when the loop has no body, so the check below
                // turns a missing or non-array body into an empty array before appending.
                Json& body = s.args["body"];
                if (!body.is_array()) body = Json::array();
                body.push_back(inner);
            }
            steps.push_back(std::move(s));
        }
        strategy = "wrap: " + b + " inside " + a + "'s loop";
    } else {
        // Top-level returns are dropped because they would end the chain before the second
        // procedure is called. Steps [ACTION, RETURN] become [ACTION, CALL, RETURN], a count of 3,
        // with the final return yielding the call's result.
        for (const Step& s : first.steps)
            if (s.step_type != StepType::RETURN) steps.push_back(s);
        steps.push_back(call_of(second, "_blend_result"));
        steps.push_back(Step{StepType::RETURN, Json{{"value", "$_blend_result"}}});
        strategy = "chain: " + a + " then " + b;
    }

    Procedure hybrid;
    hybrid.name = new_name;
    hybrid.description =
        "Blend of " + a + " (" + first.domain + ") + " + b + " (" + second.domain + "): " + strategy;
    // The merged parameters must include those of the second procedure, since the generated call
    // refers to each one as "$" plus its name. A name used by both appears once and feeds both.
    append_distinct(hybrid.params, first.params);
    append_distinct(hybrid.params, second.params);
    hybrid.steps = std::move(steps);
    hybrid.requires_ = {a, b};
    append_distinct(hybrid.tags, first.tags);
    append_distinct(hybrid.tags, second.tags);
    append_distinct(hybrid.tags, {"blended", "from:" + a, "from:" + b});
    hybrid.domain = new_domain;
    append_distinct(hybrid.constraints, first.constraints);
    append_distinct(hybrid.constraints, second.constraints);
    // The count is read before the move below gives up the hybrid's contents.
    r.steps_count = hybrid.steps.size();
    procedures_->add(std::move(hybrid));
    {
        std::lock_guard lock(mu_);
        ++successful_;
    }
    r.success = true;
    r.description = strategy;
    blend_log().info("Blended {} + {} -> {} ({})", a, b, new_name, strategy);
    return r;
}

std::vector<std::pair<std::string, double>> BlendEngine::find_blendable(const std::string& name,
                                                                        std::size_t top_n) const {
    std::shared_lock lock(*store_mu_);
    return rank_locked(name, top_n);
}

// The caller must hold the store mutex, shared or exclusive. Candidates must have steps and come
// from a different domain than the source; an unknown source gives an empty ranking.
std::vector<std::pair<std::string, double>> BlendEngine::rank_locked(const std::string& name,
                                                                     std::size_t top_n) const {
    const Procedure* source = procedures_->get(name);
    if (!source) return {};
    const std::vector<std::string> kinds = step_kinds(*source);
    std::vector<std::pair<std::string, double>> ranked;
    for (const Procedure& other : procedures_->procedures()) {
        if (other.name == name || other.steps.empty() || other.domain == source->domain) continue;
        const double structure = kinds.empty() ? 0.0 : jaccard(kinds, step_kinds(other));
        // Differing tags raise the score, so the ranking favours similar structure with different
        // subject matter. With structure 0.5 and tag overlap 0.25, the score is 0.4 * 0.5 + 0.6 *
        // 0.75 = 0.65. When neither side has tags, a neutral 0.5 is used.
        const double complement =
            (source->tags.empty() && other.tags.empty()) ? 0.5 : 1.0 - jaccard(source->tags, other.tags);
        ranked.emplace_back(other.name, common::py_round(0.4 * structure + 0.6 * complement, 3));
    }
    // A stable sort leaves equal scores in store order, which also decides the partner chosen by
    // automatic blending on a tie.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    // The size check matters because `resize` would otherwise pad a short list with empty names
    // and zero scores.
    if (ranked.size() > top_n) ranked.resize(top_n);
    return ranked;
}

std::optional<BlendResult> BlendEngine::auto_blend(const std::string& name) {
    // One exclusive lock covers both ranking and blending, so the chosen partner can't change in
    // between.
    std::unique_lock lock(*store_mu_);
    const auto best = rank_locked(name, 1);
    if (best.empty()) return std::nullopt;
    // This refers to the local ranking's own copy of the name, so it stays valid when adding the
    // blend moves stored records.
    const std::string& partner = best.front().first;
    return blend_locked(name, partner, name + "_" + partner + "_blend", "blended");
}

Json BlendEngine::stats() const {
    std::lock_guard lock(mu_);
    return {{"total_blends", total_},
            {"successful_blends", successful_},
            {"success_rate", rate_text(successful_, total_)}};
}

}  // namespace pipeline::brain::v2::reasoning
