// The chain stage: composition over learned knowledge, then structured reasoning (concept comparison,
// blending, the causal engine, goal backtracking).
#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {

// Equal to the whole default stage budget of 5 seconds. The deadline is checked only between
// stages, so a slow composition can use all of it before the sub-steps below start. The time-out
// warning spells out its own 5, so change both together.
constexpr double CHAIN_COMPOSE_WAIT_S = 5.0;

// Selection follows the list's order and sorting comes after it: {"d", "a", "c"} with n = 2 gives
// "a", "d". Entries that are not strings are skipped without counting towards n, and anything but
// an array gives an empty result.
std::vector<std::string> first_strings(const Json& list, std::size_t n) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& v : list) {
        if (out.size() >= n) break;
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Without a composition engine the stage ends at once, before the reasoning sub-steps that need none.
StageResult chain_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    // The question's own copy comes first, so a swap during the turn does not change its engine;
    // the pipeline's current one serves a context that has none.
    auto composition = ctx.composition ? ctx.composition : pipeline.composition();
    if (!composition) return failure("chain", timer, "no_composition");
    const std::string q = ctx.question;
    // The shortest question that goes on has 16 characters.
    if (common::cp_length(q) <= 15) return failure("chain", timer, "question_too_short");
    const auto& c = pipeline.collaborators();
    const std::string lq = common::lower(q);
    // Runs one sub-step. The first to return a result ends the stage, while an empty result or a
    // std::exception lets the next one try, so one broken collaborator does not cost the others
    // their turn.
    auto guarded = [](const char* step, auto&& fn) -> std::optional<StageResult> {
        try {
            return fn();
        } catch (const std::exception& e) {
            stage_log().debug("chain {} failed: {}", step, e.what());
            return std::nullopt;
        }
    };

    if (auto r = guarded("composition", [&]() -> std::optional<StageResult> {
            const std::string intent = common::upper(ctx.intent_type), topic = ctx.topic;
            const Json context{{"skip_cache", ctx.skip_cache}};
            // The job captures copies, including the shared pointer to the engine, because it must
            // not depend on this frame once the wait has been given up.
            auto out = run_on_worker_for<std::optional<compose::ComposedAnswer>>(
                "chain-compose", CHAIN_COMPOSE_WAIT_S,
                [composition, q, intent, topic, context] { return composition->compose(q, intent, topic, context); });
            if (out.status == WorkerStatus::timed_out || out.status == WorkerStatus::refused) {
                stage_log().warn("CompositionEngine.compose timeout (>{}s) for '{}'", 5, common::cp_prefix(q, 40));
                return std::nullopt;
            }
            // Two levels can be empty: the outer one when the worker delivered no value, the inner
            // one when the engine composed no answer.
            if (!out.value || !*out.value) return std::nullopt;
            const compose::ComposedAnswer& a = **out.value;
            // All four conditions must hold. A verified answer from 2 shards with confidence 0.45
            // and 60 characters just passes; one built from a single shard is turned down however
            // confident it is.
            if (a.shards_used < 2 || a.confidence < 0.45 || !a.verified || common::cp_length(a.answer) < 60)
                return std::nullopt;
            std::vector<std::string> sources;
            // These labels are positions, not shard identifiers: 3 shards give shard_0, shard_1
            // and shard_2.
            for (int i = 0; i < a.shards_used; ++i) sources.push_back("shard_" + std::to_string(i));
            return success("chain", timer, a.answer, a.confidence, "composition:" + a.method_used, sources,
                           Json{{"shards", a.shards_used}});
        }))
        return *r;

    const bool compare = ctx.intent_type == "compare";
    auto network = ctx.concept_network ? ctx.concept_network : pipeline.concept_network();
    if (compare && network)
        if (auto r = guarded("concept_compare", [&]() -> std::optional<StageResult> {
                // Takes the first two keywords of at least 3 characters, in keyword order: "ai",
                // "cat", "dog" compares "cat" with "dog". With fewer than two there is nothing to
                // compare.
                std::vector<std::string> picked;
                for (const std::string& k : ctx.keywords)
                    if (common::cp_length(k) >= 3 && picked.size() < 2) picked.push_back(k);
                if (picked.size() < 2 || !network->built()) return std::nullopt;
                const std::string &a = picked[0], &b = picked[1];
                const Json cmp = network->compare(a, b);
                // A comparison without a similarity value counts as 0 and is dropped.
                if (number_field(cmp, "similarity").value_or(0.0) <= 0) return std::nullopt;
                std::vector<std::string> parts;
                // Adds a section only when its key yields at least one string, so the joined text
                // has no empty headings or stray separators.
                auto part = [&](const std::string& head, const char* key) {
                    auto it = cmp.find(key);
                    if (it == cmp.end()) return;
                    auto items = first_strings(*it, 5);
                    if (!items.empty()) parts.push_back(head + common::join(items, ", "));
                };
                part("เหมือนกัน: ", "similarities");
                part(a + " มีแต่ " + b + " ไม่มี: ", "differences_a");
                part(b + " มีแต่ " + a + " ไม่มี: ", "differences_b");
                const std::string text = common::join(parts, " | ");
                // The headings and the keywords inside them count towards the 40 characters.
                if (common::cp_length(text) < 40) return std::nullopt;
                return success("chain", timer, text, 0.6, "concept_set_compare", {a, b});
            }))
            return *r;

    if (compare && c.blender)
        if (auto r = guarded("blend", [&]() -> std::optional<StageResult> {
                auto pair = c.blender->most_blendable(ctx.topic);
                if (!pair) return std::nullopt;
                // The blend serves only as a test that the two concepts combine; its content is
                // not used, and the answer below is built from the topic and the pair's names.
                if (!c.blender->blend(pair->first, pair->second, "compare_" + common::cp_prefix(ctx.topic, 20)))
                    return std::nullopt;
                return success("chain", timer,
                               ctx.topic + ": เปรียบเทียบ " + pair->first + " กับ " + pair->second, 0.55,
                               "blend_compare", {pair->first, pair->second});
            }))
            return *r;

    // The cues are matched against the lower-cased question, but the engine receives the original
    // text.
    if (c.causal_engine && contains_any(lq, stage_tables::CAUSAL_CUES))
        if (auto r = guarded("causal", [&]() -> std::optional<StageResult> {
                if (!c.causal_engine->graph_loaded()) return std::nullopt;
                auto a = c.causal_engine->answer(q);
                if (!a) return std::nullopt;
                // A missing confidence counts as 0.5. The 0.3 floor is tested before the 0.1
                // bonus, so 0.25 is rejected, 0.3 is reported as 0.4, and 0.7 is capped at 0.75.
                const double conf = a->confidence.value_or(0.5);
                if (common::cp_length(a->text) < 30 || conf < 0.3) return std::nullopt;
                return sourced(success("chain", timer, a->text, std::min(conf + 0.1, 0.75), "causal_engine",
                                       {"causal_graph"}),
                               store::ReplyProvenance::knowledge("causal_graph", ""));
            }))
            return *r;

    if (c.goal_backtracker && (ctx.intent_type == "how_to" || contains_any(lq, stage_tables::HOW_TO_CUES)))
        if (auto r = guarded("goal_backtracker", [&]() -> std::optional<StageResult> {
                auto plan = c.goal_backtracker->plan(q, reasoning::ProcedureMap::copy_of(*pipeline.reasoning()));
                // Feasibility must be strictly above 0.3, unlike the causal step, which accepts
                // exactly 0.3.
                if (!plan || plan->steps.empty() || plan->feasibility <= 0.3) return std::nullopt;
                std::string text = "วิธีทำ: " + ctx.topic;
                // Lists at most 8 steps, numbered from 1; later steps of a longer plan are left
                // out without a note.
                for (std::size_t i = 0; i < plan->steps.size() && i < 8; ++i)
                    text += "\n" + std::to_string(i + 1) + ". " + plan->steps[i];
                if (!plan->missing_capabilities.empty()) {
                    // The minimum keeps the end iterator inside the vector: 5 missing capabilities
                    // give the first 3, and 1 gives just that one.
                    std::vector<std::string> missing(
                        plan->missing_capabilities.begin(),
                        plan->missing_capabilities.begin() + std::min<std::size_t>(3, plan->missing_capabilities.size()));
                    text += "\n\nหมายเหตุ: อาจต้องการ " + common::join(missing, ", ");
                }
                // A feasibility of 0.5 is reported as 0.6, and anything from 0.6 upwards as 0.7.
                return success("chain", timer, text, std::min(plan->feasibility + 0.1, 0.7), "goal_backtracker",
                               {"procedure_store"});
            }))
            return *r;

    // Reached when each sub-step was skipped, declined or threw. The reason is the same in all
    // these cases; only a throw leaves a trace, in the debug log.
    return failure("chain", timer, "no_chain");
}

}  // namespace pipeline::brain::v2::thinking
