#pragma once
// The thinking router: before the thinking pipeline does any work, decides what kind of thinking a question
// needs (its thinking type), how hard to think (level 0 to 3), which engines to run in which order, the time
// budget and whether to convene the persona network. Pure computation over substring signals, six
// complexity patterns and the caller's intent, with a small cache of recent decisions.
//
// Threads: every operation may be called from any thread. One lock guards the cache, the feedback history
// and the accuracy counters; the analysis itself runs outside it. Cache, history and counters live in memory
// only and start empty.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::thinking {

// The router's answer.
struct RouteDecision {
    int level = 0;  // 0..3; 4 only for the teacher escalation
    std::string thinking_type;
    std::string strategy;              // genius_assembly, core_facts, single_engine, multi_engine or teacher
    std::vector<std::string> engines;  // in the order to run them
    double max_time_ms = 0.0;
    bool use_genius_assembly = false;
    int genius_count = 0;
    std::string reason;

    common::Json to_dict() const;
};

// The analysis of one question. `signals` keeps the table order (a merged intent type comes last).
struct QuestionDNA {
    std::string question;
    std::string thinking_type;
    int complexity_level = 0;
    std::vector<std::string> required_engines;
    std::vector<std::pair<std::string, double>> signals;
};

class ThinkingRouter {
  public:
    static constexpr std::size_t CACHE_SIZE = 256;
    // Longer questions are routed but never cached, so the cache cannot be made to hold huge keys.
    static constexpr std::size_t MAX_CACHED_QUESTION = 2000;
    static constexpr std::size_t HISTORY_LIMIT = 1000;
    static constexpr std::size_t HISTORY_KEEP = 500;

    explicit ThinkingRouter(common::Clock clock = common::system_clock());
    // Virtual so a caller's own router (or a test's) can stand in for the pipeline.
    virtual ~ThinkingRouter() = default;
    ThinkingRouter(const ThinkingRouter&) = delete;
    ThinkingRouter& operator=(const ThinkingRouter&) = delete;

    // A copy of the decision for (question, intent_type). `keywords` and `context` are accepted for the
    // caller's convenience and not used. Throws std::runtime_error when a complexity pattern breaks its
    // match limit (the caller treats that as a routing failure).
    virtual RouteDecision route(const std::string& question, const std::string& intent_type,
                        const std::vector<std::string>& keywords = {},
                        const common::Json& context = nullptr);

    QuestionDNA analyze_question(const std::string& question, const std::vector<std::string>& keywords = {}) const;

    // A stronger decision than `current`, or nullopt when `confidence` reaches the bar of its level.
    std::optional<RouteDecision> escalate(const RouteDecision& current, double confidence) const;

    void record_feedback(const std::string& thinking_type, int level, bool was_correct, double elapsed_ms);
    // correct / total for the type; 0.5 before any record.
    double get_accuracy(const std::string& thinking_type) const;

    std::size_t cache_size() const;
    bool is_cached(const std::string& question, const std::string& intent_type) const;
    std::size_t history_size() const;

  private:
    struct Accuracy {
        int64_t correct = 0;
        int64_t total = 0;
    };
    struct Feedback {
        std::string thinking_type;
        int level = 0;
        bool was_correct = false;
        double elapsed_ms = 0.0;
        double timestamp = 0.0;
    };

    QuestionDNA analyze(const std::string& question, const std::string& lowered) const;
    RouteDecision decide(const std::string& question, const std::string& lowered,
                         const std::string& intent_type) const;

    common::Clock clock_;
    mutable std::mutex mu_;  // guards cache_, cache_order_, history_ and accuracy_
    std::unordered_map<std::string, RouteDecision> cache_;
    std::deque<std::string> cache_order_;  // insertion order; the front is evicted first
    std::deque<Feedback> history_;
    std::map<std::string, Accuracy> accuracy_;
};

}  // namespace pipeline::brain::v2::thinking
