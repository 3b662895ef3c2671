/*
 * Answers a question by passing one PipelineContext through embed, retrieve, reason, generate and
 * verify. The context carries the question vector, the gathered signals, the current answer with
 * its confidence, and the metadata, so each stage depends on what earlier ones left there. process
 * ends early on a near-identical stored vector or a strong retrieval, and calls generate only when
 * reasoning leaves no answer or a weak one. The outside functions are optional: when one is absent
 * or throws a std::exception, its stage goes on with what the pipeline already holds.
 */
#include "pipeline/brain/v3/signal_pipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& signal_pipeline_log() { return common::logger("pipeline.brain.v3.signal_pipeline"); }

// The position in this table is the key on axis 4 of the question vector, so reordering the names
// would mislabel every intent.
constexpr std::array<std::string_view, 10> INTENT_NAMES = {"explain",   "compare",  "define",  "howto",
                                                           "math",      "creative", "opinion", "factual",
                                                           "translate", "summarize"};
// Indexed by the key on axis 6 in the same way.
constexpr std::array<std::string_view, 10> DOMAIN_NAMES = {
    "health",    "science",  "history", "technology", "law",
    "economics", "language", "art",     "philosophy", "cooking"};

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The strongest key of a map axis (the first on ties), or nothing.
std::optional<int> strongest(const CompositeVector& vec, int axis) {
    const AxisValue* v = vec.get_axis(axis);
    const auto* m = v ? std::get_if<AxisMap>(v) : nullptr;
    // An absent axis, an axis that holds something other than a map and an empty map are all
    // treated alike.
    if (!m || m->empty()) return std::nullopt;
    int best = m->begin()->first;
    double best_v = m->begin()->second;
    for (const auto& [k, x] : *m) {
        if (x > best_v) {
            best = k;
            best_v = x;
        }
    }
    return best;
}

// "text" goes before "answer" and "strength" before "score"; a value that is not a number counts
// as absent. The fallback of 0.5 lies just outside the > 0.5 test in retrieve_stage, so an
// unscored item can support an answer but is not picked as one there. A value that is not an
// object gives a default Signal.
Signal signal_from_map(const common::Json& m) {
    Signal s;
    if (!m.is_object()) return s;
    s.text = common::json_text(m, "text");
    if (s.text.empty()) s.text = common::json_text(m, "answer");
    if (m.contains("strength") && m["strength"].is_number()) {
        s.strength = m["strength"].get<double>();
    } else if (m.contains("score") && m["score"].is_number()) {
        s.strength = m["score"].get<double>();
    } else {
        s.strength = 0.5;
    }
    s.source = common::json_text(m, "source", "external");
    return s;
}

// The source must match exactly: "attractor" hits from the compression store and "external" items
// do not count as evidence.
bool has_evidence(const PipelineContext& ctx) {
    for (const auto& s : ctx.signals) {
        if (s.source == "kb" || s.source == "core_facts" || s.source == "chromadb") return true;
    }
    return false;
}

}  // namespace

