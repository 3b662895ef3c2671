// Every AI call of the build loop goes through this guard: a prompt over the budget is cut, and when the
// coding assistant still reports it too long the prompt shrinks step by step, first by putting the brief's
// outline in place of the brief, then to a minimal prompt, and finally the task is given up.

#include <exception>

#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/data_gate.h"
#include "pipeline/brain/memory/traceability.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/spec_chunker.h"

namespace pipeline::runner {

namespace {

constexpr std::size_t OUTLINE_BUDGET = 3000;

bool is_overflow_text(const std::string& text) {
    const std::string lowered = common::lower(text);
    for (const char* word : {"prompt is too long", "prompt too long", "context_length_exceeded", "max_tokens"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string PipelineStages::_call_ai_with_overflow_guard(Anvilrun& runner, const std::string& prompt,
                                                         const std::string& task_id, const std::string& original_brief,
                                                         const std::string& system,
                                                         const std::vector<std::string>& extra_flags) {
    const int rounds = Anvilrun::MAX_OVERFLOW_RETRIES;
    const std::size_t limit = runner.max_prompt_chars();
    std::string current = prompt;
    double factor = 1.0;
    for (int round = 1; round <= rounds; ++round) {
        const std::size_t length = common::cp_length(current);
        if (length > limit) {
            anvil_log().warn("Task {}: prompt {} chars > limit {}. Truncating (overflow attempt {}/{}).", task_id,
                             length, limit, round, rounds);
            current = reduce_for_overflow(current, limit);
        }
        try {
            const auto found = runner.data_gate().check(common::cp_prefix(current, 500));
            if (found.found && found.confidence > 0.8) {
                anvil_log().info("Task {}: DataGate found cached answer (conf={:.2f})", task_id, found.confidence);
            }
        } catch (const std::exception&) {
            // The memory lookup is advisory; the call goes on without it.
        }

        bool overflow = false;
        try {
            // The tool may print invalid UTF-8; repair it before it reaches JSON or a file.
            const std::string answer =
                common::sanitize_utf8(runner.client().agenerate(current, common::Json(), system, extra_flags));
            if (common::lower(answer).find("prompt is too long") != std::string::npos) {
                anvil_log().warn("Task {}: AI reported prompt is too long", task_id);
                overflow = true;
            } else {
                if (!answer.empty()) {
                    try {
                        const auto traced = brain::memory::TraceabilityLayer::trace_llm(
                            common::Json(answer), "build:" + task_id, common::cp_prefix(current, 200), 0.7);
                        anvil_log().debug("Task {}: traced output (reliable={})", task_id,
                                          traced.is_reliable() ? "True" : "False");
                    } catch (const std::exception& e) {
                        anvil_log().debug("Task {}: trace skipped: {}", task_id, e.what());
                    }
                }
                return answer;
            }
        } catch (const std::exception& e) {
            if (!is_overflow_text(e.what())) {
                anvil_log().error("Task {}: non-overflow AI error: {}", task_id, e.what());
                return "";
            }
            overflow = true;
        }
        if (!overflow) return "";

        factor /= 2.0;
        anvil_log().warn("Task {}: OVERFLOW detected (attempt {}/{}). Reducing context to {:.0f}%.", task_id, round,
                         rounds, factor * 100.0);
        if (round == 1) {
            std::string outline = runner.spec_chunker().summarize(original_brief, OUTLINE_BUDGET);
            // A brief without headings has no outline: its opening stands in, so the task keeps its text.
            if (common::strip(outline).empty()) outline = common::cp_prefix(original_brief, OUTLINE_BUDGET);
            current = original_brief.empty() ? prompt : common::replace_all(prompt, original_brief, outline);
            anvil_log().info("Task {}: replaced full brief ({} chars) with summary ({} chars)", task_id,
                             common::cp_length(original_brief), common::cp_length(outline));
        } else if (round == 2) {
            current = minimal_prompt(task_id, original_brief);
            anvil_log().info("Task {}: using minimal prompt ({} chars)", task_id, common::cp_length(current));
        }
    }
    anvil_log().error("Task {}: all overflow retries exhausted. Skipping.", task_id);
    {
        std::lock_guard lock(runner.state_mutex());
        if (auto& persistent = runner.persistent_state()) {
            persistent->checkpoint_task(task_id, "overflow_failed", {},
                                        "Prompt overflow after " + std::to_string(rounds) + " retries");
            runner.save_progress();
        }
    }
    return "";
}

}  // namespace pipeline::runner
