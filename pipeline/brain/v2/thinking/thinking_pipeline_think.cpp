// The driver of ThinkingPipeline::think: cache, routing, assembly, the stage loop with its acceptance gates,
// the language penalty, feedback and the Koopman updates.

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/koopman_core.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_tables.h"
#include "pipeline/brain/v2/thinking/thinking_router.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

spdlog::logger& thinking_pipeline_think_log() {
    static spdlog::logger& l = common::logger("cognara.v2.thinking_pipeline");
    return l;
}

const common::Regex& latin_term() {
    // Needs a letter and at least one more character, so "C" alone does not match while "C#" does.
    // The object is never deleted, which avoids destruction order problems at exit.
    static const auto* re = new common::Regex("[a-zA-Z][a-zA-Z0-9_+#.]{1,}");
    return *re;
}

double lookup(std::span<const tables::NamedValue> rows, std::string_view name, double fallback) {
    for (const auto& r : rows)
        if (r.name == name) return r.value;
    return fallback;
}

int min_answer_length(std::string_view intent) {
    for (const auto& r : tables::MIN_ANSWER_LENGTHS)
        if (r.intent == intent) return r.chars;
    return tables::DEFAULT_MIN_ANSWER_LENGTH;
}

// Returns a copy, since the order of one run may later be replaced by the router's. An intent
// without a row gets the default order.
std::vector<std::string> intent_stage_order(std::string_view intent) {
    std::span<const std::string_view> order = tables::DEFAULT_STAGE_ORDER;
    for (const auto& row : tables::STAGE_ORDERS)
        if (row.intent == intent) order = row.stages;
    return {order.begin(), order.end()};
}

// The position in STAGE_NAMES is also the slot in stages_, which run_stage relies on; an unknown
// name gives nullopt.
std::optional<std::size_t> stage_index(std::string_view name) {
    for (std::size_t i = 0; i < tables::STAGE_NAMES.size(); ++i)
        if (tables::STAGE_NAMES[i] == name) return i;
    return std::nullopt;
}

// The routed engines as stages: mapped, only the seven names, each once, the teacher last when missing.
std::vector<std::string> routed_stage_order(const std::vector<std::string>& engines) {
    std::vector<std::string> order;
    for (const std::string& engine : engines) {
        // An engine without a mapping keeps its own name, so one that is already a stage name
        // still passes the check below.
        std::string stage = engine;
        for (const auto& m : tables::ENGINE_TO_STAGE)
            if (m.engine == engine) stage = std::string(m.stage);
        if (!stage_index(stage)) continue;
        // The first mention fixes the position, so two engines mapped to the same stage run it
        // once, at the earlier place.
        if (std::find(order.begin(), order.end(), stage) == order.end()) order.push_back(stage);
    }
    if (std::find(order.begin(), order.end(), "teacher") == order.end()) order.push_back("teacher");
    return order;
}

// The exception's type name without its namespace ("runtime_error").
std::string failure_kind(const std::exception& e) {
    int status = 0;
    const char* mangled = typeid(e).name();
    // The returned buffer is allocated with malloc and must be released with free; on failure it
    // is null, which free accepts, and the mangled name is used instead.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    const std::size_t template_start = name.find('<');
    // Searching backwards from the first '<' ignores separators inside template arguments:
    // "a::Err<b::C>" becomes "Err<b::C>", not "C>". Without a '<' the search starts at the end of
    // the name.
    const std::size_t sep = name.rfind("::", template_start);
    return sep == std::string::npos ? name : name.substr(sep + 2);
}

