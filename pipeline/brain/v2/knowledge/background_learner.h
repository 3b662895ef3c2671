#pragma once
// Background learner: learns from conversation into a UnifiedKnowledge store at four speeds, with no
// language model. Hot: every message (word frequencies, topic tracking, pattern facts); warm: a change
// of topic (its summary and facts); cool: the end of a session (summary, frequent keywords, recurring
// subjects); cold: a deep pass (stale review, duplicate merging, new links, compression).
//
// Optional workers "bg-learner", "bg-reviewer" and "bg-connector" drain the event queue and review and
// link the store in the background. Each message is learned once: at once when no workers run, through
// the queue when they do.
//
// Threads: every public call may come from any thread. The learner's mutex guards its store, counters
// and session state; the queue has its own lock. The store handed in must not be used by others while
// the learner may touch it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

namespace pipeline::brain::v2::knowledge {

enum class LearningSpeed { HOT, WARM, COOL, COLD };
const char* speed_name(LearningSpeed s);  // "hot", "warm", "cool", "cold"
enum class WorkerType { LEARNER, REVIEWER, CONNECTOR };
const char* worker_name(WorkerType w);  // "learner", "reviewer", "connector"

struct LearningEvent {
    std::string text;
    std::string source;
    LearningSpeed speed = LearningSpeed::HOT;
    double timestamp = 0.0;
    std::map<std::string, std::string> metadata;
};

struct ReviewResult {
    int64_t nodes_reviewed = 0;
    int64_t nodes_updated = 0;
    int64_t nodes_removed = 0;
    int64_t connections_found = 0;
    double elapsed_ms = 0.0;
};

struct LearnerStats {
    int64_t events_processed = 0;
    int64_t facts_extracted = 0;
    int64_t connections_made = 0;
    int64_t reviews_completed = 0;
    double running_since = 0.0;
    std::map<std::string, bool> workers_active;
    int64_t hot_count = 0;
    int64_t warm_count = 0;
    int64_t cool_count = 0;
    int64_t cold_count = 0;
    int64_t errors = 0;
    common::Json to_dict() const;
};

// One fact found by the learner's patterns.
struct LearnedFact {
    std::string subject;
    std::string object;
    std::string fact_type;
    std::string source_text;  // the whole stripped message
};
// Every pattern that matches gives one fact (a text may give several).
std::vector<LearnedFact> extract_learner_facts(std::string_view text);
// Keywords with the learner's 70 stop words.
std::vector<std::string> learner_keywords(std::string_view text);
// "Topic: ... Start: ... | End: ..." over the messages' most frequent keywords, cut to `max_len`.
std::string summarize_messages(const std::vector<std::string>& messages, std::size_t max_len = 200);

struct LearnerOptions {
    double review_interval = 300.0;   // seconds between reviewer passes
    double connect_interval = 600.0;  // seconds between connector passes
    double learner_wait = 0.5;        // seconds the learner worker waits between queue drains
    std::size_t max_queue = 10000;
    common::Clock clock;  // default: the system clock
};

class BackgroundLearner {
  public:
    explicit BackgroundLearner(std::shared_ptr<UnifiedKnowledge> knowledge = nullptr,
                               LearnerOptions options = {});
    ~BackgroundLearner();
    BackgroundLearner(const BackgroundLearner&) = delete;
    BackgroundLearner& operator=(const BackgroundLearner&) = delete;

    int learn_hot(std::string_view text, std::string_view source = "user");
    int learn_warm(std::string_view topic, const std::vector<std::string>& messages);
    // Without messages, the session collected so far.
    int learn_cool(const std::optional<std::vector<std::string>>& session_messages = std::nullopt);
    ReviewResult learn_cold();
    ReviewResult review_pass();
    int find_new_connections();

    void start_workers();
    void stop_workers();
    bool is_running() const { return running_.load(); }

    void queue_event(LearningEvent event);
    int process_queue();
    std::size_t queue_size() const;

    LearnerStats get_stats() const;
    std::vector<std::pair<std::string, int64_t>> get_word_frequency(std::size_t top_n = 50) const;

    void on_message(std::string_view text, std::string_view source = "user");
    int on_topic_change(std::string_view new_topic, const std::vector<std::string>& prev_messages);
    int on_session_end();
    ReviewResult trigger_deep_analysis();
    void reset_stats();

    // The learner's store. Reading it while workers run is the caller's race; tests read it after
    // stop_workers or without workers.
    UnifiedKnowledge& knowledge() { return *knowledge_; }
    std::shared_ptr<UnifiedKnowledge> knowledge_ptr() { return knowledge_; }

  private:
    int learn_hot_locked(std::string_view text, std::string_view source);
    int learn_warm_locked(std::string_view topic, const std::vector<std::string>& messages);
    int learn_cool_locked(const std::optional<std::vector<std::string>>& session_messages);
    ReviewResult learn_cold_locked();
    int find_new_connections_locked();
    int link_recent_locked();
    void worker_loop(WorkerType type);
    // Waits up to `seconds` or until stop; true when stopping.
    bool wait_or_stop(double seconds);

    std::shared_ptr<UnifiedKnowledge> knowledge_;
    LearnerOptions options_;
    common::Clock clock_;

    mutable std::mutex mu_;                                   // guards everything below down to stats_
    std::vector<std::pair<std::string, int64_t>> word_freq_;  // in order of first sight
    std::unordered_map<std::string, std::size_t> word_at_;
    std::vector<std::string> topic_keywords_;  // in order of first sight
    std::unordered_set<std::string> topic_keyword_set_;
    std::vector<std::string> topic_messages_;
    std::vector<std::string> session_messages_;
    std::vector<std::string> created_ids_;
    LearnerStats stats_;

    mutable std::mutex queue_mu_;  // guards queue_
    std::deque<LearningEvent> queue_;

    std::mutex control_mu_;  // serialises start_workers and stop_workers
    std::mutex wake_mu_;     // with wake_cv_: the workers' waits, ended early by stop
    std::condition_variable wake_cv_;
    bool stopping_ = false;  // guarded by wake_mu_
    std::atomic<bool> running_{false};
    std::atomic<bool> active_[3] = {false, false, false};
    std::vector<std::thread> threads_;
};

}  // namespace pipeline::brain::v2::knowledge
