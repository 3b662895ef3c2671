/*
 * Maps a task type to its processor, runs it on the payload and stamps the result with timing and
 * type. Processors signal a bad payload by throwing; process_task turns that into an error result
 * with a hash of its own.
 */
#include "velk/compute/tasks.h"

#include <chrono>
#include <string>
#include <unordered_map>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"

namespace velk::compute {

using common::Json;

namespace {

using Processor = Json (*)(const Json&);

// brain_answer names two overloads; this wrapper settles on the one that takes only a payload,
// matching Processor.
Json run_brain_answer(const Json& payload) { return brain_answer(payload); }

// Does not return null, so the caller can invoke the result directly. The keys are views of string
// literals, which outlive the table.
Processor find_processor(std::string_view task_type) {
    static const auto* table = new std::unordered_map<std::string_view, Processor>{
        {"content_analysis", content_analysis},
        {"text_stats", text_stats},
        {"keyword_extract", keyword_extract},
        {"similarity_score", similarity_score},
        {"sentiment_analysis", sentiment_analysis},
        {"summarize", summarize},
        {"text_classify", text_classify},
        {"language_detect", language_detect},
        {"data_validate", data_validate},
        {"brain_answer", run_brain_answer},
        {"compute", legacy_compute},
    };
    const auto it = table->find(task_type);
    return it == table->end() ? legacy_compute : it->second;
}

}  // namespace

std::string verification_hash(std::string_view verification_string) {
    return common::sha256_hex(verification_string).substr(0, 16);
}

Json process_task(std::string_view task_type, const Json& payload) {
    const auto start = std::chrono::steady_clock::now();
    Json result;
    try {
        result = find_processor(task_type)(payload);
    } catch (const std::exception& e) {
        // A malformed payload is answered, not thrown: callers on the network path (task queue, brain
        // orchestrator) get a result whose hash any node recomputes from the same payload.
        const std::string message = e.what();
        common::logger("velk.compute").debug("Task {} failed: {}", task_type, message);
        result = Json{{"error", message}, {"verification_hash", verification_hash(message)}};
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Added after the processor has made its hash, so run time, which differs from node to node,
    // does not affect verification.
    result["compute_ms"] = common::py_round(ms, 2);
    result["task_type"] = std::string(task_type);
    return result;
}

}  // namespace velk::compute