// An axis that is missing or not a number gives nullopt and so adds nothing to the adjustment.
std::optional<double> axis_value(const Json& axes, const char* name) {
    auto it = axes.find(name);
    if (it == axes.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Summed in this order on purpose: the thresholds are compared exactly.
double axis_adjustment(const Json& context) {
    auto it = context.find("axes");
    if (it == context.end() || !it->is_object()) return 0.0;
    double adj = 0.0;
    // A negative sum lowers the bar for acceptance and a positive one raises it. Distance 0.8 with
    // sensitivity 0.7 cancels out to 0; all four axes above their limits give about +0.08. The
    // limits are strict, so a distance of exactly 0.7 adds nothing.
    if (auto v = axis_value(*it, "knowledge_distance"); v && *v > 0.7) adj += -0.05;
    if (auto v = axis_value(*it, "sensitivity"); v && *v > 0.6) adj += 0.05;
    if (auto v = axis_value(*it, "multi_step"); v && *v > 0.6) adj += 0.05;
    if (auto v = axis_value(*it, "reasoning_depth"); v && *v > 0.7) adj += 0.03;
    return adj;
}

// Counts code points, not bytes, so a Thai letter of three UTF-8 bytes weighs the same as one
// ASCII letter.
std::size_t non_blank_count(const std::string& text) {
    std::size_t n = 0;
    for (char32_t c : common::to_u32(text))
        if (!common::is_space(c)) ++n;
    return n;
}

std::string py_list(const std::vector<std::string>& items) { return common::py_repr(Json(items)); }

template <typename T>
std::vector<T> first(const std::vector<T>& items, std::size_t n) {
    // The count is clamped to the size, so a list shorter than n is returned whole.
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size()))};
}

}  // namespace

// Holds everything one think call builds up and passes between its steps. ctx.prior_results points
// into result.stages, so that vector must not reallocate while stages are still running.
struct ThinkingPipeline::Run {
    double start = 0.0;
    ThinkingContext ctx;
    ThinkingResult result;
    std::vector<std::string> order;
    // Empty when there is no router or routing failed; the deadline and the router feedback both
    // depend on that.
    std::optional<RouteDecision> decision;
};

