#pragma once
// The pipeline's process-wide publish-and-subscribe bus: typed events, handlers per category or event type,
// and a bounded history of recent events so an observer that subscribes late can still catch up.
//
// Threads: the build pool emits from worker threads, so the handler lists and the history live under one
// mutex; handlers are called outside it (a handler may emit or subscribe without deadlocking).

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

enum class EventCategory { PIPELINE, STAGE, TASK, LLM, MEMORY, GATE, ERROR, METRIC };

// "pipeline", "stage", ... as events and subscriptions name the category.
std::string_view category_text(EventCategory category);

namespace EventType {
inline constexpr std::string_view PIPELINE_STARTED = "pipeline.started";
inline constexpr std::string_view PIPELINE_COMPLETED = "pipeline.completed";
inline constexpr std::string_view PIPELINE_FAILED = "pipeline.failed";
inline constexpr std::string_view STAGE_STARTED = "stage.started";
inline constexpr std::string_view STAGE_COMPLETED = "stage.completed";
inline constexpr std::string_view STAGE_FAILED = "stage.failed";
inline constexpr std::string_view TASK_STARTED = "task.started";
inline constexpr std::string_view TASK_COMPLETED = "task.completed";
inline constexpr std::string_view TASK_FAILED = "task.failed";
inline constexpr std::string_view TASK_SKIPPED = "task.skipped";
inline constexpr std::string_view LLM_REQUEST = "llm.request";
inline constexpr std::string_view LLM_RESPONSE = "llm.response";
inline constexpr std::string_view LLM_ERROR = "llm.error";
inline constexpr std::string_view LLM_FALLBACK = "llm.fallback";
inline constexpr std::string_view MEMORY_QUERY = "memory.query";
inline constexpr std::string_view MEMORY_SAVE = "memory.save";
inline constexpr std::string_view MEMORY_MISS = "memory.miss";
inline constexpr std::string_view GATE_CHECK = "gate.check";
inline constexpr std::string_view GATE_PASSED = "gate.passed";
inline constexpr std::string_view GATE_FAILED = "gate.failed";
inline constexpr std::string_view ERROR_OVERFLOW = "error.overflow";
inline constexpr std::string_view ERROR_TIMEOUT = "error.timeout";
inline constexpr std::string_view ERROR_CRASH = "error.crash";
inline constexpr std::string_view METRIC_TOKENS = "metric.tokens";
inline constexpr std::string_view METRIC_DURATION = "metric.duration";
inline constexpr std::string_view METRIC_COST = "metric.cost";
}  // namespace EventType

struct PipelineEvent {
    EventCategory category = EventCategory::PIPELINE;
    std::string event_type;
    common::Json data = common::Json::object();
    std::optional<std::string> stage;
    std::optional<std::string> task_id;
    std::string timestamp;  // UTC with "+00:00"; filled with now when left empty

    common::Json to_dict() const;
};

using EventHandler = std::function<void(const PipelineEvent&)>;

class EventBus {
public:
    static constexpr std::size_t MAX_HISTORY = 1000;

    // `key` is a category's text ("stage") or an event type ("stage.completed").
    void subscribe(std::string_view key, EventHandler handler);
    // Records the event, then calls the category's handlers and then the event type's, each in
    // subscription order. A handler's exception reaches the caller and the remaining handlers are skipped.
    void emit(PipelineEvent event);
    // Handlers here are plain calls, so this dispatches exactly as emit does.
    void async_emit(PipelineEvent event);
    // The most recent `limit` events, oldest first.
    std::vector<PipelineEvent> history(std::size_t limit = 100) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<EventHandler>, std::less<>> handlers_;
    std::deque<PipelineEvent> history_;
};

// The single bus of the process, shared by every runner in it.
EventBus& get_event_bus();

void emit_stage_event(std::string_view event_type, std::optional<std::string> stage,
                      common::Json data = common::Json::object());
void emit_task_event(std::string_view event_type, std::string task_id, std::optional<std::string> stage = {},
                     common::Json data = common::Json::object());
void emit_llm_event(std::string_view event_type, common::Json data = common::Json::object(),
                    std::optional<std::string> stage = {}, std::optional<std::string> task_id = {});

}  // namespace pipeline::runner