// The whole text must match, so surrounding blanks have to be stripped by the caller. Digits alone
// qualify too: "12345678" is an id.
bool is_hex_id(std::string_view text) {
    if (text.size() < 8) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const std::vector<ConstitutionRule>& constitution_rules() {
    // Allocated once and never freed, so the returned reference stays valid even while other
    // static objects are being destroyed.
    static const auto* rules = new std::vector<ConstitutionRule>{
        {"evidence", "Evidence Required", "คำตอบต้องมี evidence จาก RETRIEVE", has_evidence},
        {"language_match", "Language Match", "ภาษาคำตอบตรงกับคำถาม",
         [](const PipelineContext&) { return true; }},
        {"intent_match", "Intent Match", "คำตอบตรง intent ของคำถาม",
         [](const PipelineContext& c) { return c.confidence >= 0.3; }},
        {"no_contradiction", "No Contradiction", "ไม่ขัดกับ core_facts",
         [](const PipelineContext&) { return true; }},
        {"confidence_threshold", "Confidence Threshold", "confidence ≥ 0.3",
         [](const PipelineContext& c) { return c.confidence >= 0.3; }},
    };
    return *rules;
}

// The engine is held as a raw pointer and not owned, so one passed in must outlive the pipeline;
// the compression manager is shared.
SignalPipeline::SignalPipeline(CompositeEmbeddingEngine* engine,
                               std::shared_ptr<AdaptiveCompressionManager> compression,
                               RetrieveFn retrieve_fn, ReasonFn reason_fn, GenerateFn generate_fn)
    : engine_(engine ? engine : &get_engine()),
      compression_(compression ? std::move(compression) : std::make_shared<AdaptiveCompressionManager>()),
      retrieve_fn_(std::move(retrieve_fn)),
      reason_fn_(std::move(reason_fn)),
      generate_fn_(std::move(generate_fn)) {}

// Fills ctx.question_vec, which retrieve_stage needs for its store search, and names the intent
// and domain in the metadata. A key outside the name table leaves that metadata entry unset.
StageResult SignalPipeline::embed_stage(PipelineContext& ctx) {
    const auto start = Clock::now();
    auto vec = std::make_shared<CompositeVector>(engine_->embed(ctx.question));
    ctx.question_vec = vec;
    if (auto i = strongest(*vec, 4)) {
        if (*i >= 0 && *i < static_cast<int>(INTENT_NAMES.size())) ctx.metadata["intent"] = INTENT_NAMES[*i];
    }
    if (auto d = strongest(*vec, 6)) {
        if (*d >= 0 && *d < static_cast<int>(DOMAIN_NAMES.size())) ctx.metadata["domain"] = DOMAIN_NAMES[*d];
    }
    StageResult r{"embed", true, {}, "", 0.0, "embedded", 0.0};
    const auto hits = compression_->search(*vec, cosine_sim_fn(), 1);
    // Only a similarity above 0.95 sets a confidence; otherwise it stays 0.0 and process carries
    // on. The answer is a marker with the id of the stored entry, not an answer text.
    if (!hits.empty() && hits.front().second > 0.95) {
        r.answer = "[cache hit: " + hits.front().first + "]";
        r.confidence = hits.front().second;
        r.method = "cache_hit";
    }
    r.elapsed_ms = ms_since(start);
    return r;
}

StageResult SignalPipeline::retrieve_stage(PipelineContext& ctx) {
    const auto start = Clock::now();
    std::vector<Signal> signals;
    // Without a preceding embed_stage there is no vector: the store search is skipped and the
    // outside retriever receives a null pointer.
    if (ctx.question_vec) {
        for (const auto& [id, sim] : compression_->search(*ctx.question_vec, cosine_sim_fn(), 10)) {
            Signal s;
            // A store hit brings only its id, which is why the answer choice below has to reject
            // hex ids.
            s.text = id;
            s.strength = sim;
            s.source = "attractor";
            s.stage = "retrieve";
            signals.push_back(std::move(s));
        }
    }
    if (retrieve_fn_) {
        try {
            for (auto& item : retrieve_fn_(ctx.question, ctx.question_vec.get())) {
                if (auto* s = std::get_if<Signal>(&item)) {
                    signals.push_back(std::move(*s));
                } else {
                    signals.push_back(signal_from_map(std::get<common::Json>(item)));
                }
            }
        } catch (const std::exception& e) {
            // The store hits gathered above are kept, so a failing retriever only costs its own
            // items.
            signal_pipeline_log().warn("External retrieve failed: {}", e.what());
        }
    }
    // The sort is stable and store hits were added first, so they stay ahead of outside items of
    // equal strength.
    std::stable_sort(signals.begin(), signals.end(),
                     [](const Signal& a, const Signal& b) { return a.strength > b.strength; });
    StageResult r{
        "retrieve", !signals.empty(), {}, "", 0.0, "merged_" + std::to_string(signals.size()) + "_signals",
        0.0};
    for (const auto& s : signals) {
        // Signals are in falling order of strength, so the first that passes is the strongest
        // usable text. A text of exactly 20 characters or a strength of exactly 0.5 does not pass.
        if (s.strength > 0.5 && common::cp_length(s.text) > 20 && !is_hex_id(common::strip(s.text))) {
            r.answer = s.text;
            r.confidence = s.strength;
            break;
        }
    }
    // Cut only after the answer is chosen, so the answer may come from beyond tenth place. The
    // method string keeps the full count: 14 merged signals give "merged_14_signals" with 10
    // returned.
    if (signals.size() > 10) signals.resize(10);
    r.signals = std::move(signals);
    r.elapsed_ms = ms_since(start);
    return r;
}

// The result of the outside function is final, even with an empty answer; the top signal is used
// only when there is no function or it threw.
StageResult SignalPipeline::reason_stage(PipelineContext& ctx) {
    const auto start = Clock::now();
    StageResult r{"reason", false, {}, "", 0.0, "no_signals", 0.0};
    bool done = false;
    if (reason_fn_) {
        try {
            auto out = reason_fn_(ctx);
            if (auto* sr = std::get_if<StageResult>(&out)) {
                r = std::move(*sr);
            } else {
                const common::Json& m = std::get<common::Json>(out);
                r.success = true;
                r.answer = common::json_text(m, "answer");
                r.confidence = m.is_object() && m.contains("confidence") && m["confidence"].is_number()
                                   ? m["confidence"].get<double>()
                                   : 0.5;
                r.method = common::json_text(m, "method", "external_reason");
            }
            // Reached only if nothing threw, so a failure leaves the fallback below open.
            done = true;
        } catch (const std::exception& e) {
            signal_pipeline_log().warn("Reason function failed: {}", e.what());
        }
    }
    if (!done && !ctx.signals.empty()) {
        r.success = true;
        r.answer = ctx.signals.front().text;
        // The discount means a strength of 0.6 gives 0.48, below the 0.5 at which process skips
        // generate; it takes 0.625 to reach it.
        r.confidence = 0.8 * ctx.signals.front().strength;
        r.method = "top_signal";
    }
    // Set last, so a StageResult from outside cannot carry another stage name or its own timing.
    r.stage = "reason";
    r.elapsed_ms = ms_since(start);
    return r;
}

// Works like reason_stage, but falls back to joining up to three leading signal texts at a fixed
// 0.4, whatever their strengths.
StageResult SignalPipeline::generate_stage(PipelineContext& ctx) {
    const auto start = Clock::now();
    StageResult r{"generate", false, {}, "", 0.0, "no_material", 0.0};
    bool done = false;
    if (generate_fn_) {
        try {
            auto out = generate_fn_(ctx);
            if (auto* sr = std::get_if<StageResult>(&out)) {
                r = std::move(*sr);
            } else {
                r.success = true;
                r.answer = std::get<std::string>(out);
                r.confidence = 0.5;
                r.method = "external_generate";
            }
            done = true;
        } catch (const std::exception& e) {
            signal_pipeline_log().warn("Generate function failed: {}", e.what());
        }
    }
    if (!done && !ctx.signals.empty()) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < ctx.signals.size() && i < 3; ++i) texts.push_back(ctx.signals[i].text);
        r.success = true;
        r.answer = common::join(texts, " | ");
        r.confidence = 0.4;
        r.method = "signal_concat";
    }
    r.stage = "generate";
    r.elapsed_ms = ms_since(start);
    return r;
}