// Tries the cache, then the router with its assembly, then the stages in order until judge accepts
// one. The cache and the assembly return at once, without the language penalty, feedback or
// Koopman updates that follow the loop.
ThinkingResult ThinkingPipeline::think(const std::string& question, const language::Intent& intent,
                                       const Json& context) {
    Run run;
    run.start = clock_();
    ++total_thinks_;
    run.result.question = question;
    try {
        // Stands in for a context that is not an object, such as null, so the lookups further on
        // can assume an object. Being static, it can be bound by reference without copying the
        // caller's context.
        static const Json no_context = Json::object();
        const Json& ctx_map = context.is_object() ? context : no_context;
        run.ctx = make_context(question, intent, ctx_map);
        const auto elapsed_ms = [&] { return (clock_() - run.start) * 1000.0; };

        if (try_predictive_cache(run)) return std::move(run.result);

        // Set before routing so that an order exists even without a router; route overwrites it
        // when it succeeds.
        run.order = intent_stage_order(run.ctx.intent_type);
        if (collab_.thinking_router && route(run, ctx_map)) return std::move(run.result);  // the assembly answered

        // An absolute time on the same clock as start. Without a decision no time budget is passed
        // on, and stage_deadline_s has to choose.
        const double deadline = run.start + stage_deadline_s(run.decision ? std::optional(run.decision->max_time_ms)
                                                                          : std::nullopt);
        const double axis_adj = axis_adjustment(ctx_map);
        run.result.stages.reserve(run.order.size());
        run.ctx.prior_results.reserve(run.order.size());
        bool skip = false;
        double now = clock_();  // the end of the last stage: the deadline is checked between stages
        for (const std::string& name : run.order) {
            const bool teacher = name == "teacher";
            // Once set, skip stays set for the rest of the loop. The teacher is exempt from the
            // deadline, so it still gets its turn after the time has run out.
            if (!skip && !teacher && now > deadline) {
                skip = true;
                thinking_pipeline_think_log().debug(
                    "Pipeline hard limit reached at stage={} — skipping to teacher", name);
            }
            if (skip && !teacher) continue;

            // Reserved above for every stage of the order, so the list never moves what prior_results points at.
            run.result.stages.push_back(run_stage(name, run.ctx, now));
            const StageResult& r = run.result.stages.back();
            // Happens before judge, so later stages can see an answer that the gates then refuse,
            // and the stage hit is counted for it too.
            if (r.success && r.answer && !r.answer->empty()) {
                run.ctx.prior_results.push_back(&r);
                count_stage_hit(name);
            }

            // From the second result on, this asks whether the stages so far are promising enough
            // to continue. The best confidence among successful stages is scaled by ten, 0.3
            // becoming 3.0, before the eigenvalue conversion; with no success it is 0. Setting
            // skip here affects later stages only: the current one is still judged below.
            if (run.result.stages.size() >= 2 && !teacher && name != "retrieve") {
                double max_conf = 0.0;
                for (const StageResult& s : run.result.stages)
                    if (s.success) max_conf = std::max(max_conf, s.confidence);
                const double ev = koopman::score_to_eigenvalue(max_conf * 10.0);
                if (!koopman::is_confident(ev, 0.4)) {
                    skip = true;
                    thinking_pipeline_think_log().debug(
                        "Koopman early exit: max_conf={:.3f} ev={:.3f} → skip to teacher", max_conf, ev);
                }
            }

            double eval_adj = 0.0;
            if (collab_.evaluator) {
                // A domain confidence of 0.8 lowers the threshold by 0.03, 0.3 raises it by 0.05,
                // and values from 0.4 to 0.7 leave it alone. If the evaluator throws, the
                // adjustment stays 0.
                try {
                    const double dc = collab_.evaluator->domain_confidence(run.ctx.intent_type);
                    if (dc > 0.7)
                        eval_adj = -0.03;
                    else if (dc < 0.4)
                        eval_adj = 0.05;
                } catch (const std::exception& e) {
                    thinking_pipeline_think_log().debug("evaluator domain confidence failed: {}", e.what());
                }
            }
            // The three parts add up: with sensitivity at 0.7 as the only high axis and a domain
            // confidence of 0.3, a stage needs 0.10 more than its table value. The teacher's
            // threshold is adjusted the same way.
            const double threshold =
                lookup(tables::STAGE_THRESHOLDS, name, tables::DEFAULT_STAGE_THRESHOLD) + axis_adj + eval_adj;
            // The first accepted stage ends the loop. If none is accepted, result.answer stays
            // unset and the three steps after the loop return without doing anything.
            if (judge(run, r, threshold)) break;
        }

        // Must come before feedback and koopman_updates, because both compare the confidence with
        // 0.5 and should see the reduced value.
        language_penalty(run);
        // Set here because feedback passes it to the router; it is set again at the end to include
        // the time of the updates.
        run.result.elapsed_ms = elapsed_ms();
        feedback(run);
        koopman_updates(run);
        std::size_t n_sources = 0;
        // Sources come from each stage that ran, refused ones included, in running order and with
        // duplicates kept.
        for (const StageResult& s : run.result.stages) n_sources += s.sources.size();
        run.result.sources.reserve(n_sources);
        for (const StageResult& s : run.result.stages)
            run.result.sources.insert(run.result.sources.end(), s.sources.begin(), s.sources.end());
        run.result.elapsed_ms = elapsed_ms();
        // The explicit move is needed because result is a member of a local, which a plain return
        // would copy.
        return std::move(run.result);
    } catch (const std::exception& e) {
        // Nothing above is meant to throw; a caller still gets an empty answer rather than a failure.
        thinking_pipeline_think_log().error("think failed: {}", e.what());
        // Starts from a fresh result so that no half-written answer or confidence escapes; just
        // the question, the finished stages and the elapsed time are carried over.
        ThinkingResult empty;
        empty.question = question;
        empty.stages = std::move(run.result.stages);
        empty.elapsed_ms = (clock_() - run.start) * 1000.0;
        return empty;
    }
}

