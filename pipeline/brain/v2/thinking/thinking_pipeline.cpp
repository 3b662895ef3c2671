/*
 * Holds the state that outlives a single question and turns each question into the context its
 * stages work on. The constructor takes the collaborators and keeps its own pointers to the two
 * swappable engines, which the setters replace and make_context copies into each question's
 * context under the same lock. Counters, stage hits and the sentence algebra are shared between
 * threads, the first through atomics and the other two each behind a mutex. The result types
 * convert themselves to JSON or to the reasoning engine's form for callers.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

#include <algorithm>
#include <stdexcept>

#include "common/text.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_tables.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

Json StageResult::to_dict() const {
    return Json{{"stage", stage},
                {"success", success},
                {"answer", answer ? Json(*answer) : Json(nullptr)},
                {"confidence", confidence},
                {"method", method},
                {"sources", sources},
                {"elapsed_ms", elapsed_ms},
                {"metadata", metadata}};
}

// Only this flag depends on the length: a 9-character answer is still exported by to_dict,
// alongside a false "success".
bool ThinkingResult::success() const { return answer && common::cp_length(*answer) >= 10; }

reasoning::ThinkResult ThinkingResult::to_think_result() const {
    reasoning::ThinkResult r;
    r.problem = question;
    r.answer = answer ? Json(*answer) : Json(nullptr);
    r.method_used = method_used;
    r.confidence = confidence;
    r.learned = learned;
    r.asked_teacher = asked_teacher;
    r.provenance = provenance;
    // Failed stages are listed too, with the failure reason in the method's place, as in
    // "chain:no_composition".
    for (const StageResult& s : stages) r.steps_taken.push_back(s.stage + ":" + s.method);
    return r;
}

Json ThinkingResult::to_dict() const {
    Json stage_list = Json::array();
    for (const StageResult& s : stages) stage_list.push_back(s.to_dict());
    return Json{{"question", question},
                {"answer", answer ? Json(*answer) : Json(nullptr)},
                {"confidence", confidence},
                {"method_used", method_used},
                {"stage_reached", stage_reached},
                {"stages", std::move(stage_list)},
                {"sources", sources},
                {"asked_teacher", asked_teacher},
                {"learned", learned},
                {"elapsed_ms", elapsed_ms},
                {"success", success()}};
}

double stage_deadline_s(std::optional<double> route_max_time_ms) {
    const double budget = route_max_time_ms ? *route_max_time_ms / 1000.0 : 5.0;
    // A route of 800 ms still gets 2 seconds, 4500 ms gives 4.5, and 30000 ms is cut to 10.
    return std::clamp(budget, 2.0, 10.0);
}

ThinkingPipeline::ThinkingPipeline(std::shared_ptr<reasoning::ReasoningEngine> reasoning,
                                   ThinkingCollaborators collaborators, koopman::KoopmanObjects koopman,
                                   common::Clock clock)
    : reasoning_(std::move(reasoning)),
      collab_(std::move(collaborators)),
      koopman_(koopman),
      clock_(std::move(clock)),
      algebra_(std::make_unique<compose::SentenceAlgebra>()) {
    // This check has to come first, because the teacher fallback below dereferences the engine.
    if (!reasoning_) throw std::invalid_argument("ThinkingPipeline needs a reasoning engine");
    if (!collab_.teacher) collab_.teacher = reasoning_->teacher();
    // From here on the two members are the current engines. The copies in collab_ keep their
    // starting values after a swap, so read the engines through composition() and
    // concept_network().
    composition_ = collab_.composition;
    concept_network_ = collab_.concept_network;
}

// Defined here because the header only forward-declares SentenceAlgebra and ThaiWordCutter, and
// destroying the unique_ptr members needs the complete types.
ThinkingPipeline::~ThinkingPipeline() = default;

void ThinkingPipeline::set_stage(const std::string& name, StageFn stage) {
    // A name's position in STAGE_NAMES is its slot in stages_, so the table's order and length
    // must match that array.
    for (std::size_t i = 0; i < tables::STAGE_NAMES.size(); ++i) {
        if (tables::STAGE_NAMES[i] == name) {
            stages_[i] = std::move(stage);
            return;
        }
    }
    throw std::invalid_argument("unknown thinking stage: " + name);
}

void ThinkingPipeline::update_composition(std::shared_ptr<compose::CompositionEngine> composition) {
    std::lock_guard lock(mu_);
    // Contexts that already copied the old engine keep it alive. If this was its last owner, its
    // destructor runs while mu_ is held and must not call back into the pipeline's locking
    // methods.
    composition_ = std::move(composition);
}

void ThinkingPipeline::set_concept_network(std::shared_ptr<knowledge::ConceptNetwork> network) {
    std::lock_guard lock(mu_);
    concept_network_ = std::move(network);
}

std::shared_ptr<compose::CompositionEngine> ThinkingPipeline::composition() const {
    std::lock_guard lock(mu_);
    return composition_;
}

std::shared_ptr<knowledge::ConceptNetwork> ThinkingPipeline::concept_network() const {
    std::lock_guard lock(mu_);
    return concept_network_;
}

std::string ThinkingPipeline::compose_shards(std::vector<compose::FactShard> shards,
                                             const std::string& question_type, const std::string& topic) const {
    // A mutex separate from mu_, so a long composition does not hold up engine swaps or
    // statistics.
    std::lock_guard lock(algebra_mu_);
    return algebra_->compose_answer(std::move(shards), question_type, topic);
}

store::ThaiWordCutter& ThinkingPipeline::word_cutter() const {
    // If construction throws, the flag stays unset and the next caller tries again.
    std::call_once(cutter_once_, [this] { cutter_ = std::make_unique<store::ThaiWordCutter>(); });
    return *cutter_;
}

void ThinkingPipeline::count_stage_hit(const std::string& name) {
    std::lock_guard lock(mu_);
    for (auto& [stage, hits] : stage_hits_) {
        if (stage == name) {
            ++hits;
            return;
        }
    }
    stage_hits_.emplace_back(name, 1);
}

Json ThinkingPipeline::stats() const {
    // The counters are read one after the other and outside the lock, so under load the figures
    // may come from slightly different moments.
    const int64_t thinks = total_thinks_.load();
    const int64_t teacher = teacher_calls_.load();
    Json hits = Json::object();
    {
        std::lock_guard lock(mu_);
        for (const auto& [stage, n] : stage_hits_) hits[stage] = n;
    }
    // The divisor is at least 1, so the rate is 0 before the first question instead of a division
    // by zero; 3 teacher calls in 12 questions give 0.25.
    return Json{{"total_thinks", thinks},
                {"total_teacher_calls", teacher},
                {"teacher_rate", double(teacher) / double(std::max<int64_t>(thinks, 1))},
                {"stage_hits", std::move(hits)}};
}

ThinkingContext ThinkingPipeline::make_context(const std::string& question, const language::Intent& intent,
                                               const Json& context) const {
    ThinkingContext ctx;
    ctx.question = question;
    ctx.intent_type = intent.type_name();
    if (ctx.intent_type.empty()) ctx.intent_type = "unknown";
    // Without a classified topic, the first 30 characters of the question stand in for it.
    ctx.topic = intent.topic.empty() ? common::cp_prefix(question, 30) : intent.topic;
    if (!intent.keywords.empty()) {
        ctx.keywords = intent.keywords;
    } else {
        // Fallback keywords come from the lower-cased question, and single-character pieces are
        // dropped.
        for (std::string& w : common::split(common::lower(question)))
            if (common::cp_length(w) >= 2) ctx.keywords.push_back(std::move(w));
    }
    if (intent.entities.is_object()) ctx.entities = intent.entities;
    // A value of the wrong type is ignored and the default stays: "skip_cache" given as the string
    // "true" leaves it false.
    if (auto it = context.find("session_id"); it != context.end() && it->is_string())
        ctx.session_id = it->get<std::string>();
    if (auto it = context.find("skip_cache"); it != context.end() && it->is_boolean())
        ctx.skip_cache = it->get<bool>();
    // Both engines are copied under one lock, so no swap can fall between the two copies. Taking
    // it last keeps the text work above outside the lock.
    std::lock_guard lock(mu_);
    ctx.composition = composition_;
    ctx.concept_network = concept_network_;
    return ctx;
}

}  // namespace pipeline::brain::v2::thinking
