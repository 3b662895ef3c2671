#pragma once
// Helpers shared by the hub's own files.

#include <spdlog/spdlog.h>

#include "common/log.h"

namespace pipeline::brain::v2::hub {

inline spdlog::logger& brain_log() { return common::logger("cognara.v2.brain"); }

}  // namespace pipeline::brain::v2::hub

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "pipeline/brain/v2/hub/brain.h"

namespace pipeline::brain::v2::hub {

// Background principle requests: one per (domain, intent type) at a time, and at most MAX_RUNNING
// threads at once. Shared with the workers, which outlive neither it nor their own slot.
// A thread started at once (a synthesis cycle, a study hand-over); `done` is set as its work ends.
struct RerudI2::Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct RerudI2::PrincipleRequests {
    static constexpr std::size_t MAX_RUNNING = 8;
    std::mutex mu;  // guards in_flight
    std::set<std::pair<std::string, std::string>> in_flight;
};

}  // namespace pipeline::brain::v2::hub

#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/regex.h"

namespace pipeline::brain::v2::hub {

// A search that a match-limit breach (hostile text) turns into no match.
std::optional<common::Match> safe_search(const common::Regex& re, std::string_view text);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);
// A ThinkResult of a fast answer or a handler: success unless the answer is null.
reasoning::ThinkResult make_result(const std::string& problem, const common::Json& answer, double confidence,
                                   const std::string& method, bool asked_teacher = false, bool learned = false);
// The text of a stored or taught answer (a text as it is, anything else in its printed form, null empty).
std::string answer_text(const common::Json& answer);
// The problem followed by the percept's summary (`_perception_summary`) when the context holds one.
std::string with_perception(std::string problem, const common::Json& context);
// The unknown-intent handler's late answers for a topic the pipeline found nothing on: the metaphor
// engine's explanation of its best match, else the first insight of a beginner's-mind analysis (with no
// procedures). Nothing when neither engine is there or says anything.
std::optional<std::string> unknown_topic_insight(const BrainEngines& engines, const std::string& topic);

}  // namespace pipeline::brain::v2::hub