// Returns true only after filling run.result completely. A miss, a refusal or an exception returns
// false, and think goes on with the stages.
bool ThinkingPipeline::try_predictive_cache(Run& run) {
    if (run.ctx.skip_cache || !koopman_.predictive) return false;
    try {
        const koopman::PredictionResult p = koopman_.predictive->predict(run.ctx.question);
        // A prediction at exactly 0.7 is still used; this fixed limit replaces the per-stage
        // thresholds, since a cached answer does not pass through judge.
        if (!p.cached_answer || p.confidence < 0.7) return false;
        // A kept answer is judged again by where it came from, as if it were made now.
        if (!reasoning::reply_answers(run.ctx.question, *p.cached_answer, p.cached_provenance)) return false;
        const double elapsed = (clock_() - run.start) * 1000.0;
        StageResult s;
        s.stage = "predictive_cache";
        s.success = true;
        s.answer = *p.cached_answer;
        s.confidence = p.confidence;
        s.method = "predictive_coding";
        s.elapsed_ms = elapsed;
        s.provenance = p.cached_provenance;
        // Kept with the answer so that the caller can tell where the cached text first came from.
        run.result.provenance = p.cached_provenance;
        run.result.answer = *p.cached_answer;
        run.result.confidence = p.confidence;
        run.result.method_used = "predictive_cache";
        run.result.stage_reached = "predictive_cache";
        run.result.stages = {std::move(s)};
        run.result.elapsed_ms = elapsed;
        thinking_pipeline_think_log().info("PredictiveCache HIT: conf={:.2f} in {:.0f}ms", p.confidence,
                                           elapsed);
        return true;
    } catch (const std::exception& e) {
        thinking_pipeline_think_log().debug("predictive cache failed: {}", e.what());
        return false;
    }
}

// True means that the assembly has already filled run.result. Otherwise run.order holds the order
// to run: the router's, or the intent's if anything here threw.
bool ThinkingPipeline::route(Run& run, const Json& context) {
    try {
        // Stored in run before the assembly is tried, because try_assembly reads the time budget
        // and the thinking type from it.
        run.decision = collab_.thinking_router->route(run.ctx.question, run.ctx.intent_type, run.ctx.keywords,
                                                      context);
        if (run.decision->use_genius_assembly && collab_.genius_network && try_assembly(run, context)) return true;
        run.order = routed_stage_order(run.decision->engines);
        thinking_pipeline_think_log().info("Router override stages: {}", py_list(run.order));
    } catch (const std::exception& e) {
        thinking_pipeline_think_log().debug("routing failed, intent order stands: {}", e.what());
        // Dropping the decision makes the rest of the run behave as if there were no router: no
        // routed time budget and no router feedback.
        run.decision.reset();
        run.order = intent_stage_order(run.ctx.intent_type);
    }
    return false;
}

// Requires run.decision to be set. Each return of false comes before run.result is touched, so the
// stages start from a clean result.
bool ThinkingPipeline::try_assembly(Run& run, const Json& context) {
    AssemblyVerdict v;
    try {
        v = collab_.genius_network->convene(run.ctx.question, run.ctx.keywords, run.ctx.intent_type, context,
                                            run.decision->max_time_ms);
    } catch (const std::exception& e) {
        thinking_pipeline_think_log().debug("GeniusAssembly failed: {}", e.what());
        return false;
    }
    if (v.confidence < 0.35 || v.answer.empty()) return false;
    // The personas' verdicts say nothing of where they came from: the gate refuses them, and the stages run.
    if (!reasoning::reply_answers(run.ctx.question, v.answer, {})) return false;
    // The personas' templates quote the question back ('…'); an answer that speaks of the question only
    // there says nothing about it, and the stages get their turn.
    std::string own_words;
    bool quoted = false;
    for (char ch : v.answer) {
        // Each quote mark flips the state and is itself dropped, so "On 'why X': because Y" leaves
        // "On : because Y" for the relevance check.
        if (ch == '\'') quoted = !quoted;
        else if (!quoted) own_words += ch;
    }
    if (!is_relevant(run.ctx.question, own_words)) {
        thinking_pipeline_think_log().debug("GeniusAssembly: answer not about the question — stages run");
        return false;
    }

    const double elapsed = (clock_() - run.start) * 1000.0;
    thinking_pipeline_think_log().info("GeniusAssembly: answered with conf={:.2f} in {:.0f}ms (geniuses={})",
                                       v.confidence, elapsed, py_list(v.geniuses));
    // Stricter than the 0.35 needed to get this far: an answer at 0.4 can be returned yet is
    // credited as a poor result.
    const bool good = v.confidence >= 0.5;
    const std::string category = run.ctx.intent_type.empty() ? "general" : run.ctx.intent_type;
    for (const std::string& name : v.geniuses) {
        // Guarded separately for each name, so one failed credit does not cost the others theirs.
        try {
            collab_.genius_network->record_result(name, category, good);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("GeniusAssembly credit failed: {}", e.what());
        }
    }
    try {
        collab_.thinking_router->record_feedback(run.decision->thinking_type, run.decision->level, good, elapsed);
    } catch (const std::exception& e) {
        thinking_pipeline_think_log().debug("router feedback failed: {}", e.what());
    }

    StageResult s;
    s.stage = "genius_assembly";
    s.success = true;
    s.answer = common::sanitize_utf8(v.answer);
    s.confidence = v.confidence;
    s.method = v.method;
    // The stage keeps the time reported by the assembly, while the result below carries the time
    // since think began.
    s.elapsed_ms = v.elapsed_ms;
    s.metadata = Json{{"geniuses", v.geniuses},
                      {"convergence", first(v.convergence, 3)},
                      {"divergence", first(v.divergence, 2)},
                      {"blind_spots", first(v.blind_spots, 2)},
                      {"meta_insights", first(v.meta_insights, 2)}};
    // Copied out before s is moved into the stage list below; reading it afterwards would give a
    // moved-from value.
    run.result.answer = s.answer;
    run.result.confidence = v.confidence;
    run.result.method_used = "genius_assembly:" + common::join(first(v.geniuses, 3), ",");
    run.result.stage_reached = "genius_assembly";
    run.result.stages = {std::move(s)};
    run.result.elapsed_ms = elapsed;
    return true;
}

