/*
 * Delivers events to subscribed handlers and keeps the recent ones. The emit_* helpers build an
 * event and pass it to the process-wide bus, where emit completes it, stores it and collects the
 * matching handlers under the lock, then calls them on the emitting thread after releasing it.
 * Handlers can therefore run on several threads at once and must guard their own state.
 */
#include "pipeline/runner/event_bus.h"

#include <array>
#include <utility>

#include "common/clock.h"
#include "common/pyform.h"

namespace pipeline::runner {

// The enum value is the index, so the table has to keep the enum's order and gain an entry with
// each new category. Subscriptions are matched against these texts.
std::string_view category_text(EventCategory category) {
    static constexpr std::array<std::string_view, 8> names = {"pipeline", "stage",  "task",  "llm",
                                                              "memory",   "gate",   "error", "metric"};
    return names[static_cast<std::size_t>(category)];
}

common::Json PipelineEvent::to_dict() const {
    common::Json out = common::Json::object();
    out["category"] = std::string(category_text(category));
    out["event_type"] = event_type;
    // emit already replaces null data; this covers an event converted without passing through it.
    out["data"] = data.is_null() ? common::Json::object() : data;
    out["stage"] = stage ? common::Json(*stage) : common::Json(nullptr);
    out["task_id"] = task_id ? common::Json(*task_id) : common::Json(nullptr);
    out["timestamp"] = timestamp;
    return out;
}

void EventBus::subscribe(std::string_view key, EventHandler handler) {
    std::lock_guard lock(mutex_);
    // The map's transparent comparison finds a string_view directly; a string is built only for a
    // key's first subscriber.
    auto it = handlers_.find(key);
    if (it == handlers_.end()) it = handlers_.emplace(std::string(key), std::vector<EventHandler>{}).first;
    it->second.push_back(std::move(handler));
}

void EventBus::emit(PipelineEvent event) {
    // Filled in before the event is stored, so history and handlers see the same time.
    if (event.timestamp.empty()) event.timestamp = common::iso_utc(common::now());
    if (event.data.is_null()) event.data = common::Json::object();
    // A copy of the handlers, so the lists may change during dispatch: one added by a handler
    // first runs for a later event, and one already copied still runs after clear().
    std::vector<EventHandler> calls;
    {
        std::lock_guard lock(mutex_);
        history_.push_back(event);
        while (history_.size() > MAX_HISTORY) history_.pop_front();
        for (const std::string_view key : {category_text(event.category), std::string_view(event.event_type)}) {
            const auto it = handlers_.find(key);
            if (it != handlers_.end()) calls.insert(calls.end(), it->second.begin(), it->second.end());
        }
    }
    for (const auto& handler : calls) handler(event);
}

void EventBus::async_emit(PipelineEvent event) { emit(std::move(event)); }

std::vector<PipelineEvent> EventBus::history(std::size_t limit) const {
    std::lock_guard lock(mutex_);
    // Without this clamp, a limit above the stored count would step back past the beginning of the
    // deque.
    const std::size_t n = std::min(limit, history_.size());
    return {history_.end() - static_cast<std::ptrdiff_t>(n), history_.end()};
}

void EventBus::clear() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    history_.clear();
}

EventBus& get_event_bus() {
    // Built on first use; the language guarantees a single initialisation even when threads race
    // to it.
    static EventBus bus;
    return bus;
}

void emit_stage_event(std::string_view event_type, std::optional<std::string> stage, common::Json data) {
    // The values follow PipelineEvent's field order; the last empty one is the timestamp, which
    // emit fills in.
    get_event_bus().emit({EventCategory::STAGE, std::string(event_type), std::move(data), std::move(stage), {}, {}});
}

void emit_task_event(std::string_view event_type, std::string task_id, std::optional<std::string> stage,
                     common::Json data) {
    get_event_bus().emit(
        {EventCategory::TASK, std::string(event_type), std::move(data), std::move(stage), std::move(task_id), {}});
}

void emit_llm_event(std::string_view event_type, common::Json data, std::optional<std::string> stage,
                    std::optional<std::string> task_id) {
    get_event_bus().emit(
        {EventCategory::LLM, std::string(event_type), std::move(data), std::move(stage), std::move(task_id), {}});
}

}  // namespace pipeline::runner
