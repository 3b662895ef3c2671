/*
 * Calls the reasoning engines and repacks their results into the value types that the thinking
 * ports return. Each adapter forwards its arguments unchanged, takes the engine's result by value
 * and hands back the parts the port has a place for, so detail such as the assembly's rounds ends
 * here. Nothing is cached between calls, and an exception from an engine passes straight through
 * to the caller.
 */
#include "pipeline/brain/v2/thinking/genius_adapters.h"

namespace pipeline::brain::v2::thinking {
namespace {

// Takes one text per view and keeps their order; an era without views gives an empty list.
std::vector<std::string> observations_of(const std::vector<reasoning::TimeView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.observation);
    return out;
}

}  // namespace

// `network` must not be null, since the calls below dereference it unchecked.
GeniusAssemblyAdapter::GeniusAssemblyAdapter(std::shared_ptr<GeniusNetwork> network) : network_(std::move(network)) {}

AssemblyVerdict GeniusAssemblyAdapter::convene(const std::string& question, const std::vector<std::string>& keywords,
                                               const std::string& intent_type, const common::Json& context,
                                               double max_time_ms) {
    auto r = network_->assemble(question, keywords, intent_type, context, max_time_ms);
    AssemblyVerdict v;
    // `r` is a local result, so its texts and lists can be moved out instead of copied.
    v.answer = std::move(r.answer);
    v.confidence = r.confidence;
    v.method = std::move(r.method);
    v.geniuses = std::move(r.geniuses_used);
    v.convergence = std::move(r.convergence);
    v.divergence = std::move(r.divergence);
    v.blind_spots = std::move(r.blind_spots);
    v.meta_insights = std::move(r.meta_insights);
    v.elapsed_ms = r.elapsed_ms;
    return v;
}

void GeniusAssemblyAdapter::record_result(const std::string& genius_name, const std::string& category,
                                          bool was_correct) {
    network_->record_result(genius_name, category, was_correct);
}

TimeTravelerAdapter::TimeTravelerAdapter(std::shared_ptr<reasoning::TimeTravelerEngine> engine)
    : engine_(std::move(engine)) {}

std::optional<TemporalView> TimeTravelerAdapter::analyse(const std::string& problem,
                                                         const reasoning::ProcedureMap& procedures) {
    auto r = engine_->analyze(problem, procedures);
    // Filled by position: past, present, future, recommendation, confidence. The three eras share
    // one type, so a changed member order would swap them without a compile error.
    return TemporalView{observations_of(r.past_views), observations_of(r.present_views),
                        observations_of(r.future_views), r.recommendation, r.confidence};
}

GoalBacktrackerAdapter::GoalBacktrackerAdapter(std::shared_ptr<reasoning::GoalBacktracker> backtracker)
    : backtracker_(std::move(backtracker)) {}

std::optional<GoalPlan> GoalBacktrackerAdapter::plan(const std::string& goal,
                                                     const reasoning::ProcedureMap& procedures) {
    auto p = backtracker_->plan(goal, procedures);
    GoalPlan out;
    for (const auto& s : p.steps) out.steps.push_back(s.description);
    out.feasibility = p.feasibility;
    out.missing_capabilities = std::move(p.missing_capabilities);
    return out;
}

}  // namespace pipeline::brain::v2::thinking