// Always returns a result, also for an unknown name, an unset stage or an exception, so one broken
// stage cannot end the loop. On return, now is the time at which the stage ended.
StageResult ThinkingPipeline::run_stage(const std::string& name, ThinkingContext& ctx, double& now) {
    // Starts from the end of the previous stage, so the measured time also includes the judging
    // done in between.
    const double t0 = now;
    const auto index = stage_index(name);
    StageResult r = [&] {
        if (!index || !stages_[*index]) {
            StageResult missing;
            missing.method = "unavailable";
            return missing;
        }
        try {
            return stages_[*index](ctx);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("Stage {} failed: {}", name, e.what());
            StageResult failed;
            // Puts the exception type in the method: a std::runtime_error gives
            // "error:runtime_error".
            failed.method = "error:" + failure_kind(e);
            return failed;
        } catch (...) {
            StageResult failed;
            failed.method = "error:unknown";
            return failed;
        }
    }();
    now = clock_();
    const double elapsed_s = now - t0;
    // judge recognises the teacher and retrieve stages by this field, so a stage that leaves it
    // empty must be given its name.
    if (r.stage.empty()) r.stage = name;
    // Zero is taken to mean that the stage did not time itself; any other value is kept.
    if (r.elapsed_ms == 0.0) r.elapsed_ms = elapsed_s * 1000.0;
    // Repaired before judge sees it, since the length check and the simulator prefix work on code
    // points.
    if (r.answer && !common::is_valid_utf8(*r.answer)) *r.answer = common::sanitize_utf8(*r.answer);
    const double limit = lookup(tables::STAGE_SLOW_LIMITS, name, tables::DEFAULT_STAGE_SLOW_LIMIT);
    // Only logs: a slow stage is neither interrupted nor refused.
    if (elapsed_s > limit)
        thinking_pipeline_think_log().warn("Stage {} slow: {:.1f}s (limit {:.1f}s)", name, elapsed_s, limit);
    return r;
}

