// The search stage (the web, through the research callback) and the teacher stage.
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {
constexpr double SEARCH_WAIT_S = 3.0;
constexpr double TEACHER_WAIT_S = 5.0;

std::string source_text(const Json& s) {
    return common::cp_prefix(s.is_string() ? s.get<std::string>() : common::dumps(s), 100);
}
}  // namespace

StageResult search_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    const WebResearchFn& fn = pipeline.collaborators().web_research_fn;
    if (!fn) return failure("search", timer, "no_web_research");
    auto research = fn;  // the worker keeps its own copy alive if it is abandoned
    const std::string q = ctx.question;
    auto out = run_on_worker_for<std::optional<Json>>("web-search", SEARCH_WAIT_S,
                                                       [research, q] { return research(q); });
    if (out.status == WorkerStatus::timed_out || out.status == WorkerStatus::refused)
        return failure("search", timer, "search_timeout");
    if (out.status == WorkerStatus::failed) return failure("search", timer, "search_failed");
    if (!out.value || !*out.value || !(*out.value)->is_object()) return failure("search", timer, "no_results");
    const Json& r = **out.value;
    std::string answer = text_field(r, "answer").value_or("");
    if (answer.empty()) answer = text_field(r, "summary").value_or("");
    const double confidence = number_field(r, "confidence").value_or(0.5);
    std::vector<std::string> sources;
    if (auto it = r.find("sources"); it != r.end() && it->is_array())
        for (std::size_t i = 0; i < it->size() && i < 5; ++i) sources.push_back(source_text((*it)[i]));
    if (common::cp_length(answer) < 20) return failure("search", timer, "search_failed");
    if (sources.empty()) sources = {"web_search"};
    return sourced(success("search", timer, answer, std::min(confidence, 0.8), "web_research", sources),
                   store::ReplyProvenance::knowledge("web_research", ""));
}

// The wait is shorter than the web teacher's own time-out: a teacher that falls back late is reported as
// timed out and its answer dropped.
StageResult teacher_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    std::shared_ptr<reasoning::Teacher> teacher = pipeline.collaborators().teacher;
    if (!teacher && pipeline.reasoning()) teacher = pipeline.reasoning()->teacher();
    if (!teacher) return failure("teacher", timer, "no_teacher");
    const std::string q = ctx.question;
    auto out = run_on_worker_for<std::optional<Json>>("teacher", TEACHER_WAIT_S,
                                                       [teacher, q] { return teacher->ask(q); });
    if (out.status == WorkerStatus::timed_out || out.status == WorkerStatus::refused)
        return failure("teacher", timer, "teacher_timeout");
    if (out.status != WorkerStatus::done || !out.value || !*out.value) return failure("teacher", timer, "teacher_failed");
    const Json& a = **out.value;
    if (!a.is_object()) return failure("teacher", timer, "teacher_failed");
    auto it = a.find("answer");
    // An empty text, list or map is no answer; other values are kept in their JSON form.
    if (it == a.end() || it->is_null() || it->empty()) return failure("teacher", timer, "teacher_failed");
    const std::string text = it->is_string() ? it->get<std::string>() : common::dumps(*it);
    if (text.empty() || reasoning::is_no_data_reply(text)) return failure("teacher", timer, "teacher_failed");
    // Where the teacher's answer came from, as the teacher says; said nothing: unknown.
    const store::ReplyProvenance provenance =
        store::ReplyProvenance::from_dict(a.contains("provenance") ? a["provenance"] : Json());
    // Kept only when the answer gate would keep it: no fixed text, no reading of the clock.
    if (const auto& save = pipeline.collaborators().save_teacher_fn; save && reasoning::storable_answer(q, text, provenance)) {
        try {
            save(q, text, provenance);
        } catch (const std::exception& e) {
            stage_log().debug("save_teacher_fn failed: {}", e.what());
        }
    }
    return sourced(success("teacher", timer, text, 0.85, "teacher_api", {"teacher"}), provenance);
}

}  // namespace pipeline::brain::v2::thinking