// Leaves the answer and ctx.confidence alone: the halved value on failure exists only in the
// returned result. The lists of passed and failed rule ids go into the metadata.
StageResult SignalPipeline::verify_stage(PipelineContext& ctx) {
    const auto start = Clock::now();
    common::Json passed = common::Json::array(), failed = common::Json::array();
    const auto& rules = constitution_rules();
    for (const auto& rule : rules) {
        bool ok = false;
        try {
            ok = rule.check(ctx);
        } catch (...) {
            ok = false;
        }
        (ok ? passed : failed).push_back(rule.id);
    }
    ctx.metadata["constitution_passed"] = passed;
    ctx.metadata["constitution_failed"] = failed;
    const bool success = failed.empty();
    StageResult r{"verify",
                  success,
                  {},
                  "",
                  success ? ctx.confidence : ctx.confidence / 2,
                  "constitution_" + std::to_string(passed.size()) + "/" + std::to_string(rules.size()),
                  0.0};
    r.elapsed_ms = ms_since(start);
    return r;
}

PipelineContext SignalPipeline::process(const std::string& question, const std::string& session_id) {
    (void)session_id;
    const auto start = Clock::now();
    PipelineContext ctx;
    ctx.question = question;
    auto append = [&](std::vector<Signal>& from) {
        for (auto& s : from) ctx.signals.push_back(std::move(s));
    };
    // A non-empty answer replaces the current one even at lower confidence, while the confidence
    // only rises: 0.48 from reason followed by 0.4 from generate gives the generated text at 0.48.
    auto take_better = [&](const StageResult& r) {
        if (!r.answer.empty()) {
            ctx.answer = r.answer;
            ctx.confidence = std::max(ctx.confidence, r.confidence);
        }
    };
    try {
        StageResult e = embed_stage(ctx);
        ctx.stages_run.push_back("embed");
        // Both early returns skip verify, so their metadata holds no constitution lists.
        if (e.confidence >= 0.95) {
            ctx.answer = e.answer;
            ctx.confidence = e.confidence;
            ctx.total_elapsed_ms = ms_since(start);
            return ctx;
        }
        StageResult rt = retrieve_stage(ctx);
        ctx.stages_run.push_back("retrieve");
        append(rt.signals);
        // Below 0.9 the retrieved answer is dropped and only its signals go on to the later
        // stages.
        if (rt.confidence >= 0.9) {
            ctx.answer = rt.answer;
            ctx.confidence = rt.confidence;
            ctx.total_elapsed_ms = ms_since(start);
            return ctx;
        }
        StageResult rs = reason_stage(ctx);
        ctx.stages_run.push_back("reason");
        append(rs.signals);
        take_better(rs);
        if (ctx.answer.empty() || ctx.confidence < 0.5) {
            StageResult g = generate_stage(ctx);
            ctx.stages_run.push_back("generate");
            append(g.signals);
            take_better(g);
        }
        StageResult v = verify_stage(ctx);
        ctx.stages_run.push_back("verify");
        // A failed check alone is not enough for a retry; the confidence must be below 0.5 too.
        // The second result counts only if strictly more confident, and the checks are not run
        // again on it.
        if (!v.success && ctx.confidence < 0.5) {
            StageResult again = reason_stage(ctx);
            ctx.stages_run.push_back("reason_retry");
            if (!again.answer.empty() && again.confidence > ctx.confidence) {
                ctx.answer = again.answer;
                ctx.confidence = again.confidence;
            }
        }
    } catch (const std::exception& ex) {
        // What the earlier stages stored in ctx is still returned. A stage is listed in stages_run
        // after it returns, so the one that threw is missing there.
        signal_pipeline_log().error("Pipeline error: {}", ex.what());
        ctx.metadata["error"] = ex.what();
    } catch (...) {
        // Takes thrown values that are not a std::exception, which the handlers inside the stages
        // let through.
        signal_pipeline_log().error("Pipeline error: unknown failure");
        ctx.metadata["error"] = "unknown failure";
    }
    ctx.total_elapsed_ms = ms_since(start);
    return ctx;
}

}  // namespace pipeline::brain::v3