// Runs one result through the gates and returns true only once it is written to run.result. A
// refusal leaves run.result unchanged. The teacher skips the length, evaluator, simulator,
// corrector and evidence checks, but not the threshold or the answer gate. An optional gate that
// throws counts as having no opinion.
bool ThinkingPipeline::judge(Run& run, const StageResult& r, double threshold) {
    if (!r.success || !r.answer || r.answer->empty() || r.confidence < threshold) return false;
    const std::string& answer = *r.answer;
    const std::string& question = run.ctx.question;
    // The answer gate by the stage's provenance: an answer it refuses is passed over, and the next stage
    // (the teacher chain last) gets its turn.
    if (const auto verdict = reasoning::judge_reply(question, answer, r.provenance);
        verdict != reasoning::AnswerVerdict::Answers) {
        thinking_pipeline_think_log().debug("Stage {}: answer gate refused ({})", r.stage,
                                            reasoning::verdict_name(verdict));
        return false;
    }
    const bool teacher = r.stage == "teacher";
    const bool retrieve = r.stage == "retrieve";
    // A working copy that the gates adjust; the StageResult keeps the confidence its stage
    // reported.
    double conf = r.confidence;

    const int min_len = min_answer_length(run.ctx.intent_type);
    const auto length = static_cast<int>(common::cp_length(answer));
    if (!teacher && length < min_len) {
        const auto score = r.metadata.find("score");
        const auto exact = r.metadata.find("exact");
        // A short answer may still be right: a retrieve hit with a score of at least 5.0 passes,
        // as does a result from any stage whose metadata has "exact" set to true. The type checks
        // keep malformed metadata from throwing here.
        const bool exempt = (retrieve && score != r.metadata.end() && score->is_number() && score->get<double>() >= 5.0) ||
                            (exact != r.metadata.end() && exact->is_boolean() && exact->get<bool>());
        if (!exempt) {
            thinking_pipeline_think_log().debug("Stage {}: answer too short ({} < {}) for {} → continue",
                                                r.stage, length, min_len, run.ctx.intent_type);
            return false;
        }
    }

    if (!teacher && collab_.evaluator) {
        try {
            if (collab_.evaluator->is_built()) {
                const EvaluationVerdict v = collab_.evaluator->evaluate(question, answer, run.ctx.intent_type);
                // Both conditions are needed to refuse: an overall of 0.1 that should be trusted
                // only has its confidence cut by a fifth. Above 0.7 the confidence rises by 0.1,
                // capped at 0.95, so 0.6 becomes 0.7 and 0.9 becomes 0.95.
                if (v.overall < 0.15 && !v.should_trust) {
                    thinking_pipeline_think_log().debug("Stage {}: evaluator rejected (overall={:.2f})",
                                                        r.stage, v.overall);
                    return false;
                }
                if (v.overall > 0.7)
                    conf = std::min(conf + 0.1, 0.95);
                else if (v.overall < 0.3)
                    conf *= 0.8;
            }
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("evaluator gate failed: {}", e.what());
        }
    }

    if (!teacher && collab_.simulator) {
        try {
            // The simulator gets at most 200 code points of the answer; cutting by code point
            // avoids splitting a multi-byte character.
            const Json inputs{{"question", question}, {"answer", common::cp_prefix(answer, 200)}};
            const SimulationVerdict v = collab_.simulator->predict(r.method.empty() ? r.stage : r.method, inputs);
            // Only a confident prediction of failure counts. It takes 0.8 down to 0.56, which
            // passes a threshold of 0.55 and is refused at 0.6.
            if (!v.predicted_success && v.confidence > 0.7) {
                conf *= 0.7;
                thinking_pipeline_think_log().debug(
                    "Stage {}: simulator low confidence ({:.2f}) → reduced to {:.2f}", r.stage, v.confidence,
                    conf);
                if (conf < threshold) return false;
            }
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("simulator gate failed: {}", e.what());
        }
    }

    if (!teacher && collab_.corrector) {
        try {
            const double quality = collab_.corrector->check(answer, question, 0.5);
            if (quality < 0.3) {
                thinking_pipeline_think_log().debug("Stage {}: corrector rejected (quality={:.2f})", r.stage,
                                                    quality);
                return false;
            }
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("corrector gate failed: {}", e.what());
        }
    }

    // Answers without sources lose 30 percent if they claim 0.6 or more: 0.8 drops to 0.56, while
    // 0.59 is left alone. This adds to the simulator's cut, so 0.9 can fall to about 0.44 after
    // both. Retrieve is exempt.
    if (!teacher && !retrieve && conf >= 0.6 && r.sources.empty()) {
        conf *= 0.7;
        thinking_pipeline_think_log().debug("Stage {}: Evidence Gate — no sources, confidence reduced {:.2f}",
                                            r.stage, conf);
        if (conf < threshold) return false;
    }

    run.result.answer = answer;
    run.result.confidence = conf;
    run.result.method_used = r.stage + ":" + r.method;
    run.result.stage_reached = r.stage;
    run.result.provenance = r.provenance;
    // Reached only for an accepted teacher answer, so teacher_calls_ does not count teacher runs
    // that failed or were refused.
    if (teacher) {
        run.result.asked_teacher = true;
        run.result.learned = true;
        ++teacher_calls_;
    }
    return true;
}

void ThinkingPipeline::language_penalty(Run& run) {
    // A teacher answer is never penalised, and the penalty may leave an accepted answer below its threshold.
    if (!run.result.answer || run.result.asked_teacher) return;
    const std::string& q = run.ctx.question;
    const std::string& a = *run.result.answer;
    // The share of Thai characters among all code points of the question, blanks included; the
    // lower bound of 1 avoids dividing by zero on empty text.
    const double thai = double(common::thai_count(q)) / double(std::max<std::size_t>(common::cp_length(q), 1));
    if (thai <= 0.3) return;
    const double en = double(common::ascii_letter_count(a)) / double(std::max<std::size_t>(non_blank_count(a), 1));
    // A question that itself holds a Latin term, such as a product or language name, may well need
    // an English answer, so it is exempt. Otherwise 40 ASCII letters in 50 non-blank characters, a
    // share of 0.8, bring the penalty.
    if (en <= 0.5 || latin_term().test(q)) return;
    // A confidence of 0.7 becomes 0.42, which feedback then reports as not correct and
    // koopman_updates leaves out.
    run.result.confidence *= 0.6;
    thinking_pipeline_think_log().info(
        "Anti-English-Leak: Thai question, English answer ({:.0f}%) → conf={:.3f}", en * 100.0,
        run.result.confidence);
}

void ThinkingPipeline::feedback(Run& run) {
    if (!run.result.answer) return;
    // A teacher answer counts as not correct however confident it is, because the pipeline's own
    // stages did not produce it.
    const bool correct = !run.result.asked_teacher && run.result.confidence >= 0.5;
    if (collab_.evaluator) {
        try {
            collab_.evaluator->record_feedback(run.ctx.intent_type.empty() ? "general" : run.ctx.intent_type,
                                               run.result.confidence, correct);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("evaluator feedback failed: {}", e.what());
        }
    }
    // Without a decision there is no thinking type or level to credit, so the router hears
    // nothing. The evaluator and the router are guarded separately, and a failure in one does not
    // stop the other.
    if (collab_.thinking_router && run.decision) {
        try {
            collab_.thinking_router->record_feedback(run.decision->thinking_type, run.decision->level, correct,
                                                     run.result.elapsed_ms);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("router feedback failed: {}", e.what());
        }
    }
}

void ThinkingPipeline::koopman_updates(Run& run) {
    // Below 0.5 nothing is learned from the run. Teacher answers are not excluded here, so one
    // that passes storable_answer can be cached for later questions.
    if (!run.result.answer || run.result.confidence < 0.5) return;
    const double conf = run.result.confidence;
    // Only an answer the gate would keep is cached: never a reading of the clock, an answer about now or a
    // reply of unknown provenance.
    if (koopman_.predictive &&
        reasoning::storable_answer(run.ctx.question, *run.result.answer, run.result.provenance)) {
        try {
            // The provenance is stored with the answer because try_predictive_cache judges the
            // answer by it again on a later hit.
            koopman_.predictive->update(run.ctx.question, *run.result.answer, conf, run.result.provenance);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("predictive cache update failed: {}", e.what());
        }
    }
    if (koopman_.landscape) {
        try {
            // At most the first three keywords are activated, and an exception on one leaves out
            // those after it.
            for (const std::string& kw : first(run.ctx.keywords, 3)) koopman_.landscape->activate(kw);
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("attractor activation failed: {}", e.what());
        }
    }
    if (koopman_.free_energy) {
        try {
            // Passes the doubt that remains and the number of stages run: a confidence of 0.8
            // reached after three stages is reported as about 0.2 and 3.
            koopman_.free_energy->update(1.0 - conf, static_cast<int>(run.result.stages.size()));
        } catch (const std::exception& e) {
            thinking_pipeline_think_log().debug("free energy update failed: {}", e.what());
        }
    }
}

}  // namespace pipeline::brain::v2::thinking
